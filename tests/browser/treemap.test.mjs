// The HTML report in a real browser: Debian's Chromium, driven by playwright-core, opens a page
// that the program under test wrote for a small known tree, and is used as a person would use it.
//
// CTest passes the program in ZDS_BINARY and a folder for the screenshot in ZDS_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const BINARY = process.env.ZDS_BINARY;
const SCREENSHOTS = process.env.ZDS_SCREENSHOT_DIR || os.tmpdir();
const HOSTILE = 'script><img src=x onerror=alert(1)>';  // inside a folder named "<": its path holds "</script><img ..."

// Sizes in bytes (sparse files); the top level is what the map's first view shows.
const FILES = {
  'big/a.iso': 600_000,
  'big/notes.txt': 20_000,
  'mid/video.mp4': 300_000,
  [`</${HOSTILE}`]: 100_000,
  'readme.md': 30_000,
};
const TOP = { big: 620_000, mid: 300_000, '<': 100_000, 'readme.md': 30_000 };
const TOTAL = 1_050_000;

let work;
let browser;
let page;
const requests = [];
const problems = [];

before(async () => {
  assert.ok(BINARY && fs.existsSync(BINARY), `ZDS_BINARY does not name the built program: ${BINARY}`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zds-browser-'));
  const root = path.join(work, 'scan');
  for (const [relative, size] of Object.entries(FILES)) {
    const file = path.join(root, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
  }
  const report = path.join(work, 'map.html');
  const run = spawnSync(BINARY, [root, '--html', report], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 850 } });
  page.on('request', (request) => requests.push(request.url()));
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(`console: ${message.text()}`);
  });
  await page.goto(pathToFileURL(report).href);
  await page.waitForSelector('#map .cell.top');
  page.root = root;
  page.reportUrl = pathToFileURL(report).href;
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The top-level cells by their labels: [name, area share of the map].
async function topCells() {
  return page.$$eval('#map .cell.top', (cells) => {
    const map = document.getElementById('map').getBoundingClientRect();
    return cells.map((cell) => {
      const box = cell.getBoundingClientRect();
      return [cell.querySelector('.label')?.textContent, (box.width * box.height) / (map.width * map.height)];
    });
  });
}

test('the first view draws each top-level entry with an area that follows its size', async () => {
  await page.screenshot({ path: path.join(SCREENSHOTS, 'treemap.png') });
  const cells = await topCells();
  assert.deepEqual(cells.map(([name]) => name).sort(), Object.keys(TOP).sort());
  for (const [name, share] of cells) {
    const expected = TOP[name] / TOTAL;
    assert.ok(Math.abs(share - expected) <= 0.01 * expected, `${name}: area share ${share}, size share ${expected}`);
  }
  assert.equal(await page.textContent('#crumbs [aria-current]'), page.root);
});

test('a click zooms into the folder, the breadcrumb follows and Escape goes back up', async () => {
  const folder = page.locator('#map .cell.top', { has: page.locator('.label', { hasText: /^<$/ }) });
  await folder.click({ position: { x: 6, y: 6 } });
  assert.equal(await page.textContent('#crumbs [aria-current]'), '<');
  assert.deepEqual(await page.$$eval('#crumbs button', (b) => b.map((x) => x.textContent)), [page.root]);
  assert.equal(await page.textContent('#largest-title'), 'Largest items in <');

  // The hostile name is text everywhere: the cell's label, the table and the tip's path.
  const cell = page.locator('#map .cell.top');
  assert.equal(await cell.locator('.label').textContent(), HOSTILE);
  assert.equal(await page.textContent('#largest tbody td'), HOSTILE);
  await cell.hover();
  assert.equal(await page.textContent('#tip .path'), `${page.root}/</${HOSTILE}`);
  assert.equal(await page.locator('img').count(), 0);

  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#crumbs [aria-current]'), page.root);
  assert.equal((await topCells()).length, Object.keys(TOP).length);
});

test('nothing leaves the page and nothing goes wrong in it', () => {
  assert.deepEqual([...new Set(requests)], [page.reportUrl]);
  assert.deepEqual(problems, []);
});
