// What lies around the HTML report's treemap, and moving between folders: the breadcrumb, the
// scan's facts, the legend of file types, the table of the largest items and the tip; the mouse
// and the keys that change the folder in view. This script runs after map.js and uses its names
// (the scan's tree, the numbers, `view` and draw()); at its end it draws the page.
'use strict';

const TABLE_ROWS = 20;
const tip = document.getElementById('tip');

// ---- the panels beside the map ----------------------------------------------------------------

function drawCrumbs() {
  const crumbs = document.getElementById('crumbs');
  crumbs.replaceChildren();
  const chain = [];
  for (let n = view; n; n = n.parent) chain.unshift(n);
  chain.forEach((node, i) => {
    if (i > 0) {
      const sep = document.createElement('span');
      sep.className = 'sep';
      sep.textContent = '›';
      sep.setAttribute('aria-hidden', 'true');
      crumbs.appendChild(sep);
    }
    if (node === view) {
      const here = document.createElement('span');
      here.setAttribute('aria-current', 'location');
      here.textContent = node.name;
      crumbs.appendChild(here);
    } else {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = node.name;
      button.addEventListener('click', (event) => zoomTo(node, view, event.detail === 0));
      crumbs.appendChild(button);
    }
  });
}

function drawFacts() {
  const facts = document.getElementById('facts');
  const when = new Date(data.scanned * 1000);
  const rows = [
    ['Path', visible(data.path)],
    ['Total size', formatSize(data.bytes)],
    ['Files', count(data.files)],
    ['Folders', count(data.folders)],
    ['Method', data.method],
    ['Scanned', when.toLocaleString() + ' (' + when.toISOString().replace('.000Z', 'Z') + ')'],
  ];
  if (data.unreadable > 0) rows.splice(4, 0, ['Unreadable', countOf(data.unreadable, 'folder')]);
  // What the scan left out: mount points it did not enter, entries that patterns excluded.
  const mounts = data.skipped || [];
  if (mounts.length > 0 || data.excluded > 0) {
    const parts = [];
    if (mounts.length > 0) parts.push(countOf(mounts.length, 'mount point'));
    if (data.excluded > 0) parts.push(count(data.excluded) + ' excluded ' + (data.excluded === 1 ? 'entry' : 'entries'));
    const at = rows.findIndex(([term]) => term === 'Method');
    rows.splice(at, 0, ['Skipped', parts.join(', ')]);
    if (mounts.length > 0) rows.splice(at + 1, 0, ['Not entered', mounts.map(visible).join(', ')]);
  }
  // Every size of the page is the space on disk when the scan measured that.
  if (data.sizes) rows.splice(2, 0, ['Sizes', data.sizes]);
  for (const [term, value] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    facts.append(dt, dd);
  }
  document.title = 'Disk usage of ' + visible(data.path);
}

function drawLegend() {
  const legend = document.getElementById('legend');
  const entries = data.types.map(([type, bytes], i) => [type === '' ? '(no type)' : '.' + type, bytes, PALETTE[i]]);
  entries.push(['other types', null, OTHER_COLOUR]);
  for (const [name, bytes, colour] of entries) {
    const item = document.createElement('li');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colour;
    const label = document.createElement('span');
    label.textContent = name;
    item.append(swatch, label);
    if (bytes !== null) {
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = formatSize(bytes);
      item.appendChild(size);
    }
    legend.appendChild(item);
  }
}

// The breakdowns of --by, each a ranked bar chart (ages in their fixed order) beside the map.
function drawBreakdowns() {
  if (!data.by) return;
  const before = document.getElementById('largest').closest('section');
  const charts = [['type', 'Space by type'], ['owner', 'Space by owner'], ['age', 'Space by age (last modified)']];
  for (const [key, title] of charts) {
    const rows = data.by[key];
    if (!rows) continue;
    const section = document.createElement('section');
    section.className = 'breakdown';
    section.id = 'by-' + key;
    const heading = document.createElement('h2');
    heading.textContent = title;
    const list = document.createElement('ol');
    list.className = 'bars';
    const largest = Math.max(1, ...rows.map(([, bytes]) => bytes));
    for (const [label, bytes, files] of rows) {
      const item = document.createElement('li');
      item.title = countOf(files, 'file');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = visible(label);
      const bar = document.createElement('span');
      bar.className = 'bar';
      bar.style.width = ((100 * bytes) / largest).toFixed(2) + '%';
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = formatSize(bytes) + ' · ' + share(bytes);
      item.append(name, size, bar);
      list.appendChild(item);
    }
    section.append(heading, list);
    before.before(section);
  }
}

// With --reclaimable: what could go, and a switch that highlights those folders on the map.
function drawReclaim() {
  if (!data.reclaim) return;
  const before = document.getElementById('largest').closest('section');
  const section = document.createElement('section');
  section.id = 'reclaim';
  const heading = document.createElement('h2');
  heading.textContent = 'Reclaimable (report only, nothing was deleted)';
  const total = document.createElement('p');
  total.textContent = formatSize(data.reclaim.bytes) + ' · ' + share(data.reclaim.bytes) + ' in ' +
    countOf(data.reclaim.folders.length, 'folder');
  const label = document.createElement('label');
  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.id = 'highlight-reclaimable';
  toggle.checked = true;
  const show = () => map.classList.toggle('highlight-reclaimable', toggle.checked);
  toggle.addEventListener('change', show);
  show();
  label.append(toggle, ' Highlight them on the map');
  section.append(heading, total, label);
  before.before(section);
}

