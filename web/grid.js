// The records table: only the rows in sight are in the page, fetched from
// the worker a block at a time, so a file of millions of records scrolls
// without stalling. Keyboard: arrows, PgUp/PgDn, Home/End; Enter edits the
// current cell, Enter saves, Escape cancels.
'use strict';
const ROW = 24;             // px, as --row in style.css
const BLOCK = 200;          // rows fetched at once
const MAX_SPACE = 8000000;  // px: beyond, the scroll bar maps to rows in proportion

class Grid {
  constructor(root, { fetch, edit, label }) {
    this.root = root;
    this.head = root.querySelector('.head');
    this.space = root.querySelector('.space');
    this.layer = root.querySelector('.rows');
    this.fetch = fetch;   // (first, count) => Promise of rows
    this.edit = edit;     // (row, column, text) => Promise
    this.label = label;   // state name => shown text
    this.columns = [];
    this.count = 0;
    this.blocks = new Map();
    this.pending = new Set();
    this.cur = { row: 0, col: 0 };
    this.editing = null;
    this.onDrawn = null;  // called once, when the rows in sight are all drawn
    this.generation = 0;
    root.addEventListener('scroll', () => this.draw());
    root.addEventListener('keydown', (e) => this.key(e));
    root.addEventListener('click', (e) => {
      const cell = e.target.closest('span[data-col]');
      if (!cell || this.editing) return;
      this.cur = { row: Number(cell.parentNode.dataset.row), col: Number(cell.dataset.col) };
      this.draw();
    });
    window.addEventListener('resize', () => this.draw());
  }

  // columns: [{name}], count: rows; marks: whether state and slot are shown.
  reset(columns, count, marks) {
    this.columns = columns;
    this.marks = marks;
    this.count = count;
    this.generation++;
    this.blocks.clear();
    this.pending.clear();
    this.editing = null;
    this.cur.row = Math.min(this.cur.row, Math.max(0, count - 1));
    this.cur.col = Math.min(this.cur.col, Math.max(0, columns.length - 1));
    const extra = marks ? ['6em', '6em'] : ['6em'];
    this.template = [...extra, ...columns.map(() => 'minmax(7em, 1fr)')].join(' ');
    this.head.style.gridTemplateColumns = this.template;
    this.head.replaceChildren(...this.extraNames().map((n) => this.cell(n)),
      ...columns.map((c) => this.cell(c.name, c.type)));
    this.root.setAttribute('aria-rowcount', String(count));
    this.space.style.height = Math.min(count * ROW, MAX_SPACE) + 'px';
    this.draw();
  }

  extraNames() {
    return this.marks ? [this.label('col-state'), this.label('col-slot')] : [this.label('col-position')];
  }

  cell(text, title) {
    const s = document.createElement('span');
    s.textContent = text;
    if (title) s.title = title;
    return s;
  }

  visible() { return Math.max(1, Math.floor((this.root.clientHeight - ROW) / ROW)); }

  // The first row at the top for the scroll position, and back.
  firstAt(top) {
    const space = Math.min(this.count * ROW, MAX_SPACE);
    const room = space - (this.root.clientHeight - ROW);
    if (this.count * ROW <= MAX_SPACE || room <= 0) return Math.floor(top / ROW);
    return Math.round(top / room * Math.max(0, this.count - this.visible()));
  }
  topFor(first) {
    if (this.count * ROW <= MAX_SPACE) return first * ROW;
    const room = MAX_SPACE - (this.root.clientHeight - ROW);
    return first / Math.max(1, this.count - this.visible()) * room;
  }

  row(i) {
    const block = this.blocks.get(Math.floor(i / BLOCK));
    return block ? block[i % BLOCK] : undefined;
  }

  load(b) {
    if (this.blocks.has(b) || this.pending.has(b)) return;
    this.pending.add(b);
    const generation = this.generation;
    this.fetch(b * BLOCK, BLOCK).then((rows) => {
      if (generation !== this.generation) return;
      this.pending.delete(b);
      this.blocks.set(b, rows);
      if (this.blocks.size > 50) this.blocks.delete(this.blocks.keys().next().value);
      this.draw();
    });
  }

