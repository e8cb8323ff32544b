// The HTML report's treemap. The page carries the scan as JSON in #scan-data (written by
// src/cli/html_report.cpp; its comment describes the fields) and this script draws the folder in
// view as a squarified treemap. Names come from the disk and are untrusted: they only ever reach
// the page as text (textContent, title, aria-label), never as markup.
//
// The page runs two plain scripts, in this order, that share their top-level names: this one,
// which holds the scan's tree, its numbers as the console report shows them and the map drawn
// from them, and panels.js, which holds what lies around the map and moves between folders. This
// one calls nothing of the other.
'use strict';

// Colours of the largest file types, in the order of the legend; distinct for most forms of
// colour blindness.
const PALETTE = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f',
  '#edc948', '#b07aa1', '#ff9da7', '#9c755f', '#86bcb6'];
const OTHER_COLOUR = '#d3d3d6';
// At most this many cells are drawn, so that the page stays quick on any scan: the largest
// entries get cells of their own and the rest of each folder one merged block. A folder whose
// inside is narrower than MIN_SIDE shows no contents. An unreadable folder holds no bytes but
// gets at least MARK_AREA square pixels, so that it can be seen.
const MIN_SIDE = 3;
const MAX_CELLS = 3000;
const MARK_AREA = 24 * 24;
const LABEL_HEIGHT = 15;
const PADDING = 2;

const data = JSON.parse(document.getElementById('scan-data').textContent);
const map = document.getElementById('map');
const nodeOf = new WeakMap();

// ---- the tree ---------------------------------------------------------------------------------

// Nodes are made from the nested arrays only when a folder's children are first needed: a
// drawing touches a few thousand of them, the page may carry a hundred times more. A folder's
// children are largest first; its "smaller items" block, if any, takes its place by size.
function childrenOf(node) {
  if (node.kids) return node.kids;
  const kids = [];
  if (node.folder) {
    for (const item of node.raw[3]) kids.push(Array.isArray(item[3]) ? folderNode(item, node) : fileNode(item, node));
    const smallerCount = node.raw[4];
    if (smallerCount > 0) {
      const smaller = smallerNode(node, smallerCount, node.raw[5]);
      let at = kids.findIndex((c) => c.size < smaller.size);
      if (at < 0) at = kids.length;
      kids.splice(at, 0, smaller);
    }
  }
  node.kids = kids;
  return kids;
}

// The folders of --reclaimable by their names below the root, as a tree of Maps: a folder node
// finds its entry in its parent's, so nothing is looked up by whole paths.
const reclaimRoot = { kids: new Map(), match: null };
for (const [names, rule, bytes, files] of data.reclaim ? data.reclaim.folders : []) {
  let at = reclaimRoot;
  for (const name of names) {
    if (!at.kids.has(name)) at.kids.set(name, { kids: new Map(), match: null });
    at = at.kids.get(name);
  }
  at.match = { rule, bytes, files };
}

// A folder's optional last two fields: how many unreadable folders it holds, itself included,
// and whether it is one of them. A folder that holds one always gets a cell of its own.
function folderNode(array, parent) {
  const reclaimAt = parent ? parent.reclaimAt && parent.reclaimAt.kids.get(array[0]) : reclaimRoot;
  return { name: visible(array[0]), size: array[1], files: array[2], folder: true, parent, raw: array, kids: null,
    unreadableInside: array[6] || 0, unreadable: array[7] === 1, reclaimAt, reclaim: reclaimAt ? reclaimAt.match : null };
}

function fileNode(array, parent) {
  return { name: visible(array[0]), size: array[1], type: array[2], parent, kids: [] };
}

function smallerNode(parent, count, size) {
  return { name: countOf(count, 'smaller item'), size, count, smaller: true, parent, kids: [] };
}

