// The first drawing of an HTML report in headless Chromium (Debian's, driven by the
// playwright-core that tests/browser installs): the page is opened RUNS times in a fresh tab, and
// each time the drawing time is taken from the start of the navigation to the later of the
// page's own "treemap-drawn" mark (map built, after reading the data and laying it out) and the
// first contentful paint. Chromium's own start is not counted.
//
// usage: node bench/insights/html_draw.mjs PAGE.html [RUNS]
// Prints one line per run and a RESULT line (median and minimum, in seconds).
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../../tests/browser/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [pagePath, runsText = '5'] = process.argv.slice(2);
if (!pagePath || !fs.existsSync(pagePath)) {
  console.error('usage: node bench/insights/html_draw.mjs PAGE.html [RUNS]');
  process.exit(2);
}
const runs = Number(runsText);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const seconds = [];
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(pathToFileURL(path.resolve(pagePath)).href, { timeout: 120_000 });
    await page.waitForFunction(() => performance.getEntriesByName('treemap-drawn').length > 0, null, { timeout: 120_000 });
    const figures = await page.evaluate(() => new Promise((resolve) => {
      // The paint entry is there once the frame after the drawing has been shown.
      requestAnimationFrame(() => setTimeout(() => resolve({
        drawn: performance.getEntriesByName('treemap-drawn')[0].startTime,
        paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? 0,
        cells: document.querySelectorAll('#map .cell').length,
      }), 0));
    }));
    const s = Math.max(figures.drawn, figures.paint) / 1000;
    seconds.push(s);
    console.log(`run ${run}: map built at ${(figures.drawn / 1000).toFixed(3)} s, first contentful paint at ` +
      `${(figures.paint / 1000).toFixed(3)} s, ${figures.cells} cells drawn`);
    await page.close();
  }
} finally {
  await browser.close();
}
seconds.sort((a, b) => a - b);
const middle = seconds.length >> 1;
const median = seconds.length % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
console.log(`RESULT phase=draw runs=${runs} seconds=${median.toFixed(4)} min_seconds=${seconds[0].toFixed(4)} ` +
  `page_bytes=${fs.statSync(pagePath).size}`);
