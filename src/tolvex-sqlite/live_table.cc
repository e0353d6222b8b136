// The live table's reads, changes and transactions.
#include "live_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "layout_file.h"
#include "record.h"

namespace tolvex_sqlite {

LiveTable::LiveTable(const TableOptions& options, tolvex_cli::Layout layout)
    : options_(options), layout_(std::move(layout)) {
  old_.resize(static_cast<size_t>(layout_.size));
}

LiveTable::~LiveTable() {
  // A transaction still open is given up, as closing a connection does.
  if (in_transaction_) Rollback();
  // SQLite takes no status from a table's disconnect, so a close whose sync
  // failed goes to its error log: the changes may not be on the disk.
  if (db_.InUse() && db_.Close() != 0) {
    sqlite3_log(SQLITE_IOERR, "tolvex: closing %s failed: %s; the changes may not be on the disk",
                options_.file.c_str(), TolvexErrorText(db_.lError));
  }
}

namespace {

// The layout= given; else the one saved beside the file, as the tool takes
// it; else the console program's record.
std::string ChosenLayout(const TableOptions& options) {
  if (!options.layout.empty()) return options.layout;
  if (tolvex_cli::SavedLayoutThere(options.file)) return tolvex_cli::SavedLayoutName(options.file);
  return "dummy";
}

// Whether the file would open for reading now: its lock is held only by
// readers, which a read-only table joins.
bool ReadersOnly(const std::string& file, int32_t size) {
  Tolvex probe;
  return probe.AbrirReg(file.c_str(), size, tolvex::OpenMode::kReadOnly) == 0;
}

}  // namespace

int LiveTable::Open(const TableOptions& options, std::unique_ptr<LiveTable>* out,
                    std::string* error) {
  tolvex_cli::Layout layout;
  const std::string chosen = ChosenLayout(options);
  if (!tolvex_cli::MakeLayout(chosen, options.layout_options, &layout, error)) {
    return SQLITE_ERROR;
  }
  std::unique_ptr<LiveTable> t(new LiveTable(options, std::move(layout)));
  t->db_.MyHeader = YourHeader{};
  if (t->layout_.Declaration() == tolvex_cli::DummyLayout().Declaration()) {
    t->db_.MyHeader = DummyProgramHeader();  // what the console program creates
  }
  t->db_.SetDurable(options.durable);
  // A read-only table shares the file with other readers; a table for
  // changes holds it alone. Only create=1 makes a file, so a mistyped name
  // is an error, not a new empty file.
  const auto mode = options.read_only ? tolvex::OpenMode::kReadOnly
                    : options.create  ? tolvex::OpenMode::kCreate
                                      : tolvex::OpenMode::kExisting;
  if (t->db_.AbrirReg(options.file.c_str(), t->layout_.size, mode) != 0) {
    const int code = t->db_.lError;
    const int system = t->db_.SystemError();
    if (code == kTolvexCannotInit && (system == EAGAIN || system == EWOULDBLOCK)) {
      *error = options.file + " is in use: another program, connection or table holds its lock";
      if (options.read_only) {
        *error += " for changes";
      } else if (ReadersOnly(options.file, t->layout_.size)) {
        *error += " for reading (mode=ro opens it for reading beside them)";
      }
      return SQLITE_BUSY;
    }
    if (const std::string odd = tolvex_cli::OddFileKind(options.file);
        code == kTolvexCannotInit && !odd.empty()) {
      *error = options.file + " is " + odd + ", not a data file";
      return SQLITE_CANTOPEN;
    }
    if (code == kTolvexCannotInit) {
      *error = options.file + ": " + t->db_.ErrorText() +
               (system == ENOENT && !options.create ? " (create=1 makes a new data file)" : "");
      return SQLITE_CANTOPEN;
    }
    *error = options.file + ": " + t->db_.ErrorText() + " (the layout " + t->layout_.name + " is " +
             std::to_string(t->layout_.size) + " bytes; the file's records are " +
             std::to_string(t->db_.RecordSize()) + ")";
    if (options.layout.empty() && chosen == "dummy") {
      *error += "; layout= gives the record's declaration, or 'tolvex layout " + options.file +
                " --save' keeps one beside the file";
    }
    return SQLITE_ERROR;
  }
  *out = std::move(t);
  return SQLITE_OK;
}

int LiveTable::EngineFailure(const char* what) {
  const int code = db_.lError;
  error_ = options_.file + ": " + what + " failed: " + db_.ErrorText() + " (code " +
           std::to_string(code) + ")";
  map_.Drop();
  switch (code) {
    case kTolvexIoError:
      return SQLITE_IOERR;
    case kTolvexNoMemory:
      return SQLITE_NOMEM;
    case kTolvexBadPosition:
      return SQLITE_CORRUPT;  // positions are checked before the call
    default:
      return SQLITE_ERROR;
  }
}

int LiveTable::Read(int32_t pos, uint8_t* rec) {
  return db_.LeeReg(rec, pos) == 0 ? SQLITE_OK : EngineFailure("reading a record");
}

int LiveTable::SlotOf(int32_t pos, int32_t* slot) {
  return db_.SlotReg(pos, slot) == 0 ? SQLITE_OK : EngineFailure("reading the index");
}

int LiveTable::PositionOf(int64_t slot, int32_t* pos) {
  if (!map_.ready() && !map_.Build(db_)) return EngineFailure("reading the index");
  *pos = map_.PositionOf(slot);
  return SQLITE_OK;
}

// What a change logs: only what a nested piece (a statement inside a
// transaction, a savepoint) may have to undo; the whole transaction is the
// engine's to roll back.
bool LiveTable::Logging() const { return in_transaction_ && !marks_.empty(); }

namespace {

// Room for `more` elements past the end, grown by doubling as push_back
// would grow it.
template <typename V>
void Reserve(V& v, size_t more) {
  if (v.capacity() - v.size() < more) v.reserve(std::max(2 * v.capacity(), v.size() + more));
}

}  // namespace

void LiveTable::ReserveLog(bool with_record) {
  if (!Logging()) return;
  Reserve(undo_, 1);
  if (with_record) Reserve(undo_bytes_, old_.size());
}

void LiveTable::Log(Undo kind, int32_t pos, const uint8_t* old) {
  UndoEntry e{kind, pos, undo_bytes_.size()};
  if (old != nullptr) undo_bytes_.insert(undo_bytes_.end(), old, old + layout_.size);
  undo_.push_back(e);
}

int LiveTable::DoOverwrite(int32_t pos, const uint8_t* rec) {
  ++changes_;
  return db_.EscribeReg(rec, pos) == 0 ? SQLITE_OK : EngineFailure("overwriting a record");
}

int LiveTable::DoInsert(int32_t pos, const uint8_t* rec) {
  ++changes_;
  if (db_.InsReg(rec, pos, 0) != 0) return EngineFailure("inserting a record");
  int32_t slot = 0;
  if (map_.ready()) {
    if (db_.SlotReg(pos, &slot) != 0) return EngineFailure("reading the index");
    map_.Inserted(pos, slot);
  }
  return SQLITE_OK;
}

int LiveTable::DoDelete(int32_t pos) {
  ++changes_;
  if (db_.DelReg(pos) != 0) return EngineFailure("deleting a record");
  map_.Deleted(pos);
  return SQLITE_OK;
}

int LiveTable::Overwrite(int32_t pos, const uint8_t* rec) {
  ReserveLog(true);
  if (Logging()) {
    if (const int rc = Read(pos, old_.data()); rc != SQLITE_OK) return rc;
    if (std::memcmp(old_.data(), rec, old_.size()) == 0) return SQLITE_OK;
  }
  const int rc = DoOverwrite(pos, rec);
  if (rc == SQLITE_OK && Logging()) Log(Undo::kOverwrite, pos, old_.data());
  return rc;
}

int LiveTable::Insert(int32_t pos, const uint8_t* rec, int32_t* slot) {
  ReserveLog(false);
  if (const int rc = DoInsert(pos, rec); rc != SQLITE_OK) return rc;
  if (Logging()) Log(Undo::kInsert, pos, nullptr);
  return SlotOf(pos, slot);
}

int LiveTable::Delete(int32_t pos) {
  ReserveLog(true);
  if (Logging()) {
    if (const int rc = Read(pos, old_.data()); rc != SQLITE_OK) return rc;
  }
  const int rc = DoDelete(pos);
  if (rc == SQLITE_OK && Logging()) Log(Undo::kDelete, pos, old_.data());
  return rc;
}

int LiveTable::Move(int32_t from, int32_t to, const uint8_t* rec) {
  // Deleted, the record's slot is the top free one, which the insertion
  // takes again: the rowid stays.
  if (const int rc = Delete(from); rc != SQLITE_OK) return rc;
  int32_t slot = 0;
  return Insert(to, rec, &slot);
}

int LiveTable::UndoTo(size_t mark) {
  while (undo_.size() > mark) {
    const UndoEntry e = undo_.back();
    int rc = SQLITE_OK;
    switch (e.kind) {
      case Undo::kOverwrite:
        rc = DoOverwrite(e.pos, undo_bytes_.data() + e.bytes);
        break;
      case Undo::kInsert:
        rc = DoDelete(e.pos);
        break;
      case Undo::kDelete:
        rc = DoInsert(e.pos, undo_bytes_.data() + e.bytes);
        break;
    }
    if (rc != SQLITE_OK) return rc;
    undo_.pop_back();
    undo_bytes_.resize(e.bytes);
  }
  return SQLITE_OK;
}

void LiveTable::Forget(bool in_transaction) {
  in_transaction_ = in_transaction;
  undo_.clear();
  undo_bytes_.clear();
  marks_.clear();
}

int LiveTable::Begin() {
  Forget(false);
  if (options_.read_only) {  // SQLite begins before the first change it asks
    error_ = "the table is read-only (mode=ro)";
    return SQLITE_READONLY;
  }
  if (db_.Begin() != 0) return EngineFailure("beginning a transaction");
  in_transaction_ = true;
  return SQLITE_OK;
}

// The engine ends its transaction whatever Commit and Rollback return (a
// failed commit rolls back).
int LiveTable::Commit() {
  if (!in_transaction_) return SQLITE_OK;
  Forget(false);
  if (db_.Commit() != 0) return EngineFailure("committing");
  return SQLITE_OK;
}

int LiveTable::Rollback() {
  if (!in_transaction_) return SQLITE_OK;
  Forget(false);
  map_.Drop();  // the positions are the ones at Begin again
  ++changes_;
  if (db_.Rollback() != 0) return EngineFailure("rolling back");
  return SQLITE_OK;
}

int LiveTable::Restart() {
  Forget(true);
  map_.Drop();
  ++changes_;
  if (db_.Rollback() != 0) {
    in_transaction_ = false;
    return EngineFailure("rolling back");
  }
  if (db_.Begin() != 0) {
    in_transaction_ = false;
    return EngineFailure("beginning a transaction");
  }
  return SQLITE_OK;
}

int LiveTable::Savepoint(int level) {
  if (level < 0) return SQLITE_OK;
  marks_.resize(static_cast<size_t>(level), undo_.size());
  marks_.push_back(undo_.size());
  return SQLITE_OK;
}

int LiveTable::Release(int level) {
  if (level >= 0 && static_cast<size_t>(level) < marks_.size()) {
    marks_.resize(static_cast<size_t>(level));
  }
  if (marks_.empty()) {  // nothing nested is left to undo
    undo_.clear();
    undo_bytes_.clear();
  }
  return SQLITE_OK;
}

int LiveTable::RollbackTo(int level) {
  // Level -1 is the savepoint that opened the transaction (SAVEPOINT outside
  // BEGIN): everything since Begin goes, and the transaction stays open.
  if (level < 0) return in_transaction_ ? Restart() : SQLITE_OK;
  if (static_cast<size_t>(level) >= marks_.size()) return SQLITE_OK;
  const int rc = UndoTo(marks_[static_cast<size_t>(level)]);
  marks_.resize(static_cast<size_t>(level) + 1);
  return rc;
}

}  // namespace tolvex_sqlite