// Characters that move or hide text (direction controls, zero-width characters, controls) are
// shown as their code, so that a name cannot pass for another: "rtl\u202Etxt.exe" is shown
// as "rtl⟨U+202E⟩txt.exe", not as "rtlexe.txt". A zero-width joiner after a pictograph is kept:
// it joins emoji.
const INVISIBLE = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;
const JOINS_EMOJI = /\p{Extended_Pictographic}[\u{1F3FB}-\u{1F3FF}\uFE0F]?$/u;
function visible(name) {
  return name.replace(INVISIBLE, (c, at, whole) => {
    if (c === '\u200D' && JOINS_EMOJI.test(whole.slice(Math.max(0, at - 4), at))) return c;
    return '⟨U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '⟩';
  });
}

// The path as the console report prints it: names joined with the system's separator, except
// after one already there or after a bare drive ("C:").
function pathOf(node) {
  const names = [];
  for (let n = node; n; n = n.parent) names.push(n.name);
  let path = names.pop();
  while (names.length > 0) {
    const name = names.pop();
    const bareDrive = data.sep === '\\' && /^[A-Za-z]:$/.test(path);
    const endsInSep = path.endsWith('/') || (data.sep === '\\' && path.endsWith('\\'));
    path += (path === '' || bareDrive || endsInSep ? '' : data.sep) + name;
  }
  return path;
}

// ---- numbers as the console report shows them --------------------------------------------------

function formatSize(bytes) {
  if (bytes < 1024) return bytes + ' B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];
  let value = bytes / 1024;
  let unit = 1;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    unit++;
  }
  return value.toFixed(1) + ' ' + units[unit];
}

function share(bytes) {
  return (data.bytes > 0 ? (100 * bytes) / data.bytes : 0).toFixed(1) + '%';
}

// Thousands separated by commas; toLocaleString takes a hundred times longer, and every merged
// block of a drawing is named with a count.
function count(n) {
  return String(n).replace(/\B(?=(\d{3})+$)/g, ',');
}

// "1 file", "2,048 files".
function countOf(n, noun) {
  return count(n) + ' ' + noun + (n === 1 ? '' : 's');
}

// ---- layout -----------------------------------------------------------------------------------

// Squarified treemap (Bruls, Huizing and van Wijk): weights, largest first, go into rows along
// the shorter side of the space left, each row growing while that keeps its cells closer to
// squares. Returns one rectangle per weight, null for weights of zero.
function squarify(weights, x, y, w, h) {
  const rects = new Array(weights.length).fill(null);
  let total = 0;
  for (const weight of weights) total += weight;
  if (total <= 0 || w <= 0 || h <= 0) return rects;
  const scale = (w * h) / total;
  let i = 0;
  while (i < weights.length && weights[i] > 0) {
    const side = Math.min(w, h);
    let rowArea = 0;
    let worst = Infinity;
    let j = i;
    for (; j < weights.length && weights[j] > 0; j++) {
      const area = weights[j] * scale;
      const sum = rowArea + area;
      // Weights come largest first, so the row's largest is its first and its smallest the new one.
      const largest = weights[i] * scale;
      const ratio = Math.max((side * side * largest) / (sum * sum), (sum * sum) / (side * side * area));
      if (j > i && ratio > worst) break;
      worst = ratio;
      rowArea = sum;
    }
    const last = j >= weights.length || weights[j] <= 0;
    if (w >= h) {
      const rowWidth = last ? w : rowArea / h;
      let top = y;
      for (let k = i; k < j; k++) {
        const cellHeight = k === j - 1 ? y + h - top : (weights[k] * scale) / rowWidth;
        rects[k] = { x, y: top, w: rowWidth, h: cellHeight };
        top += cellHeight;
      }
      x += rowWidth;
      w -= rowWidth;
    } else {
      const rowHeight = last ? h : rowArea / w;
      let left = x;
      for (let k = i; k < j; k++) {
        const cellWidth = k === j - 1 ? x + w - left : (weights[k] * scale) / rowHeight;
        rects[k] = { x: left, y, w: cellWidth, h: rowHeight };
        left += cellWidth;
      }
      y += rowHeight;
      h -= rowHeight;
    }
    i = j;
  }
  return rects;
}

// ---- what gets a cell of its own -------------------------------------------------------------

// A folder that holds an unreadable one is always drawn, down to that folder.
function pinned(node) {
  return node.unreadableInside > 0;
}

