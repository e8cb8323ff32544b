// The HTML report in a real browser: Debian's Chromium, driven by playwright-core, opens a page
// that the program under test wrote for a small known tree, and is used as a person would use it.
//
// CTest passes the program in ZDS_BINARY and a folder for the screenshot in ZDS_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test as nodeTest } from 'node:test';
import { pathToFileURL } from 'node:url';

// What this machine lacks for the test: each case skips with the reason, or, when CI is set (CI
// installs everything), the file fails with it.
const CHROMIUM = '/usr/bin/chromium';
let chromium;
let missing = null;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  missing = 'needs playwright-core in tests/browser/node_modules (scripts/install-deps installs it)';
}
if (!missing && !fs.existsSync(CHROMIUM)) missing = `needs ${CHROMIUM} (Debian package chromium)`;
if (missing && process.env.CI) throw new Error(`CI is set, so this test may not skip: ${missing}`);
const test = missing ? (name, fn) => nodeTest(name, { skip: missing }, fn) : nodeTest;

const BINARY = process.env.ZDS_BINARY;
const SCREENSHOTS = process.env.ZDS_SCREENSHOT_DIR || os.tmpdir();
const HOSTILE = 'script><img src=x onerror=alert(1)>';  // inside a folder named "<": its path holds "</script><img ..."

const RLO = 'rtl\u202Etxt.exe';  // shows as "rtlexe.txt" where direction controls act
const LONG = 'n'.repeat(250);
const LOCKED = ['locked-a', 'locked-b'];  // folders that the program may not list

// Sizes in bytes (sparse files); the top level is what the map's first view shows.
const FILES = {
  'big/a.iso': 600_000,
  'big/notes.txt': 20_000,
  'mid/video.mp4': 300_000,
  [`mid/${RLO}`]: 50_000,
  [`</${HOSTILE}`]: 100_000,
  [`deep/${LONG}/x.bin`]: 80_000,
  'readme.md': 30_000,
};
const TOP = {};
for (const [relative, size] of Object.entries(FILES)) {
  const name = relative.split('/')[0];
  TOP[name] = (TOP[name] || 0) + size;
}
const TOTAL = Object.values(TOP).reduce((a, b) => a + b, 0);

let work;
let browser;
let page;
const requests = [];
const problems = [];

