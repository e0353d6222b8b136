// The virtual-table module "tolvex": SQLite's calls, each turned into reads
// and changes of a LiveTable.
//
// Plans (xBestIndex): rowid = ?, position = ? and bounds on position
// (BETWEEN, <, <=, >, >=) go straight to their records; every scan runs in
// logical order, so ORDER BY position (either way) needs no sort. Rows that
// an UPDATE or a DELETE hits are named by rowid, the record's data slot,
// which no change of other records moves (only a compaction, which a table
// never runs), so SQLite's list of rows stays true while it works through it.
#include "module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "field_values.h"
#include "live_table.h"
#include "sql_names.h"
#include "sqlite_api.h"
#include "table_options.h"

namespace tolvex_sqlite {
namespace {

// What a plan's idxNum says.
constexpr int kRowid = 1;       // argv: the rowid
constexpr int kPosition = 2;    // argv: the position
constexpr int kLower = 4;       // argv: a lowest position (inclusive)
constexpr int kLowerOpen = 8;   // argv: a position the scan stays above
constexpr int kUpper = 16;      // argv: a highest position (inclusive)
constexpr int kUpperOpen = 32;  // argv: a position the scan stays below
constexpr int kDescending = 64;

constexpr int64_t kFirstBatch = 8;
constexpr int64_t kLastBatch = 128;

struct Table {
  sqlite3_vtab base{};  // first, as SQLite expects
  std::unique_ptr<LiveTable> live;
  // The layout's columns under the names the table declares, which a value's
  // error then gives: the name the user typed, not the field's when the two
  // differ (a field named position is the column position_2).
  std::vector<tolvex_cli::Column> columns;
  int position_column = 0;  // the hidden column, after the layout's
  std::vector<uint8_t> record;
  std::string scratch;
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  Table* table = nullptr;
  int64_t pos = 0;    // the current record
  int64_t last = -1;  // the scan's other end
  bool descending = false;
  // The records of positions batch_first on, read in one run: reads back to
  // back let the memory fetch several records at once, where one read per
  // row waits for each in turn (records lie anywhere in the file). The run
  // grows from a few records, so a LIMIT reads little more than it returns.
  std::vector<uint8_t> batch;
  int64_t batch_first = 0;
  int64_t batch_count = 0;
  int64_t batch_size = kFirstBatch;
  uint64_t batch_changes = 0;  // the table's changes when it was read
  std::string scratch;
};

Table* TableOf(sqlite3_vtab* v) { return reinterpret_cast<Table*>(v); }
Cursor* CursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<Cursor*>(c); }

int Failed(sqlite3_vtab* v, int rc, const std::string& message) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return rc;
}

int TableFailed(Table* t, int rc) { return Failed(&t->base, rc, t->live->error()); }

// The layout's columns named as `tolvex schema` names them (two names that
// differ in case made unique), and as the hidden position leaves them: a
// layout's column of that name gives way to it.
std::vector<tolvex_cli::Column> SqlColumns(const tolvex_cli::Layout& layout) {
  const tolvex_cli::SqlNames names =
      tolvex_cli::MakeSqlNames("x", layout, tolvex_cli::Dialect::kSqlite, false, {"position"});
  std::vector<tolvex_cli::Column> columns = layout.columns;
  for (size_t i = 0; i < columns.size(); ++i) columns[i].name = names.columns[i];
  return columns;
}

// The table's declaration: those columns with the SQL types `tolvex schema`
// gives, and the hidden position.
std::string Declaration(const std::vector<tolvex_cli::Column>& columns) {
  std::string out = "CREATE TABLE x(";
  for (const tolvex_cli::Column& c : columns) {
    out += tolvex_cli::QuoteIdent(c.name) + " " +
           tolvex_cli::SqlType(c, tolvex_cli::Dialect::kSqlite) + ", ";
  }
  return out + "position INTEGER HIDDEN)";
}