// A binary heap of the next child of each folder drawn, largest first.
function pushChild(heap, folder, index) {
  const kids = childrenOf(folder);
  while (index < kids.length && (kids[index].smaller || pinned(kids[index]))) index++;
  if (index >= kids.length || kids[index].size <= 0) return;
  const item = { folder, index, size: kids[index].size };
  heap.push(item);
  for (let at = heap.length - 1; at > 0;) {
    const up = (at - 1) >> 1;
    if (heap[up].size >= item.size) break;
    heap[at] = heap[up];
    heap[up] = item;
    at = up;
  }
}

function popLargest(heap) {
  const top = heap[0];
  const last = heap.pop();
  if (heap.length > 0) {
    heap[0] = last;
    for (let at = 0; ;) {
      let larger = at;
      for (const child of [2 * at + 1, 2 * at + 2]) {
        if (child < heap.length && heap[child].size > heap[larger].size) larger = child;
      }
      if (larger === at) break;
      [heap[at], heap[larger]] = [heap[larger], heap[at]];
      at = larger;
    }
  }
  return top;
}

// The least size that gets a cell of its own in the view: the largest entries are taken first,
// all entries of one size together, while their cells and the merged blocks of the folders
// they leave partly drawn stay within MAX_CELLS. Entries of the same size are so drawn alike
// wherever they are; folders that hold an unreadable folder come before any size.
function leastDrawnSize(top) {
  const heap = [];
  const undrawn = new Map();  // drawn folder -> children not drawn yet
  let cells = 0;
  let blocks = 0;
  const drawFolder = (folder) => {
    const left = childrenOf(folder).filter((k) => k.size > 0 || pinned(k)).length;
    undrawn.set(folder, left);
    if (left > 0) blocks++;
  };
  const drawChild = (node) => {
    cells++;
    const left = undrawn.get(node.parent) - 1;
    undrawn.set(node.parent, left);
    if (left === 0) blocks--;
    if (node.folder) drawFolder(node);
  };
  drawFolder(top);
  const pins = [top];
  for (let p = 0; p < pins.length; p++) {
    for (const kid of childrenOf(pins[p])) {
      if (kid.folder && pinned(kid)) {
        drawChild(kid);
        pins.push(kid);
      }
    }
  }
  for (const folder of undrawn.keys()) pushChild(heap, folder, 0);
  while (heap.length > 0) {
    const size = heap[0].size;
    while (heap.length > 0 && heap[0].size === size) {
      const { folder, index } = popLargest(heap);
      const node = childrenOf(folder)[index];
      drawChild(node);
      pushChild(heap, folder, index + 1);
      if (node.folder) pushChild(heap, node, 0);
    }
    if (cells + blocks > MAX_CELLS) return size + 1;
  }
  return 1;
}

// ---- drawing ----------------------------------------------------------------------------------

const root = folderNode(data.tree, null);
let view = root;  // the folder the map shows; moving between folders (panels.js) sets it
let drawnSize = null;  // the map's size at the last drawing

function colourOf(node) {
  return node.type >= 0 && node.type < PALETTE.length ? PALETTE[node.type] : OTHER_COLOUR;
}

function describe(node) {
  if (node.smaller) return countOf(node.count, 'smaller item') + ', too small to draw, ' + formatSize(node.size);
  let text = node.name + ', ' + formatSize(node.size);
  if (node.unreadable) text += ', unreadable folder';
  else if (node.folder) text += ', folder of ' + countOf(node.files, 'file');
  if (node.reclaim) text += ', reclaimable (' + node.reclaim.rule + ')';
  return text;
}

