// A data file open as a table: the engine object that holds the file (and
// its lock) for the table's life, the layout of its records, the rowid map,
// and the changes of the current SQLite transaction.
//
// Every change goes through here, so one place decides what a rollback needs.
// A SQLite transaction is one engine transaction (Begin, Commit, Rollback): a
// rollback, or the death of the process before the commit, leaves the file as
// it was at Begin. A statement inside it, or a savepoint, is a nested piece
// the engine has no level for: each change made while one is open is logged
// with what undoes it (the old bytes of an overwrite, the record a deletion
// took), and rolling the piece back replays the log backwards, as calls of
// the same transaction; rolling back to the savepoint that opened the
// transaction is the engine's rollback and a new Begin. The undo of a
// deletion re-inserts at the same position and, the free slots being a stack,
// into the same slot, so rowids survive a statement's rollback. A lone
// statement is a transaction of its own, so its failure is the engine's
// rollback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "slot_map.h"
#include "sqlite_api.h"
#include "table_options.h"
#include "tolvex/tolvex.h"

namespace tolvex_sqlite {

class LiveTable {
 public:
  // Opens the file of `options` with its layout: SQLITE_OK, or an SQLite
  // code with the reason in `error` (SQLITE_BUSY when another holds it).
  static int Open(const TableOptions& options, std::unique_ptr<LiveTable>* out, std::string* error);
  ~LiveTable();

  const tolvex_cli::Layout& layout() const { return layout_; }
  const TableOptions& options() const { return options_; }
  int32_t count() const { return db_.Registros(); }
  // Counts the calls that changed or may have changed the file, so that a
  // reader knows when what it read before may be stale.
  uint64_t changes() const { return changes_; }
  // The reason of the last failure.
  const std::string& error() const { return error_; }

  // Reads: SQLITE_OK or an SQLite code with error() set.
  int Read(int32_t pos, uint8_t* rec);
  int SlotOf(int32_t pos, int32_t* slot);
  // The position of the record whose data slot is `slot`, -1 when there is
  // none; SQLITE_OK or the code of a failed read of the index.
  int PositionOf(int64_t slot, int32_t* pos);

  // Changes, each the engine's one call (a move is two).
  int Overwrite(int32_t pos, const uint8_t* rec);
  int Insert(int32_t pos, const uint8_t* rec, int32_t* slot);
  int Delete(int32_t pos);
  int Move(int32_t from, int32_t to, const uint8_t* rec);

  // The transaction and its nested pieces, as SQLite's xBegin, xSync,
  // xCommit, xRollback, xSavepoint, xRelease and xRollbackTo ask.
  int Begin();
  int Commit();
  int Rollback();
  int Savepoint(int level);
  int Release(int level);
  int RollbackTo(int level);

 private:
  enum class Undo : uint8_t { kOverwrite, kInsert, kDelete };
  struct UndoEntry {
    Undo kind;
    int32_t pos;
    size_t bytes;  // offset of the old record in undo_bytes_
  };

  LiveTable(const TableOptions& options, tolvex_cli::Layout layout);
  int EngineFailure(const char* what);
  bool Logging() const;
  // Makes room in the log before a change, so that logging the change once
  // made cannot fail for want of memory (std::bad_alloc comes first).
  void ReserveLog(bool with_record);
  void Log(Undo kind, int32_t pos, const uint8_t* old);
  int UndoTo(size_t mark);
  // Ends or starts a transaction with nothing logged.
  void Forget(bool in_transaction);
  // Rolls the engine's transaction back and begins it again.
  int Restart();
  // The engine's calls with the rowid map kept in step.
  int DoOverwrite(int32_t pos, const uint8_t* rec);
  int DoInsert(int32_t pos, const uint8_t* rec);
  int DoDelete(int32_t pos);

  TableOptions options_;
  tolvex_cli::Layout layout_;
  Tolvex db_;
  SlotMap map_;
  std::string error_;
  uint64_t changes_ = 0;
  std::vector<uint8_t> old_;  // one record, for the log
  bool in_transaction_ = false;
  std::vector<UndoEntry> undo_;
  std::vector<uint8_t> undo_bytes_;
  std::vector<size_t> marks_;  // by savepoint level: the log's length when it began
};

}  // namespace tolvex_sqlite