int Connect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  std::vector<std::string> args(argv + 3, argv + argc);
  TableOptions options;
  std::string error;
  if (!ParseTableOptions(args, &options, &error)) {
    *err = sqlite3_mprintf("tolvex: %s", error.c_str());
    return SQLITE_ERROR;
  }
  auto t = std::make_unique<Table>();
  if (const int rc = LiveTable::Open(options, &t->live, &error); rc != SQLITE_OK) {
    *err = sqlite3_mprintf("tolvex: %s", error.c_str());
    return rc;
  }
  const tolvex_cli::Layout& layout = t->live->layout();
  t->columns = SqlColumns(layout);
  t->position_column = static_cast<int>(t->columns.size());
  t->record.resize(static_cast<size_t>(layout.size));
  if (const int rc = sqlite3_declare_vtab(db, Declaration(t->columns).c_str()); rc != SQLITE_OK) {
    *err =
        sqlite3_mprintf("tolvex: the layout's columns cannot be declared: %s", sqlite3_errmsg(db));
    return rc;
  }
  // A value that does not fit is a constraint failure, so OR IGNORE, OR FAIL,
  // OR ABORT and OR ROLLBACK act on it as on a native table's.
  sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
  *out = &t.release()->base;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* v) {
  delete TableOf(v);
  return SQLITE_OK;
}

int BestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  Table* t = TableOf(v);
  int plan = 0;
  int rowid = -1, eq = -1, lower = -1, upper = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable) continue;
    if (c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      rowid = i;
    } else if (c.iColumn == t->position_column) {
      switch (c.op) {
        case SQLITE_INDEX_CONSTRAINT_EQ:
          eq = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_GE:
        case SQLITE_INDEX_CONSTRAINT_GT:
          lower = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_LE:
        case SQLITE_INDEX_CONSTRAINT_LT:
          upper = i;
          break;
        default:
          break;
      }
    }
  }
  const double n = t->live->count() + 1.0;
  int arg = 0;
  auto use = [&](int i) {
    info->aConstraintUsage[i].argvIndex = ++arg;
    info->aConstraintUsage[i].omit = 1;
  };
  if (rowid >= 0) {
    plan = kRowid;
    use(rowid);
    info->estimatedCost = 1;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  } else if (eq >= 0) {
    plan = kPosition;
    use(eq);
    info->estimatedCost = 1;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  } else {
    double rows = n;
    if (lower >= 0) {
      plan |= info->aConstraint[lower].op == SQLITE_INDEX_CONSTRAINT_GE ? kLower : kLowerOpen;
      use(lower);
      rows /= 2;
    }
    if (upper >= 0) {
      plan |= info->aConstraint[upper].op == SQLITE_INDEX_CONSTRAINT_LE ? kUpper : kUpperOpen;
      use(upper);
      rows /= 2;
    }
    info->estimatedCost = rows;
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
  }
  // Records come in logical order: ORDER BY position, either way, is met.
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == t->position_column) {
    info->orderByConsumed = 1;
    if (info->aOrderBy[0].desc) plan |= kDescending;
  }
  info->idxNum = plan;
  return SQLITE_OK;
}

int Open(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  auto* c = new Cursor;
  c->table = TableOf(v);
  *out = &c->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cur) {
  delete CursorOf(cur);
  return SQLITE_OK;
}

// A bound on position as a whole number: `up` rounds a fraction up (for a
// lowest position), else down. False for a value no position can equal.
bool Bound(sqlite3_value* v, bool up, int64_t* out) {
  switch (sqlite3_value_numeric_type(v)) {
    case SQLITE_INTEGER:
      *out = sqlite3_value_int64(v);
      return true;
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(v);
      if (std::isnan(d)) return false;
      const double r = up ? std::ceil(d) : std::floor(d);
      *out = r < -1e18 ? INT64_MIN / 2 : r > 1e18 ? INT64_MAX / 2 : static_cast<int64_t>(r);
      return true;
    }
    default:
      return false;
  }
}

// Whether `v` is the whole number `p` that Bound made of it, not a fraction
// rounded to it.
bool Whole(sqlite3_value* v, int64_t p) {
  return sqlite3_value_numeric_type(v) == SQLITE_INTEGER ||
         sqlite3_value_double(v) == static_cast<double>(p);
}