  draw() {
    if (this.editing) return;
    const top = this.root.scrollTop;
    const first = Math.max(0, Math.min(this.firstAt(top), Math.max(0, this.count - 1)));
    const n = Math.min(this.visible() + 1, this.count - first);
    // Rows lie where they scroll; scaled, the rows in sight follow the view.
    const at = this.count * ROW <= MAX_SPACE ? first * ROW : top;
    this.layer.style.transform = `translateY(${at}px)`;
    this.first = first;
    const out = [];
    for (let i = first; i < first + n; i++) {
      const r = this.row(i);
      if (r === undefined) this.load(Math.floor(i / BLOCK));
      out.push(this.rowElement(i, r));
    }
    if (first + n < this.count) this.load(Math.floor((first + n) / BLOCK));
    this.layer.replaceChildren(...out);
    // Once every row in sight is there, whoever waits for that is told.
    if (this.onDrawn && n > 0 && this.row(first) !== undefined && this.row(first + n - 1) !== undefined) {
      const drawn = this.onDrawn;
      this.onDrawn = null;
      drawn();
    }
  }

  rowElement(i, r) {
    const line = document.createElement('div');
    line.className = 'row' + (r && r.state !== 'live' ? ' ' + r.state : '');
    line.setAttribute('role', 'row');
    line.dataset.row = String(i);
    line.style.gridTemplateColumns = this.template;
    const extra = !r ? (this.marks ? ['…', ''] : ['…']) : this.marks ? [this.label('state-' + r.state), String(r.slot)] : [String(i)];
    for (const t of extra) line.appendChild(this.cell(t));
    this.columns.forEach((c, k) => {
      const s = this.cell(r && r.cells ? r.cells[k] : '');
      s.dataset.col = String(k);
      s.setAttribute('role', 'gridcell');
      if (i === this.cur.row && k === this.cur.col) s.classList.add('current');
      line.appendChild(s);
    });
    return line;
  }

  // Keeps the current row in sight.
  follow() {
    const v = this.visible();
    let first = this.firstAt(this.root.scrollTop);
    if (this.cur.row < first) first = this.cur.row;
    else if (this.cur.row >= first + v) first = this.cur.row - v + 1;
    this.root.scrollTop = this.topFor(first);
    this.draw();
  }

  key(e) {
    if (this.editing) return;
    const v = this.visible();
    const moves = {
      ArrowDown: () => this.cur.row++, ArrowUp: () => this.cur.row--,
      ArrowRight: () => this.cur.col++, ArrowLeft: () => this.cur.col--,
      PageDown: () => { this.cur.row += v; }, PageUp: () => { this.cur.row -= v; },
      Home: () => { this.cur.row = 0; }, End: () => { this.cur.row = this.count - 1; },
    };
    if (moves[e.key]) {
      e.preventDefault();
      moves[e.key]();
      this.cur.row = Math.max(0, Math.min(this.cur.row, this.count - 1));
      this.cur.col = Math.max(0, Math.min(this.cur.col, this.columns.length - 1));
      this.follow();
    } else if (e.key === 'Enter' && this.count > 0) {
      e.preventDefault();
      this.startEdit();
    }
  }

  startEdit() {
    this.follow();
    const cell = this.layer.querySelector(`.row[data-row="${this.cur.row}"] span[data-col="${this.cur.col}"]`);
    const r = this.row(this.cur.row);
    if (!cell || !r || !r.cells) return;
    const input = document.createElement('input');
    input.value = r.cells[this.cur.col];
    cell.replaceChildren(input);
    this.editing = { row: this.cur.row, col: this.cur.col };
    input.focus();
    input.select();
    const finish = (save) => {
      if (!this.editing) return;
      const { row, col } = this.editing;
      this.editing = null;
      this.root.focus();
      if (save && input.value !== r.cells[col]) this.edit(row, col, input.value);
      else this.draw();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
    });
    input.addEventListener('blur', () => finish(false));
  }
}
