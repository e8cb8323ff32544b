// Reads Parquet tables with hyparquet, a pure-JavaScript reader that shares no code with this
// project or with DuckDB, and prints every table's rows as JSON in the form run_queries.mjs gives
// DuckDB's answers (64-bit integers and timestamps as text, timestamps in UTC as DuckDB prints
// them), so that the tests can compare the two readers cell by cell. File names come as a JSON
// array on standard input.
import { readFileSync } from 'node:fs';
import { parquetMetadata, parquetReadObjects } from 'hyparquet';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const files = JSON.parse(Buffer.concat(chunks).toString('utf8'));

function timestampText(date) {
  // DuckDB's form: "YYYY-MM-DD HH:MM:SS+00", years before 1 as "... (BC)" do not occur here.
  const iso = date.toISOString();
  const [day, time] = iso.split('T');
  const whole = time.slice(0, 8);
  const fraction = time.slice(9, 12).replace(/0+$/, '');
  const year = day.startsWith('+') || day.startsWith('-') ? day.replace(/^\+0*/, '') : day;
  return `${year} ${whole}${fraction ? '.' + fraction : ''}+00`;
}

const answers = [];
for (const file of files) {
  const bytes = readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const metadata = parquetMetadata(buffer);
  const rows = await parquetReadObjects({ file: buffer, metadata, utf8: true });
  answers.push(rows.map((row) => {
    const out = {};
    for (const [key, value] of Object.entries(row)) {
      if (typeof value === 'bigint') out[key] = value.toString();
      else if (value instanceof Date) out[key] = timestampText(value);
      else out[key] = value;
    }
    return out;
  }));
}
process.stdout.write(JSON.stringify(answers));