int Filter(sqlite3_vtab_cursor* cur, int plan, const char*, int argc, sqlite3_value** argv) {
  Cursor* c = CursorOf(cur);
  LiveTable& live = *c->table->live;
  c->batch_count = 0;
  c->batch_size = kFirstBatch;
  c->descending = (plan & kDescending) != 0;
  int64_t lo = 0, hi = live.count() - 1;
  int arg = 0;
  bool empty = false;
  if (plan & kRowid) {
    int32_t pos = -1;
    const int type = sqlite3_value_numeric_type(argv[arg]);
    if (type == SQLITE_INTEGER) {
      if (const int rc = live.PositionOf(sqlite3_value_int64(argv[arg]), &pos); rc != SQLITE_OK) {
        return TableFailed(c->table, rc);
      }
    }
    ++arg;
    lo = hi = pos;
    empty = pos < 0;
  }
  if (plan & kPosition) {
    int64_t p = 0;
    if (Bound(argv[arg], false, &p) && Whole(argv[arg], p)) {
      lo = std::max(lo, p);
      hi = std::min(hi, p);
    } else {
      empty = true;
    }
    ++arg;
  }
  if (plan & (kLower | kLowerOpen)) {
    int64_t p = 0;
    if (!Bound(argv[arg], true, &p)) empty = true;
    // A lower bound that is not whole was rounded up: > 2.5 is >= 3.
    if ((plan & kLowerOpen) && Whole(argv[arg], p)) ++p;
    lo = std::max(lo, p);
    ++arg;
  }
  if (plan & (kUpper | kUpperOpen)) {
    int64_t p = 0;
    if (!Bound(argv[arg], false, &p)) empty = true;
    if ((plan & kUpperOpen) && Whole(argv[arg], p)) --p;
    hi = std::min(hi, p);
    ++arg;
  }
  (void)argc;
  if (empty || lo > hi) {
    c->pos = 0;
    c->last = -1;
    c->descending = false;
    return SQLITE_OK;
  }
  c->pos = c->descending ? hi : lo;
  c->last = c->descending ? lo : hi;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* cur) {
  const Cursor* c = CursorOf(cur);
  return c->descending ? c->pos < c->last : c->pos > c->last;
}

int Next(sqlite3_vtab_cursor* cur) {
  Cursor* c = CursorOf(cur);
  c->pos += c->descending ? -1 : 1;
  return SQLITE_OK;
}

// The current record's bytes, from the batch; read anew when the current
// record lies outside it or the table changed since.
int Current(Cursor* c, const uint8_t** out) {
  LiveTable& live = *c->table->live;
  const int64_t size = live.layout().size;
  if (c->pos < c->batch_first || c->pos >= c->batch_first + c->batch_count ||
      c->batch_changes != live.changes()) {
    const int64_t n = c->batch_size;
    c->batch_size = std::min(2 * n, kLastBatch);
    int64_t first = c->pos;
    int64_t count = std::min(n, c->last - c->pos + 1);
    if (c->descending) {
      first = std::max(c->last, c->pos - n + 1);
      count = c->pos - first + 1;
    }
    count = std::max<int64_t>(1, std::min<int64_t>(count, live.count() - first));
    c->batch.resize(static_cast<size_t>(count * size));
    c->batch_count = 0;
    for (int64_t k = 0; k < count; ++k) {
      if (const int rc = live.Read(static_cast<int32_t>(first + k), c->batch.data() + k * size);
          rc != SQLITE_OK) {
        return TableFailed(c->table, rc);
      }
    }
    c->batch_first = first;
    c->batch_count = count;
    c->batch_changes = live.changes();
  }
  *out = c->batch.data() + (c->pos - c->batch_first) * size;
  return SQLITE_OK;
}

int Column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  Cursor* c = CursorOf(cur);
  Table* t = c->table;
  // An UPDATE that leaves the column as it is needs no value for it.
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  if (i == t->position_column) {
    sqlite3_result_int64(ctx, c->pos);
    return SQLITE_OK;
  }
  const uint8_t* rec = nullptr;
  if (const int rc = Current(c, &rec); rc != SQLITE_OK) return rc;
  ResultField(ctx, t->columns[static_cast<size_t>(i)], rec, c->scratch);
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  Cursor* c = CursorOf(cur);
  int32_t slot = 0;
  if (const int rc = c->table->live->SlotOf(static_cast<int32_t>(c->pos), &slot); rc != SQLITE_OK) {
    return TableFailed(c->table, rc);
  }
  *out = slot;
  return SQLITE_OK;
}