function drawTable() {
  document.getElementById('largest-title').textContent = 'Largest items in ' + view.name;
  const body = document.querySelector('#largest tbody');
  body.replaceChildren();
  for (const node of childrenOf(view).slice(0, TABLE_ROWS)) {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    if (node.folder) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = node.name;
      button.title = 'Zoom into ' + node.name;
      button.addEventListener('click', (event) => zoomTo(node, null, event.detail === 0));
      name.appendChild(button);
    } else {
      name.textContent = node.name;
      row.tabIndex = 0;
    }
    const cells = [formatSize(node.size), share(node.size), node.unreadable ? 'unreadable' : node.folder ? count(node.files) : ''];
    if (node.unreadable) row.classList.add('unreadable');
    row.appendChild(name);
    for (const text of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      row.appendChild(td);
    }
    nodeOf.set(row, node);
    body.appendChild(row);
  }
}

// ---- the tip: path, size, share and file count ------------------------------------------------

function showTip(node, x, y) {
  const path = document.createElement('div');
  path.className = 'path';
  path.textContent = node.smaller ? pathOf(node.parent) : pathOf(node);
  const lines = [path];
  const add = (text) => {
    const line = document.createElement('div');
    line.textContent = text;
    lines.push(line);
  };
  if (node.smaller) add(count(node.count) + (node.count === 1 ? ' entry' : ' entries') + ' too small to draw, merged into one block');
  add(formatSize(node.size) + ', ' + share(node.size) + ' of the whole');
  if (node.unreadable) add('Unreadable folder: its contents could not be listed');
  else if (node.folder) add(countOf(node.files, 'file'));
  const below = (node.unreadableInside || 0) - (node.unreadable ? 1 : 0);
  if (below > 0) add(countOf(below, 'unreadable folder') + ' inside');
  if (node.reclaim) {
    add('Reclaimable (' + node.reclaim.rule + '): ' + formatSize(node.reclaim.bytes) + ' in ' +
      countOf(node.reclaim.files, 'file'));
  }
  tip.replaceChildren(...lines);
  tip.hidden = false;
  const margin = 14;
  const box = tip.getBoundingClientRect();
  const left = x + margin + box.width > window.innerWidth ? Math.max(0, x - margin - box.width) : x + margin;
  const top = y + margin + box.height > window.innerHeight ? Math.max(0, y - margin - box.height) : y + margin;
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
}

function hideTip() {
  tip.hidden = true;
  const hovered = map.querySelector('.hover');
  if (hovered) hovered.classList.remove('hover');
}

function nodeAt(target) {
  const holder = target instanceof Element ? target.closest('.cell, tbody tr') : null;
  return holder ? [holder, nodeOf.get(holder)] : [null, null];
}

// ---- moving around ----------------------------------------------------------------------------

// Draws the map again, for a new view or size. The tip and the hovered cell's mark belong to
// cells that the drawing replaces, so they go first.
function redraw() {
  hideTip();
  draw();
}

// Shows `node`. From the keyboard the focus goes to `from`, the folder left, when it is in view
// (going back up), otherwise to the map's first cell; from the mouse it goes to the map itself.
// The breadcrumb and the table come first: the map takes the height that they leave.
function zoomTo(node, from, byKeyboard) {
  if (!node || !node.folder) return;
  view = node;
  drawCrumbs();
  drawTable();
  redraw();
  let focus = null;
  for (const cell of map.querySelectorAll('.cell.top')) {
    if (nodeOf.get(cell) === from) focus = cell;
  }
  if (byKeyboard) (focus || map.querySelector('.cell.top') || map).focus();
  else map.focus();
}

// The folder that a click on `node` opens: the node itself for a folder, otherwise the
// folder it lies in, when that is not already the view.
function folderFor(node) {
  if (!node) return null;
  const folder = node.folder ? node : node.parent;
  return folder && folder !== view ? folder : null;
}

// The focused cell is outlined by a ring laid over the map: the cell itself stays below its
// contents, which it would hide if it were raised.
function showRing(cell) {
  const ring = document.getElementById('ring');
  if (!ring) return;
  for (const side of ['left', 'top', 'width', 'height']) ring.style[side] = cell.style[side];
  ring.hidden = false;
}

function hideRing() {
  const ring = document.getElementById('ring');
  if (ring) ring.hidden = true;
}

map.addEventListener('click', (event) => {
  const [, node] = nodeAt(event.target);
  zoomTo(folderFor(node), null, false);
});
map.addEventListener('mousemove', (event) => {
  const [cell, node] = nodeAt(event.target);
  hideTip();
  if (!node) return;
  cell.classList.add('hover');
  showTip(node, event.clientX, event.clientY);
});
map.addEventListener('mouseleave', hideTip);
for (const area of [map, document.getElementById('largest')]) {
  area.addEventListener('focusin', (event) => {
    const [holder, node] = nodeAt(event.target);
    if (!node || !holder.matches(':focus-visible')) return;
    if (area === map) showRing(holder);
    const box = holder.getBoundingClientRect();
    showTip(node, box.left + Math.min(box.width, 40), box.top + Math.min(box.height, 20));
  });
  area.addEventListener('focusout', () => {
    hideTip();
    hideRing();
  });
}
map.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const [, node] = nodeAt(event.target);
  if (node && node.folder) {
    event.preventDefault();
    zoomTo(node, null, true);
  }
});
document.addEventListener('keydown', (event) => {
  if ((event.key !== 'Escape' && event.key !== 'Backspace') || !view.parent) return;
  event.preventDefault();
  zoomTo(view.parent, view, true);
});
// The map is drawn again whenever its size changes: the window's, or the breadcrumb's height.
new ResizeObserver(() => {
  if (map.clientWidth + 'x' + map.clientHeight !== drawnSize) redraw();
}).observe(map);

drawFacts();
drawLegend();
drawBreakdowns();
drawReclaim();
drawCrumbs();
drawTable();
draw();
