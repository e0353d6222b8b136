// The page's worker: the engine (WebAssembly) and SQLite (sql.js) run here,
// so long work never stalls the page. Served, it loads its pieces with
// importScripts from the page's own folder; in the single-file page they
// come before this text in the same Blob. Nothing is fetched: the wasm
// bytes are in those scripts, handed to each module as wasmBinary.
'use strict';
if (typeof TolvexModule === 'undefined') {
  importScripts('tolvex-web.js', 'tolvex-wasm.js', 'sql-wasm.js', 'sql-wasm-binary.js');
}

function fromBase64(text) {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

let engine = null; // the module, made again after it ran out of memory
let sqlite = null;

async function Engine() {
  if (!engine) engine = MakeEngine();
  return engine;
}

function MakeEngine() {
  return TolvexModule({
    wasmBinary: fromBase64(self.TOLVEX_WASM),
    onProgress: (stage, done, total) => postMessage({ progress: { stage, done, total } }),
    print: () => {},
    printErr: () => {},
  });
}

// The engine is made at once, so the first file does not wait for it.
Engine();

async function Sqlite() {
  if (!sqlite) sqlite = await initSqlJs({ wasmBinary: fromBase64(self.SQL_WASM) });
  return sqlite;
}

function Call(m, name, types, args) {
  return m.ccall(name, 'string', types, args);
}

// The module's last answer as bytes (a copy: the next call reuses it).
function AnswerBytes(m) {
  const at = m._answer_data();
  return m.HEAPU8.slice(at, at + m._answer_size());
}

const ops = {
  async open({ name, data, header, journal }) {
    const m = await Engine();
    m._forget_files();
    for (const [file, bytes] of [[name, data], [name + '-journal', journal]]) {
      if (!bytes) continue;
      const at = m.ccall('file_buffer', 'number', ['string', 'number'], [file, bytes.byteLength]);
      if (at === 0 && bytes.byteLength > 0) return { ok: false, error: 'memory' };
      m.HEAPU8.set(new Uint8Array(bytes), at);
    }
    return JSON.parse(Call(m, 'open_file', ['string', 'string'], [name, header || '']));
  },
  async layout({ declaration }) {
    return JSON.parse(Call(await Engine(), 'set_layout', ['string'], [declaration]));
  },
  async view({ deleted, salvage }) {
    return JSON.parse(Call(await Engine(), 'set_view', ['number', 'number'], [deleted ? 1 : 0, salvage ? 1 : 0]));
  },
  async rows({ first, count }) {
    return JSON.parse(Call(await Engine(), 'rows', ['number', 'number'], [first, count]));
  },
  async edit({ op, position, column, text }) {
    return JSON.parse(Call(await Engine(), 'edit', ['string', 'number', 'number', 'string'],
      [op, position, column, text || '']));
  },
  // `csv`: the tool's CSV options as its command line words them.
  async dump({ format, dialect, csv }) {
    const m = await Engine();
    const ok = m.ccall('dump', 'number', ['string', 'string', 'string'],
      [format, dialect || 'sqlite', (csv || []).join('\n')]);
    const bytes = AnswerBytes(m);
    if (!ok) return { ok: false, error: new TextDecoder().decode(bytes) };
    return { ok: true, bytes: bytes.buffer };
  },
  async schema({ dialect }) {
    return { ok: true, text: Call(await Engine(), 'schema', ['string'], [dialect]) };
  },
  // The SQLite file: the tool's SQL for SQLite run by SQLite itself.
  async sqlite() {
    const m = await Engine();
    if (!m.ccall('dump', 'number', ['string', 'string', 'string'], ['sql', 'sqlite', ''])) {
      return { ok: false, error: new TextDecoder().decode(AnswerBytes(m)) };
    }
    const sql = new TextDecoder().decode(AnswerBytes(m));
    postMessage({ progress: { stage: 'sqlite', done: 0, total: 1 } });
    const SQL = await Sqlite();
    const db = new SQL.Database();
    try {
      db.exec(sql);
      return { ok: true, bytes: db.export().buffer };
    } finally {
      db.close();
    }
  },
  async data() {
    const m = await Engine();
    const at = m._data_bytes();
    return { ok: true, bytes: m.HEAPU8.slice(at, at + m._data_size()).buffer };
  },
};

onmessage = async (event) => {
  const { id, op, args } = event.data;
  let result;
  try {
    result = await ops[op](args || {});
  } catch (e) {
    // An abort (out of memory, most likely) leaves the module unusable.
    engine = null;
    result = { ok: false, error: 'memory', detail: String(e && e.message || e) };
  }
  const transfer = result && result.bytes ? [result.bytes] : [];
  postMessage({ id, result }, transfer);
};