// The new position an INSERT or UPDATE gives, checked against `limit` (the
// highest a record may take). False with the reason.
bool NewPosition(sqlite3_value* v, int64_t limit, int64_t* out, std::string* error) {
  if (sqlite3_value_numeric_type(v) != SQLITE_INTEGER) {
    *error = std::string("position takes a whole number, not ") +
             reinterpret_cast<const char*>(sqlite3_value_text(v));
    return false;
  }
  *out = sqlite3_value_int64(v);
  if (*out < 0 || *out > limit) {
    *error = "position " + std::to_string(*out) + " is outside 0 to " + std::to_string(limit);
    return false;
  }
  return true;
}

// Fills t->record from the statement's values, column by column, on top of
// what it holds; a value equal to the field's text keeps the field's bytes.
// A NULL (an INSERT that leaves the column out gives one) stores zeros, or
// under strict=1 fails the statement.
int StoreRow(Table* t, sqlite3_value** values, bool update) {
  const auto& columns = t->columns;
  std::string error;
  for (size_t i = 0; i < columns.size(); ++i) {
    sqlite3_value* v = values[i];
    if (update &&
        (sqlite3_value_nochange(v) || SameField(columns[i], v, t->record.data(), t->scratch))) {
      continue;
    }
    if (t->live->options().strict && sqlite3_value_type(v) == SQLITE_NULL) {
      return Failed(&t->base, SQLITE_CONSTRAINT,
                    columns[i].name + " has no value (strict=1: every column takes one)");
    }
    if (!StoreField(columns[i], v, t->record.data(), &error)) {
      return Failed(&t->base, SQLITE_CONSTRAINT, error);
    }
  }
  return SQLITE_OK;
}

int Update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  Table* t = TableOf(v);
  LiveTable& live = *t->live;
  if (live.options().read_only) {
    return Failed(v, SQLITE_READONLY, "the table is read-only (mode=ro)");
  }
  std::string error;
  if (argc == 1 || sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    // DELETE or UPDATE of the record in slot argv[0].
    const sqlite3_int64 slot = sqlite3_value_int64(argv[0]);
    int32_t pos = -1;
    if (const int rc = live.PositionOf(slot, &pos); rc != SQLITE_OK) return TableFailed(t, rc);
    if (pos < 0) return Failed(v, SQLITE_ERROR, "no record in slot " + std::to_string(slot));
    if (argc == 1) {
      const int rc = live.Delete(pos);
      return rc == SQLITE_OK ? rc : TableFailed(t, rc);
    }
    if (sqlite3_value_numeric_type(argv[1]) != SQLITE_INTEGER ||
        sqlite3_value_int64(argv[1]) != slot) {
      return Failed(v, SQLITE_CONSTRAINT,
                    "rowid is the record's data slot, which the file chooses: it cannot be set");
    }
    if (const int rc = live.Read(pos, t->record.data()); rc != SQLITE_OK) return TableFailed(t, rc);
    if (const int rc = StoreRow(t, argv + 2, true); rc != SQLITE_OK) return rc;
    sqlite3_value* moved = argv[2 + t->position_column];
    int64_t to = pos;
    if (!sqlite3_value_nochange(moved) && !NewPosition(moved, live.count() - 1, &to, &error)) {
      return Failed(v, SQLITE_CONSTRAINT, error);
    }
    const int rc = to == pos ? live.Overwrite(pos, t->record.data())
                             : live.Move(pos, static_cast<int32_t>(to), t->record.data());
    return rc == SQLITE_OK ? rc : TableFailed(t, rc);
  }
  // INSERT: at the end, or before the record at the position given.
  if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
    return Failed(v, SQLITE_CONSTRAINT,
                  "rowid is the record's data slot, which the file chooses: leave it out "
                  "(position places a record)");
  }
  std::fill(t->record.begin(), t->record.end(), 0);
  if (const int rc = StoreRow(t, argv + 2, false); rc != SQLITE_OK) return rc;
  sqlite3_value* at = argv[2 + t->position_column];
  int64_t pos = live.count();
  if (sqlite3_value_type(at) != SQLITE_NULL && !NewPosition(at, live.count(), &pos, &error)) {
    return Failed(v, SQLITE_CONSTRAINT, error);
  }
  int32_t slot = 0;
  if (const int rc = live.Insert(static_cast<int32_t>(pos), t->record.data(), &slot);
      rc != SQLITE_OK) {
    return TableFailed(t, rc);
  }
  *rowid = slot;
  return SQLITE_OK;
}

