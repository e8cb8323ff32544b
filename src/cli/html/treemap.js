// The HTML report's treemap. The page carries the scan as JSON in #scan-data (written by
// src/cli/html_report.cpp; its comment describes the fields) and this script draws the folder in
// view as a squarified treemap. Names come from the disk and are untrusted: they only ever reach
// the page as text (textContent, title, aria-label), never as markup.
'use strict';
(function () {
  // Colours of the largest file types, in the order of the legend; distinct for most forms of
  // colour blindness.
  const PALETTE = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f',
    '#edc948', '#b07aa1', '#ff9da7', '#9c755f', '#86bcb6'];
  const OTHER_COLOUR = '#d3d3d6';
  // Drawing stops at cells smaller than this, or once this many are drawn: the folder's own
  // colour shows where its smaller contents would be, and the page stays quick on any scan.
  const MIN_SIDE = 3;
  const MAX_CELLS = 3000;
  const LABEL_HEIGHT = 15;
  const PADDING = 2;
  const TABLE_ROWS = 20;

  const data = JSON.parse(document.getElementById('scan-data').textContent);
  const map = document.getElementById('map');
  const tip = document.getElementById('tip');
  const nodeOf = new WeakMap();

  // ---- the tree -------------------------------------------------------------------------------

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
        const smaller = { name: smallerCount + (smallerCount === 1 ? ' smaller item' : ' smaller items'),
          size: node.raw[5], count: smallerCount, smaller: true, parent: node, kids: [] };
        let at = kids.findIndex((c) => c.size < smaller.size);
        if (at < 0) at = kids.length;
        kids.splice(at, 0, smaller);
      }
    }
    node.kids = kids;
    return kids;
  }

  function folderNode(array, parent) {
    return { name: array[0], size: array[1], files: array[2], folder: true, parent, raw: array, kids: null };
  }

  function fileNode(array, parent) {
    return { name: array[0], size: array[1], type: array[2], parent, kids: [] };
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

  // ---- numbers as the console report shows them ------------------------------------------------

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

  function count(n) {
    return n.toLocaleString('en-US');
  }

  // ---- layout ---------------------------------------------------------------------------------

  // Squarified treemap (Bruls, Huizing and van Wijk): children, largest first, go into rows along
  // the shorter side of the space left, each row growing while that keeps its cells closer to
  // squares. Returns one rectangle per child, null for children without size.
  function squarify(children, x, y, w, h) {
    const rects = new Array(children.length).fill(null);
    let total = 0;
    for (const c of children) total += c.size;
    if (total <= 0 || w <= 0 || h <= 0) return rects;
    const scale = (w * h) / total;
    let i = 0;
    while (i < children.length && children[i].size > 0) {
      const side = Math.min(w, h);
      let rowArea = 0;
      let worst = Infinity;
      let j = i;
      for (; j < children.length && children[j].size > 0; j++) {
        const area = children[j].size * scale;
        const sum = rowArea + area;
        // Children come largest first, so the row's largest is its first and its smallest the new one.
        const largest = children[i].size * scale;
        const ratio = Math.max((side * side * largest) / (sum * sum), (sum * sum) / (side * side * area));
        if (j > i && ratio > worst) break;
        worst = ratio;
        rowArea = sum;
      }
      const last = j >= children.length || children[j].size <= 0;
      if (w >= h) {
        const rowWidth = last ? w : rowArea / h;
        let top = y;
        for (let k = i; k < j; k++) {
          const cellHeight = k === j - 1 ? y + h - top : (children[k].size * scale) / rowWidth;
          rects[k] = { x, y: top, w: rowWidth, h: cellHeight };
          top += cellHeight;
        }
        x += rowWidth;
        w -= rowWidth;
      } else {
        const rowHeight = last ? h : rowArea / w;
        let left = x;
        for (let k = i; k < j; k++) {
          const cellWidth = k === j - 1 ? x + w - left : (children[k].size * scale) / rowHeight;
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

  // ---- drawing --------------------------------------------------------------------------------

  const root = folderNode(data.tree, null);
  let view = root;

  function colourOf(node) {
    return node.type >= 0 && node.type < PALETTE.length ? PALETTE[node.type] : OTHER_COLOUR;
  }

  function describe(node) {
    if (node.smaller) return node.count + ' entries too small to draw, ' + formatSize(node.size);
    let text = node.name + ', ' + formatSize(node.size);
    if (node.folder) text += ', folder of ' + count(node.files) + ' files';
    return text;
  }

  function makeCell(node, rect, top) {
    const cell = document.createElement('div');
    cell.className = 'cell ' + (node.smaller ? 'smaller' : node.folder ? 'folder' : 'file');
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
      label.textContent = node.name;
      cell.appendChild(label);
    }
    nodeOf.set(cell, node);
    return { cell, labelled };
  }

  // Draws the view's subtree breadth first, so that when the cell budget runs out it is the
  // deepest and smallest cells that are left out.
  function draw() {
    hideTip();
    map.replaceChildren();
    const width = map.clientWidth;
    const height = map.clientHeight;
    if (view.size <= 0 || childrenOf(view).length === 0) {
      const empty = document.createElement('div');
      empty.id = 'empty';
      empty.textContent = childrenOf(view).length === 0 ? 'This folder is empty.' : 'Nothing here takes any space.';
      map.appendChild(empty);
      return;
    }
    const fragment = document.createDocumentFragment();
    let queue = [{ node: view, x: 0, y: 0, w: width, h: height }];
    let cells = 0;
    for (let depth = 0; queue.length > 0 && cells < MAX_CELLS; depth++) {
      const next = [];
      for (const space of queue) {
        if (cells >= MAX_CELLS) break;
        const children = childrenOf(space.node);
        const rects = squarify(children, space.x, space.y, space.w, space.h);
        for (let k = 0; k < children.length && cells < MAX_CELLS; k++) {
          const rect = rects[k];
          if (!rect || (depth > 0 && (rect.w < MIN_SIDE || rect.h < MIN_SIDE))) continue;
          const { cell, labelled } = makeCell(children[k], rect, depth === 0);
          fragment.appendChild(cell);
          cells++;
          const node = children[k];
          if (!node.folder || (node.raw[3].length === 0 && node.raw[4] === 0)) continue;
          const inner = {
            node,
            x: rect.x + PADDING,
            y: rect.y + (labelled ? LABEL_HEIGHT : PADDING),
            w: rect.w - 2 * PADDING,
            h: rect.h - (labelled ? LABEL_HEIGHT : PADDING) - PADDING,
          };
          if (inner.w >= MIN_SIDE && inner.h >= MIN_SIDE) next.push(inner);
        }
      }
      queue = next;
    }
    map.appendChild(fragment);
    performance.mark('treemap-drawn');
  }

  // ---- the panels beside the map --------------------------------------------------------------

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
        button.addEventListener('click', () => zoomTo(node, view));
        crumbs.appendChild(button);
      }
    });
  }

  function drawFacts() {
    const facts = document.getElementById('facts');
    const when = new Date(data.scanned * 1000);
    const rows = [
      ['Path', data.path],
      ['Total size', formatSize(data.bytes)],
      ['Files', count(data.files)],
      ['Folders', count(data.folders)],
      ['Method', data.method],
      ['Scanned', when.toLocaleString() + ' (' + when.toISOString().replace('.000Z', 'Z') + ')'],
    ];
    if (data.unreadable > 0) rows.splice(4, 0, ['Unreadable', count(data.unreadable) + ' folders']);
    // Every size of the page is the space on disk when the scan measured that.
    if (data.sizes) rows.splice(2, 0, ['Sizes', data.sizes]);
    for (const [term, value] of rows) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      facts.append(dt, dd);
    }
    document.title = 'Disk usage of ' + data.path;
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
        button.addEventListener('click', () => zoomTo(node, null));
        name.appendChild(button);
      } else {
        name.textContent = node.name;
        row.tabIndex = 0;
      }
      const cells = [formatSize(node.size), share(node.size), node.folder ? count(node.files) : ''];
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

  // ---- the tip: path, size, share and file count ----------------------------------------------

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
    if (node.smaller) add(count(node.count) + ' entries too small to draw, merged into one block');
    add(formatSize(node.size) + ', ' + share(node.size) + ' of the whole');
    if (node.folder) add(count(node.files) + (node.files === 1 ? ' file' : ' files'));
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

  // ---- moving around --------------------------------------------------------------------------

  // Shows `node`; `from`, when given, is the folder left, whose cell gets the focus when it is
  // in view (going back up), otherwise the map's first cell does.
  function zoomTo(node, from) {
    if (!node || !node.folder) return;
    view = node;
    draw();
    drawCrumbs();
    drawTable();
    let focus = null;
    for (const cell of map.querySelectorAll('.cell.top')) {
      if (nodeOf.get(cell) === from) focus = cell;
    }
    (focus || map.querySelector('.cell.top') || map).focus();
  }

  // The folder that a click on `node` opens: the node itself for a folder, otherwise the
  // folder it lies in, when that is not already the view.
  function folderFor(node) {
    if (!node) return null;
    const folder = node.folder ? node : node.parent;
    return folder && folder !== view ? folder : null;
  }

  map.addEventListener('click', (event) => {
    const [, node] = nodeAt(event.target);
    zoomTo(folderFor(node), null);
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
      if (!node) return;
      const box = holder.getBoundingClientRect();
      showTip(node, box.left + Math.min(box.width, 40), box.top + Math.min(box.height, 20));
    });
    area.addEventListener('focusout', hideTip);
  }
  map.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const [, node] = nodeAt(event.target);
    if (node && node.folder) {
      event.preventDefault();
      zoomTo(node, null);
    }
  });
  document.addEventListener('keydown', (event) => {
    if ((event.key !== 'Escape' && event.key !== 'Backspace') || !view.parent) return;
    event.preventDefault();
    zoomTo(view.parent, view);
  });
  let resizing = false;
  window.addEventListener('resize', () => {
    if (resizing) return;
    resizing = true;
    requestAnimationFrame(() => {
      resizing = false;
      draw();
    });
  });

  drawFacts();
  drawLegend();
  drawCrumbs();
  drawTable();
  draw();
})();
