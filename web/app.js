// The page: takes the files (dropped or chosen), asks the worker, shows the
// header, the check's verdict, the layout and the records, and hands out
// the downloads. Everything stays in this tab.
'use strict';
const MAX_FILE = 1024 * 1024 * 1024; // bytes: what the page's memory takes, with room for a dump

const $ = (id) => document.getElementById(id);
let lang = (navigator.language || 'en').toLowerCase().startsWith('es') ? 'es' : 'en';
let state = null;  // the worker's last answer on the file
let baseName = '';

function t(key, args) {
  let text = (TEXTS[lang][key] !== undefined ? TEXTS[lang][key] : TEXTS.en[key]) || key;
  for (const [k, v] of Object.entries(args || {})) text = text.replace('{' + k + '}', String(v));
  return text;
}

function applyTexts() {
  document.documentElement.lang = lang;
  $('lang').value = lang;
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  document.title = t('title');
  if (state) show(state);
}

// The worker: from its own file when served, from a Blob in the single file.
function makeWorker() {
  const inline = document.getElementById('worker-source');
  if (!inline) return new Worker('worker.js');
  return new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' })));
}
const worker = makeWorker();
let nextId = 1;
const waiting = new Map();
worker.onmessage = (e) => {
  if (e.data.progress) return progress(e.data.progress);
  const done = waiting.get(e.data.id);
  waiting.delete(e.data.id);
  if (done) done(e.data.result);
};
function ask(op, args, transfer) {
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    worker.postMessage({ id, op, args }, transfer || []);
  });
}

// Long work shows a bar; quick work never flashes one.
let busy = 0;
let barTimer = null;
function progress({ stage, done, total }) {
  $('progress-label').textContent = t('working-' + stage);
  $('progress-bar').value = total > 0 ? done / total : 0;
}
async function work(stage, promise) {
  busy++;
  progress({ stage, done: 0, total: 0 });
  if (!barTimer) barTimer = setTimeout(() => { $('progress').hidden = false; }, 150);
  try {
    return await promise;
  } finally {
    if (--busy === 0) {
      clearTimeout(barTimer);
      barTimer = null;
      $('progress').hidden = true;
    }
  }
}

function say(text) { $('message').textContent = text || ''; }
function failed(result) {
  say(result.error === 'memory' ? t('memory') : result.error);
}

const grid = new Grid($('grid'), {
  fetch: async (first, count) => (await ask('rows', { first, count })).rows || [],
  edit: (row, col, text) => edit('set', row, col, text),
  label: (key) => t(key),
});

function classify(files) {
  const given = { data: null, header: null, journal: null };
  for (const f of files) {
    const name = f.name.toLowerCase();
    if (name.endsWith('-journal')) given.journal = f;
    else if (name.endsWith('.h') || name.endsWith('.hpp') || name.endsWith('.txt')) given.header = f;
    else given.data = f;
  }
  return given;
}

async function openFiles(files) {
  // Marks for the benchmark and the test: from the files given to the rows drawn.
  performance.clearMarks();
  performance.mark('tolvex-given');
  say('');
  const given = classify(files);
  $('files').textContent = [...files].map((f) => f.name).join(', ');
  if (!given.data) return say(t('no-data'));
  for (const f of [given.data, given.journal]) {
    if (f && f.size > MAX_FILE) return say(t('too-large', { size: (f.size / 1048576).toFixed(0) + ' MiB' }));
  }
  const data = await given.data.arrayBuffer();
  const journal = given.journal ? await given.journal.arrayBuffer() : null;
  const header = given.header ? await given.header.text() : '';
  baseName = given.data.name;
  const transfer = journal ? [data, journal] : [data];
  const result = await work('open', ask('open', { name: given.data.name, data, header, journal }, transfer));
  if (!result.ok) { state = null; $('work').hidden = true; return failed(result); }
  grid.onDrawn = () => performance.mark('tolvex-drawn');
  show(result);
  $('grid').focus();
}