function makeFiles(root, files) {
  for (const [relative, size] of Object.entries(files)) {
    const file = path.join(root, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
  }
}

// Writes the page of a scan of `root` to `report`. As root the program runs as "nobody", so that
// the locked folders stay locked; the work folder is open to it, and the program is copied there.
function writeReport(root, report, options = []) {
  let command = [BINARY, root, '--html', report, ...options];
  if (process.getuid() === 0) {
    const copy = path.join(work, 'zandor-disk-scan');
    if (!fs.existsSync(copy)) fs.copyFileSync(BINARY, copy);
    fs.chmodSync(copy, 0o755);
    command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', copy, root, '--html', report, ...options];
  }
  const run = spawnSync(command[0], command.slice(1), { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}

async function openReport(report, viewport = { width: 1400, height: 850 }) {
  const tab = await browser.newPage({ viewport });
  tab.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await tab.goto(pathToFileURL(report).href);
  await tab.waitForSelector('#map .cell.top');
  return tab;
}

before(async () => {
  if (missing) return;
  assert.ok(BINARY && fs.existsSync(BINARY), `ZDS_BINARY does not name the built program: ${BINARY}`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zds-browser-'));
  fs.chmodSync(work, 0o777);
  const root = path.join(work, 'scan');
  makeFiles(root, FILES);
  for (const name of LOCKED) makeFiles(path.join(root, name), { secret: 1_000 });
  for (const folder of [root, ...fs.readdirSync(root, { recursive: true }).map((f) => path.join(root, f))]) {
    fs.chmodSync(folder, fs.statSync(folder).isDirectory() ? 0o755 : 0o644);
  }
  for (const name of LOCKED) fs.chmodSync(path.join(root, name), 0o000);
  const report = path.join(work, 'map.html');
  writeReport(root, report);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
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
  if (work) {
    for (const name of LOCKED) fs.chmodSync(path.join(work, 'scan', name), 0o755);
    fs.rmSync(work, { recursive: true, force: true });
  }
});

// The top-level cells by their labels, the unreadable folders left out: [name, area share of the map].
async function topCells() {
  return page.$$eval('#map .cell.top:not(.unreadable)', (cells) => {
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

// For each folder in the view's first level: whether the middle of its largest child (the largest
// cell inside it that no other folder inside it holds) shows that child or something inside it.
// A folder drawn over its own contents would show itself there.
async function hiddenContents(tab) {
  return tab.$$eval('#map .cell', (cells) => {
    const boxes = cells.map((cell) => [cell, cell.getBoundingClientRect()]);
    const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 &&
      inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
    const hidden = [];
    for (const [folder, box] of boxes) {
      if (!folder.matches('.top.folder')) continue;
      const inside = boxes.filter(([cell, b]) => cell !== folder && within(b, box));
      const direct = inside.filter(([cell, b]) => !inside.some(([other, o]) => other !== cell && other.matches('.folder') && within(b, o)));
      if (direct.length === 0) continue;
      const [child, b] = direct.reduce((x, y) => (y[1].width * y[1].height > x[1].width * x[1].height ? y : x));
      const shown = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      if (!shown || !within(shown.getBoundingClientRect(), b)) hidden.push(folder.getAttribute('aria-label'));
    }
    return hidden;
  });
}

test('a folder never covers what it holds, after any zoom or return, by mouse or keyboard', async () => {
  const steps = [
    ['click big', () => page.locator('#map .cell.top', { has: page.locator('.label', { hasText: /^big$/ }) }).click({ position: { x: 6, y: 6 } })],
    ['Escape', () => page.keyboard.press('Escape')],
    ['Tab to a folder', async () => {
      await page.locator('#map .cell.top').first().focus();
      await page.keyboard.press('Tab');
    }],
    ['Enter on deep', async () => {
      await page.locator('#map .cell.top[aria-label^="deep,"]').focus();
      await page.keyboard.press('Enter');
    }],
    ['Backspace', () => page.keyboard.press('Backspace')],
  ];
  for (const [step, act] of steps) {
    await act();
    assert.deepEqual(await hiddenContents(page), [], `after ${step}`);
  }
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')?.split(',')[0]), 'deep');
  assert.equal(await page.isVisible('#ring'), true, 'the focused folder is outlined');
});

// The top-level cells fill the map's box exactly: their bounds are the map's, and their areas add
// up to its area.
async function mapFill(tab) {
  return tab.evaluate(() => {
    const map = document.getElementById('map').getBoundingClientRect();
    const cells = [...document.querySelectorAll('#map .cell.top')].map((c) => c.getBoundingClientRect());
    return {
      left: Math.min(...cells.map((c) => c.left)) - map.left,
      top: Math.min(...cells.map((c) => c.top)) - map.top,
      right: map.right - Math.max(...cells.map((c) => c.right)),
      bottom: map.bottom - Math.max(...cells.map((c) => c.bottom)),
      area: cells.reduce((sum, c) => sum + c.width * c.height, 0) / (map.width * map.height),
    };
  });
}

test('the map fills its box when the breadcrumb wraps and unwraps; long names stay in the panel', async () => {
  const crumbHeight = () => page.evaluate(() => document.getElementById('crumbs').getBoundingClientRect().height);
  const before = await crumbHeight();
  await page.locator('#map .cell.top[aria-label^="deep,"]').click({ position: { x: 6, y: 6 } });
  await page.locator('#map .cell.top').first().click({ position: { x: 6, y: 6 } });
  assert.equal(await page.textContent('#crumbs [aria-current]'), LONG);
  assert.ok((await crumbHeight()) > before, 'the breadcrumb wraps');
  for (const step of ['zoomed in', 'back']) {
    const fill = await mapFill(page);
    for (const side of ['left', 'top', 'right', 'bottom']) assert.ok(Math.abs(fill[side]) < 0.5, `${step}: ${side} ${fill[side]}`);
    assert.ok(Math.abs(fill.area - 1) < 0.001, `${step}: area ${fill.area}`);
    if (step === 'zoomed in') {
      const [panel, title] = await page.$$eval('aside, #largest-title', (els) => els.map((e) => e.getBoundingClientRect().right));
      assert.ok(title <= panel, `the heading ends at ${title}, the panel at ${panel}`);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
    }
  }
  assert.equal(await page.textContent('#crumbs [aria-current]'), page.root);
});

test('names show their direction and invisible characters; labels count in words', async () => {
  await page.locator('#map .cell.top[aria-label^="mid,"]').click({ position: { x: 6, y: 6 } });
  const shown = 'rtl⟨U+202E⟩txt.exe';
  const cell = page.locator('#map .cell.top[aria-label^="rtl"]');
  assert.equal(await cell.locator('.label').textContent(), shown);
  assert.ok((await page.$$eval('#largest tbody td', (tds) => tds.map((td) => td.textContent))).includes(shown));
  await cell.hover();
  assert.equal(await page.textContent('#tip .path'), `${page.root}/mid/${shown}`);
  await page.keyboard.press('Escape');
  assert.match(await page.getAttribute('#map .cell.top[aria-label^="deep,"]', 'aria-label'), /, folder of 1 file$/);
  assert.match(await page.getAttribute('#map .cell.top[aria-label^="big,"]', 'aria-label'), /, folder of 2 files$/);
});

test('unreadable folders are marked on the map, in the tip and in the table', async () => {
  const cells = page.locator('#map .cell.top.unreadable');
  assert.equal(await cells.count(), LOCKED.length);
  for (let i = 0; i < LOCKED.length; i++) {
    const box = await cells.nth(i).boundingBox();
    assert.ok(box.width >= 10 && box.height >= 10, `an unreadable folder is drawn at ${box.width} × ${box.height}`);
    assert.match(await cells.nth(i).getAttribute('aria-label'), /^locked-[ab], 0 B, unreadable folder$/);
  }
  await cells.first().hover();
  assert.match(await page.textContent('#tip'), /Unreadable folder/);
  const rows = await page.$$eval('#largest tbody tr.unreadable', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[3].textContent]));
  assert.deepEqual(rows.sort(), LOCKED.map((name) => [name, 'unreadable']));
  assert.match(await page.textContent('#facts'), /Unreadable2 folders/);
});

test('on a narrow window the panel folds below the map', async () => {
  const narrow = await openReport(path.join(work, 'map.html'), { width: 480, height: 800 });
  const [map, aside] = await narrow.$$eval('#map, aside', (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(map.width >= 470, `the map is ${map.width} px wide`);
  assert.ok(aside.top >= map.bottom - 1, 'the panel is below the map');
  const fill = await mapFill(narrow);
  assert.ok(Math.abs(fill.area - 1) < 0.001);
  await narrow.close();
});

// Points of the map on a grid that show nothing a person could point at: the map's own background,
// or the inside of a folder whose contents are not drawn.
async function barePoints(tab) {
  return tab.evaluate(() => {
    const map = document.getElementById('map').getBoundingClientRect();
    const bare = [];
    for (let i = 0; i < 60; i++) {
      for (let j = 0; j < 40; j++) {
        const x = map.left + ((i + 0.5) * map.width) / 60;
        const y = map.top + ((j + 0.5) * map.height) / 40;
        const shown = document.elementFromPoint(x, y);
        let isBare = !shown || !shown.matches('.cell');
        if (!isBare && shown.matches('.folder:not(.unreadable)')) {
          const box = shown.getBoundingClientRect();
          const top = box.top + (shown.querySelector('.label') ? 15 : 2);
          const inner = { left: box.left + 2, right: box.right - 2, top, bottom: box.bottom - 2 };
          isBare = inner.right - inner.left >= 3 && inner.bottom - inner.top >= 3 &&
            x > inner.left + 1 && x < inner.right - 1 && y > inner.top + 1 && y < inner.bottom - 1;
        }
        if (isBare) bare.push([Math.round(x), Math.round(y)]);
      }
    }
    return bare;
  });
}

test('a folder of 60,000 long names and three big files: a small page with every point drawn', async () => {
  const root = path.join(work, 'many');
  // Each small file covers more than a pixel of the map, and their sizes differ, so that the page
  // would carry as many as it may.
  makeFiles(root, { 'big-1.bin': 40_000_000, 'big-2.bin': 20_000_000, 'big-3.bin': 10_000_000 });
  const content = Buffer.alloc(2_000, 'x');
  for (let i = 0; i < 60_000; i++) {
    fs.writeFileSync(path.join(root, String(i).padStart(6, '0') + 'x'.repeat(249)), content.subarray(0, 1_000 + (i % 1_000)));
  }
  const report = path.join(work, 'many.html');
  writeReport(root, report);
  const bytes = fs.statSync(report).size;
  assert.ok(bytes <= 10_000_000, `the page has ${bytes} bytes`);
  fs.rmSync(root, { recursive: true, force: true });

  const tab = await openReport(report);
  assert.deepEqual(await barePoints(tab), []);
  const block = await tab.getAttribute('#map .cell.top.smaller', 'aria-label');
  assert.match(block, /^\d{1,2},\d{3} smaller items, /);
  await tab.close();
});

test('a tree of 100 × 100 equal folders: each top folder is drawn alike, with no point bare', async () => {
  const root = path.join(work, 'grid');
  for (let i = 0; i < 100; i++) {
    for (let j = 0; j < 100; j++) makeFiles(path.join(root, `a${i}`, `b${j}`), { 'f.bin': 1_000 });
  }
  const report = path.join(work, 'grid.html');
  writeReport(root, report);
  fs.rmSync(root, { recursive: true, force: true });

  const tab = await openReport(report);
  assert.deepEqual(await barePoints(tab), []);
  // The cells inside each top folder, of its own contents: the same count in every one.
  const counts = await tab.$$eval('#map .cell', (cells) => {
    const boxes = cells.map((cell) => [cell, cell.getBoundingClientRect()]);
    return boxes.filter(([cell]) => cell.matches('.top')).map(([, box]) => boxes.filter(([, b]) => b !== box &&
      b.left >= box.left && b.right <= box.right && b.top >= box.top && b.bottom <= box.bottom).length);
  });
  assert.equal(counts.length, 100);
  assert.deepEqual([...new Set(counts)], [counts[0]], `cells inside the top folders: ${[...new Set(counts)]}`);
  await tab.close();
});

test('with --by each breakdown is a ranked bar chart beside the map', async () => {
  const report = path.join(work, 'by.html');
  writeReport(page.root, report, ['--by', 'age,type', '--by', 'owner']);
  const tab = await openReport(report);
  const charts = await tab.$$eval('aside section.breakdown', (sections) => sections.map((section) => [
    section.id,
    section.querySelector('h2').textContent,
    [...section.querySelectorAll('li')].map((li) => [li.querySelector('.name').textContent,
      li.querySelector('.bar').getBoundingClientRect().width]),
  ]));
  await tab.close();
  assert.deepEqual(charts.map(([id, title]) => [id, title]), [
    ['by-type', 'Space by type'], ['by-owner', 'Space by owner'], ['by-age', 'Space by age (last modified)']]);
  const [[, , types], [, , owners], [, , ages]] = charts;
  // Largest first, each bar as long as its share of the largest.
  assert.deepEqual(types.map(([name]) => name), ['iso', 'mp4', '(no type)', 'bin', 'exe', 'md', 'txt']);
  for (let i = 1; i < types.length; i++) assert.ok(types[i][1] <= types[i - 1][1], types);
  assert.ok(Math.abs(types[1][1] / types[0][1] - 0.5) < 0.02, types);
  assert.equal(owners.length, 1);
  // Ages keep their order; everything here was written just now.
  assert.deepEqual(ages.map(([name]) => name), ['up to 30 days', '31-90 days', '91-365 days', '1-2 years',
    '2-5 years', 'older than 5 years', 'in the future', 'unknown']);
  assert.ok(ages[0][1] > 10 * ages[1][1], ages);
});

test('with --reclaimable the matched folders are highlighted on the map until the switch turns it off', async () => {
  // node_modules beside package.json can go; the one in "lone", with no project file, cannot.
  const root = path.join(work, 'project');
  makeFiles(root, { 'package.json': 100, 'node_modules/lib/big.js': 400_000, 'src/main.js': 300_000,
    'lone/node_modules/x.js': 200_000 });
  for (const entry of [root, ...fs.readdirSync(root, { recursive: true }).map((f) => path.join(root, f))]) {
    fs.chmodSync(entry, fs.statSync(entry).isDirectory() ? 0o755 : 0o644);
  }
  const report = path.join(work, 'reclaim.html');
  writeReport(root, report, ['--reclaimable']);
  const tab = await openReport(report);
  const marked = () => tab.$$eval('#map .cell.reclaimable', (cells) => cells.map((cell) => [
    cell.querySelector('.label')?.textContent, cell.getAttribute('aria-label'), getComputedStyle(cell).backgroundImage]));
  const on = await marked();
  assert.equal(on.length, 1, JSON.stringify(on));
  assert.equal(on[0][0], 'node_modules');
  assert.match(on[0][1], /reclaimable \(build-output\)$/);
  assert.match(on[0][2], /repeating-linear-gradient/);
  const panel = await tab.$eval('#reclaim', (section) => section.textContent);
  assert.match(panel, /^Reclaimable \(report only, nothing was deleted\)390\.6 KB · .* in 1 folder/);
  await tab.click('#highlight-reclaimable');
  const off = await marked();
  await tab.close();
  assert.equal(off.length, 1);
  assert.equal(off[0][2], 'none');
});

test('nothing leaves the page and nothing goes wrong in it', () => {
  assert.deepEqual([...new Set(requests)], [page.reportUrl]);
  assert.deepEqual(problems, []);
});
