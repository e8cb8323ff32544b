// The first drawing of an HTML report in headless Chromium (Debian's, driven by the
// playwright-core that tests/browser installs): the page is opened RUNS times in a fresh tab, and
// each time the drawing time is taken from the start of the navigation to the frame after the
// page's own "treemap-drawn" mark (map built: data read, laid out, cells made), that is once the
// map has been laid out and painted. Chromium's own start is not counted.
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
    // A mark in the first task after the frame that follows the drawing: the frame is painted.
    await page.addInitScript(() => {
      new PerformanceObserver((list) => {
        if (list.getEntries().some((e) => e.name === 'treemap-drawn')) {
          requestAnimationFrame(() => setTimeout(() => performance.mark('treemap-painted'), 0));
        }
      }).observe({ type: 'mark' });
    });
    await page.goto(pathToFileURL(path.resolve(pagePath)).href, { timeout: 120_000 });
    await page.waitForFunction(() => performance.getEntriesByName('treemap-painted').length > 0, null, { timeout: 120_000 });
    const figures = await page.evaluate(() => ({
      drawn: performance.getEntriesByName('treemap-drawn')[0].startTime,
      painted: performance.getEntriesByName('treemap-painted')[0].startTime,
      cells: document.querySelectorAll('#map .cell').length,
    }));
    seconds.push(figures.painted / 1000);
    console.log(`run ${run}: map built at ${(figures.drawn / 1000).toFixed(3)} s, painted at ` +
      `${(figures.painted / 1000).toFixed(3)} s, ${figures.cells} cells drawn`);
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