function makeCell(node, rect, top) {
  const cell = document.createElement('div');
  cell.className = 'cell ' + (node.smaller ? 'smaller' : node.folder ? 'folder' : 'file');
  if (node.unreadable) cell.classList.add('unreadable');
  if (node.reclaim) cell.classList.add('reclaimable');
  if (top) cell.classList.add('top');
  cell.style.left = rect.x + 'px';
  cell.style.top = rect.y + 'px';
  cell.style.width = rect.w + 'px';
  cell.style.height = rect.h + 'px';
  if (!node.folder && !node.smaller) cell.style.background = colourOf(node);
  if (top) {
    // The view's own children are what the keyboard moves between.
    cell.tabIndex = 0;
    cell.setAttribute('role', node.folder ? 'button' : 'img');
    cell.setAttribute('aria-label', describe(node));
  }
  const labelled = node.folder ? rect.h >= 2 * LABEL_HEIGHT && rect.w >= 24 : rect.h >= LABEL_HEIGHT && rect.w >= 30;
  if (labelled) {
    const label = document.createElement('span');
    label.className = 'label';
    // No more of the name than the cell could show (no character is narrower than 3 pixels):
    // laying out thousands of whole long names would take most of a drawing's time.
    const fits = Math.ceil(rect.w / 3);
    label.textContent = node.name.length > fits ? node.name.slice(0, fits) + '…' : node.name;
    cell.appendChild(label);
  }
  nodeOf.set(cell, node);
  return { cell, labelled };
}

// What a folder shows inside: the children with cells of their own and one block for the rest,
// each with its weight on the map. An unreadable folder (or one that holds one) weighs at least
// MARK_AREA pixels of the space.
function contents(folder, least, area) {
  const shown = [];
  let count = 0;
  let bytes = 0;
  for (const kid of childrenOf(folder)) {
    if (!kid.smaller && (pinned(kid) || (kid.size >= least && kid.size > 0))) {
      shown.push(kid);
    } else {
      count += kid.smaller ? kid.count : 1;
      bytes += kid.size;
    }
  }
  if (bytes > 0) shown.push(smallerNode(folder, count, bytes));
  let total = 0;
  for (const node of shown) total += node.size;
  const floor = total > 0 ? (total * MARK_AREA) / Math.max(area, 1) : 1;
  const items = shown.map((node) => ({ node, weight: pinned(node) ? Math.max(node.size, floor) : node.size }));
  items.sort((a, b) => b.weight - a.weight);
  return items;
}

// Draws the view's subtree, folders before their contents so that the contents lie on top.
function draw() {
  const width = map.clientWidth;
  const height = map.clientHeight;
  drawnSize = width + 'x' + height;
  map.replaceChildren();
  if ((view.size <= 0 && !pinned(view)) || childrenOf(view).length === 0) {
    const empty = document.createElement('div');
    empty.id = 'empty';
    empty.textContent = childrenOf(view).length === 0 ? 'This folder is empty.' : 'Nothing here takes any space.';
    map.appendChild(empty);
    return;
  }
  const least = leastDrawnSize(view);
  const fragment = document.createDocumentFragment();
  const stack = [{ node: view, x: 0, y: 0, w: width, h: height, depth: 0 }];
  while (stack.length > 0) {
    const space = stack.pop();
    const items = contents(space.node, least, space.w * space.h);
    const rects = squarify(items.map((item) => item.weight), space.x, space.y, space.w, space.h);
    const inside = [];
    for (let k = 0; k < items.length; k++) {
      const rect = rects[k];
      if (!rect || rect.w < 1 || rect.h < 1) continue;
      const node = items[k].node;
      const { cell, labelled } = makeCell(node, rect, space.depth === 0);
      fragment.appendChild(cell);
      if (!node.folder || (node.raw[3].length === 0 && node.raw[4] === 0)) continue;
      const top = labelled ? LABEL_HEIGHT : PADDING;
      const inner = { node, x: rect.x + PADDING, y: rect.y + top, w: rect.w - 2 * PADDING, h: rect.h - top - PADDING, depth: space.depth + 1 };
      if (inner.w >= MIN_SIDE && inner.h >= MIN_SIDE) inside.push(inner);
    }
    for (let k = inside.length - 1; k >= 0; k--) stack.push(inside[k]);
  }
  const ring = document.createElement('div');
  ring.id = 'ring';
  ring.hidden = true;
  fragment.appendChild(ring);
  map.appendChild(fragment);
  performance.mark('treemap-drawn');
}