int Begin(sqlite3_vtab* v) {
  Table* t = TableOf(v);
  const int rc = t->live->Begin();
  return rc == SQLITE_OK ? rc : TableFailed(t, rc);
}

// The engine's commit is made here, where SQLite still hears a failure and
// rolls the transaction back; xCommit then has nothing left that can fail.
int Sync(sqlite3_vtab* v) {
  Table* t = TableOf(v);
  const int rc = t->live->Commit();
  return rc == SQLITE_OK ? rc : TableFailed(t, rc);
}

int Commit(sqlite3_vtab*) { return SQLITE_OK; }

int Rollback(sqlite3_vtab* v) {
  Table* t = TableOf(v);
  const int rc = t->live->Rollback();
  return rc == SQLITE_OK ? rc : TableFailed(t, rc);
}

int Savepoint(sqlite3_vtab* v, int level) { return TableOf(v)->live->Savepoint(level); }
int Release(sqlite3_vtab* v, int level) { return TableOf(v)->live->Release(level); }

int RollbackTo(sqlite3_vtab* v, int level) {
  Table* t = TableOf(v);
  const int rc = t->live->RollbackTo(level);
  return rc == SQLITE_OK ? rc : TableFailed(t, rc);
}

// No C++ exception may cross into SQLite (C code, which would be unwound
// without its locks and memory put right, or abort the host): each becomes
// the callback's error with its text, which SQLite reports for the
// statement. Memory that cannot be had is SQLITE_NOMEM.
int Caught(char** message) noexcept {
  const auto say = [message](const char* what) {
    sqlite3_free(*message);
    *message = sqlite3_mprintf("tolvex: %s", what);
  };
  try {
    throw;
  } catch (const std::bad_alloc&) {
    say("out of memory");
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    say(e.what());
  } catch (...) {
    say("an unexpected failure");
  }
  return SQLITE_ERROR;
}

char** MessageOf(sqlite3_vtab* v) { return &v->zErrMsg; }
char** MessageOf(sqlite3_vtab_cursor* c) { return &c->pVtab->zErrMsg; }

template <auto F>
struct Guard;
template <typename First, typename... Rest, int (*F)(First, Rest...)>
struct Guard<F> {
  static int Call(First first, Rest... rest) noexcept {
    try {
      return F(first, rest...);
    } catch (...) {
      return Caught(MessageOf(first));
    }
  }
};

// Connect reports through *err, before a table exists.
int GuardedConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
                   char** err) noexcept {
  try {
    return Connect(db, aux, argc, argv, out, err);
  } catch (...) {
    return Caught(err);
  }
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 2;  // savepoints
  m.xCreate = GuardedConnect;
  m.xConnect = GuardedConnect;
  m.xBestIndex = Guard<BestIndex>::Call;
  m.xDisconnect = Guard<Disconnect>::Call;
  m.xDestroy = Guard<Disconnect>::Call;  // the file stays: DROP TABLE forgets the table only
  m.xOpen = Guard<Open>::Call;
  m.xClose = Guard<Close>::Call;
  m.xFilter = Guard<Filter>::Call;
  m.xNext = Guard<Next>::Call;
  m.xEof = Eof;  // reads two numbers; it has no way to report
  m.xColumn = Guard<Column>::Call;
  m.xRowid = Guard<Rowid>::Call;
  m.xUpdate = Guard<Update>::Call;
  m.xBegin = Guard<Begin>::Call;
  m.xSync = Guard<Sync>::Call;
  m.xCommit = Guard<Commit>::Call;
  m.xRollback = Guard<Rollback>::Call;
  m.xSavepoint = Guard<Savepoint>::Call;
  m.xRelease = Guard<Release>::Call;
  m.xRollbackTo = Guard<RollbackTo>::Call;
  return m;
}

const sqlite3_module kModule = MakeModule();

}  // namespace

int Register(sqlite3* db) {
  return sqlite3_create_module_v2(db, "tolvex", &kModule, nullptr, nullptr);
}

}  // namespace tolvex_sqlite
