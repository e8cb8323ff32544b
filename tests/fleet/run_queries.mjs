// Runs SQL texts through DuckDB and prints every answer as JSON: the texts come as a JSON array
// on standard input, the answers go out as an array of row arrays, each row an object of
// column name to value (numbers beyond JavaScript's precision and timestamps as text). The
// queries read paths relative to the working folder, as docs/fleet.md runs them.
import { DuckDBInstance } from '@duckdb/node-api';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const queries = JSON.parse(Buffer.concat(chunks).toString('utf8'));

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
// Timestamps print in UTC whatever the machine's zone.
await connection.run("SET TimeZone = 'UTC'");
const answers = [];
for (const sql of queries) {
  const reader = await connection.runAndReadAll(sql);
  answers.push(reader.getRowObjectsJson());
}
process.stdout.write(JSON.stringify(answers));