function show(s) {
  state = s;
  $('work').hidden = false;
  const h = s.header;
  const rows = [['signature', h.signature], ['version', h.version], ['program', h.program],
    ['program_version', h.program_version], ['h-records', h.records], ['slots', h.slots],
    ['record_size', h.record_size], ['length', h.length]];
  $('header').replaceChildren(...rows.flatMap(([k, v]) => {
    const dt = document.createElement('dt'); dt.textContent = t(k);
    const dd = document.createElement('dd'); dd.textContent = String(v);
    return [dt, dd];
  }));
  const verdict = $('verdict');
  verdict.className = s.check.sound ? 'sound' : 'damaged';
  verdict.textContent = s.check.sound ? t('sound') : t('damaged', { n: s.check.faults });
  const faults = [...s.check.violations, ...s.check.notes];
  if (s.check.room > 0) faults.push(t('room', { n: s.check.room }));
  $('faults').replaceChildren(...faults.map((f) => {
    const li = document.createElement('li'); li.textContent = f; return li;
  }));
  $('journal').textContent = s.journal.given ? t('journal-' + s.journal.kind, s.journal) : t('journal-none');
  $('layout-source').textContent = t('src-' + s.layout.source);
  if ($('declaration').value !== s.layout.declaration) $('declaration').value = s.layout.declaration;
  $('layout-error').textContent = s.layout.error;
  $('deleted').checked = s.view.deleted;
  $('salvage').checked = s.view.salvage;
  $('salvage').disabled = !s.check.sound;
  $('count').textContent = s.view.salvage ? t('count-salvage', { n: s.view.count, s: s.view.skipped })
    : t('count', { n: s.view.count });
  for (const id of ['insert', 'delete']) $(id).disabled = !s.editable;
  grid.reset(s.layout.columns, s.view.count, s.view.deleted || s.view.salvage);
}

async function edit(op, position, column, text) {
  if (!state || !state.editable) return say(t('not-editable'));
  const result = await work('check', ask('edit', { op, position, column, text }));
  if (!result.ok) return failed(result);
  say(result.refused ? t('refused', { why: result.refused }) : '');
  show(result);
}

function save(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The CSV options row, in the tool's own words: what 'tolvex dump --format
// csv' would be given for the same file.
function csvOptions() {
  const words = ['--delimiter', $('csv-delimiter').value];
  if ($('csv-decimal-comma').checked) words.push('--decimal-comma');
  words.push('--encoding', $('csv-encoding').value);
  if ($('csv-bom').checked && !$('csv-bom').disabled) words.push('--bom');
  if ($('csv-crlf').checked) words.push('--crlf');
  return words;
}
// A decimal comma wants another delimiter than the comma, as spreadsheets
// do; a byte order mark is UTF-8's alone.
$('csv-decimal-comma').addEventListener('change', (e) => {
  if (e.target.checked && $('csv-delimiter').value === ',') $('csv-delimiter').value = ';';
});
$('csv-encoding').addEventListener('change', (e) => { $('csv-bom').disabled = e.target.value !== 'utf-8'; });

const stem = () => baseName.replace(/\.[^.]*$/, '') || 'records';
const downloads = {
  csv: () => ['dump', { format: 'csv', csv: csvOptions() }, stem() + '.csv', 'text/csv'],
  json: () => ['dump', { format: 'json' }, stem() + '.json', 'application/json'],
  'sql-sqlite': () => ['dump', { format: 'sql', dialect: 'sqlite' }, stem() + '.sqlite.sql', 'application/sql'],
  'sql-postgresql': () => ['dump', { format: 'sql', dialect: 'postgresql' }, stem() + '.postgresql.sql', 'application/sql'],
  sqlite: () => ['sqlite', {}, stem() + '.sqlite', 'application/vnd.sqlite3'],
  data: () => ['data', {}, baseName, 'application/octet-stream'],
};
for (const button of document.querySelectorAll('[data-download]')) {
  button.addEventListener('click', async () => {
    if (!state) return;
    const [op, args, name, type] = downloads[button.dataset.download]();
    const result = await work(op === 'sqlite' ? 'sqlite' : 'dump', ask(op, args));
    if (!result.ok) return failed(result);
    save(result.bytes, name, type);
  });
}

$('apply').addEventListener('click', async () => {
  const result = await work('read', ask('layout', { declaration: $('declaration').value }));
  if (!result.ok) return failed(result);
  result.layout.source = 'edited';
  show(result);
});
for (const id of ['deleted', 'salvage']) {
  $(id).addEventListener('change', async () => {
    const result = await work('read', ask('view', { deleted: $('deleted').checked, salvage: $('salvage').checked }));
    if (!result.ok) return failed(result);
    show(result);
  });
}
$('insert').addEventListener('click', () => edit('insert', grid.count === 0 ? 0 : grid.cur.row, 0, ''));
$('delete').addEventListener('click', () => edit('delete', grid.cur.row, 0, ''));

const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer && e.dataTransfer.files.length) openFiles(e.dataTransfer.files);
});
// A file dropped beside the zone is not opened by the browser in its place.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
$('pick').addEventListener('change', (e) => { if (e.target.files.length) openFiles(e.target.files); });
$('lang').addEventListener('change', (e) => { lang = e.target.value; applyTexts(); });
applyTexts();
