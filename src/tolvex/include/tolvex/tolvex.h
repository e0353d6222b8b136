// Tolvex: fixed-size records in one binary data file.
//
// The file is a 245-byte Header followed by slots; slot k is the 5-byte index
// entry k (a BTree) and room for one record of SizeReg bytes. Entry k gives the
// record at logical position k by naming the data slot that holds its bytes,
// so inserting, deleting and sorting move 5-byte entries and never record data.
// Live entries (code ' ') stand first, in logical order; free entries (code
// '*') follow as a stack whose top, at index NRegistros, is reused first.
//
// Every call that can fail returns 0 on success and 1 on failure, with the
// code in lError, its message (CP850) in cError and the English text in
// ErrorText(); a success clears none of them, so the status, not lError, says
// whether a call failed (CerrarReg, which has none, has Close beside it). The
// in-memory counts and RegActual() never run ahead of a header that could
// not be written: an operation that fails on an I/O error (code 8) leaves them
// as they were before the call. Outside a transaction the object keeps no
// index in memory, only the header (inside one, see Begin); it holds a lock
// on its file while it is in use: exclusive for
// update, so no other object, of this process or another, can open the file
// meanwhile; shared for a read-only open, which other read-only opens share.
//
// Threads: one object is used by one thread at a time; objects on different
// files may run in different threads at once, through the default file
// system or one custom FileSystem shared by them (which must then allow
// calls from several threads).
//
// A call made on the object from inside one of its own callbacks (the record
// source of AppendRegs, a sort's comparison) is refused with code 8 and
// changes nothing; the operation that called out goes on.
//
// Every structural operation (InsReg, DelReg, ShortReg, SortReg, SortRegi,
// AppendRegs) is atomic against the death of the process: it first records
// what it will overwrite in a journal beside the file ("<file>-journal"),
// and the next open puts back a file left half-changed. An operation that
// cannot have its journal (a folder the user cannot write, a link or another
// file of several links at the journal's name) fails with code 8 and writes
// nothing; reading and EscribeReg go on.
//
// In durable mode (SetDurable) every operation that returns 0 has also reached
// the disk, and a power cut or a kernel crash at any instant leaves the file
// as it was before the operation in flight or after it. An overwrite, an
// insertion, a deletion or an append then appends a record of what it writes
// to a redo log beside the file ("<file>-redo") and syncs that once; the file
// is synced at checkpoints (every 8 MiB of log, at close), and the next open
// after a crash replays the log. Other changes sync the journal as above.
// With neither a log nor a journal to be had, EscribeReg fails with code 8
// as well.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <type_traits>

#include "error.h"
#include "file.h"
#include "file_format.h"

// The library's version, at compile time; TolvexVersion() gives the one
// linked in. TOLVEX_VERSION_NUMBER is MAJOR * 10000 + MINOR * 100 + PATCH.
#define TOLVEX_VERSION_MAJOR 1
#define TOLVEX_VERSION_MINOR 0
#define TOLVEX_VERSION_PATCH 0
#define TOLVEX_VERSION_STRING "1.0.0"
#define TOLVEX_VERSION_NUMBER \
  (TOLVEX_VERSION_MAJOR * 10000 + TOLVEX_VERSION_MINOR * 100 + TOLVEX_VERSION_PATCH)

namespace tolvex {
class Database;
class FileSystem;
class Folder;
class Journal;
class SlotFile;
struct EngineState;
struct Transaction;

// How AbrirReg opens a file.
enum class OpenMode : int8_t {
  kCreate,    // for update; a missing file is created (AbrirReg's two-argument form)
  kExisting,  // for update; a missing file is code 1, nothing is created
  kReadOnly,  // an existing file, to read only, under a shared lock: any number
              // of read-only objects hold it together, none while one holds it
              // for update; every call that would change it fails with code 8
};

}  // namespace tolvex

// Programs written against the global names (Header, YourHeader, BTree,
// TolvexError and its kTolvex* codes) get them back with
// -DTOLVEX_GLOBAL_NAMES (file_format.h, error.h); without it they are in
// namespace tolvex only, so an application's own Header cannot clash with
// them.

// The English text of an error code, for reports in English; "unknown error"
// for a code outside 0 to 8. The text is static and never changes.
TOLVEX_EXPORT const char* TolvexErrorText(int code);
// The version of the library linked in ("1.0.0"), and its number as
// TOLVEX_VERSION_NUMBER gives it.
TOLVEX_EXPORT const char* TolvexVersion();
TOLVEX_EXPORT int TolvexVersionNumber();

class TOLVEX_EXPORT Tolvex {
 public:
  using Compare = int (*)(const void*, const void*);

  tolvex::Error lError;         // code of the last failure, 0 to 8; a success leaves
                                // it as it was: the status tells whether a call failed
  char cError[80];              // its message, NUL-terminated CP850
  tolvex::YourHeader MyHeader;  // the using program's header, copied into new files

  // Copies the message of `code` (0 to 8) into cError; other codes are ignored.
  void ObtenError(int code);

  int32_t Registros() const;  // live records of the file in use or last used
  int32_t NRegTotal() const;  // slots, live and free
  // The current record: the position LeeReg, EscribeReg or InsReg touched;
  // after DelReg, ShortReg and AppendRegs the last record (Registros() - 1);
  // after a sort the last position it read.
  int32_t RegActual() const;

  // Queries of the file in use or last used; they read memory only.
  int32_t RecordSize() const { return TolvexHeader.SizeReg; }  // 0 before any file
  int32_t FreeSlots() const { return TolvexHeader.NRegTotal - TolvexHeader.NRegistros; }
  // The whole file header as it stands in the file, and the program header
  // stored in it (MyHeader is only what this program writes into new files).
  const tolvex::Header& FileHeader() const { return TolvexHeader; }
  const tolvex::YourHeader& StoredHeader() const { return TolvexHeader.MyHeader; }
  bool InUse() const { return in_use_; }
  bool ReadOnly() const { return read_only_; }
  // The system's errno behind the last failure (a failed system call under
  // code 8 or 1); 0 when none was behind it (a refusal, a custom FileSystem
  // that returned false, an AppendRegs source that returned false).
  int SystemError() const { return system_error_; }
  // The last failure in English, with the call that failed and the system's
  // own words where a system error was behind it, e.g. "InsReg: the data
  // file could not be read or written; the operation was cancelled (No space
  // left on device)"; "" before any failure.
  const char* ErrorText() const { return error_text_; }

  Tolvex();
  // The same, with the file access of `fs` (which must outlive the object).
  explicit Tolvex(tolvex::FileSystem* fs);
  ~Tolvex();
  Tolvex(const Tolvex&) = delete;
  Tolvex& operator=(const Tolvex&) = delete;

  // Opens `file` for records of `sizereg` bytes, or creates it with a fresh
  // header when it does not exist (the name shows the file only with its
  // header in it). A file in use is closed first. Codes: 1 cannot open for
  // update, create or lock (another object holds it); 3 record size or format
  // version differs, or the file is damaged. An operation a dead process left
  // half-done is undone first.
  int AbrirReg(const char* file, int32_t sizereg);
  // The same with a choice of mode (see tolvex::OpenMode): kCreate is the
  // form above; kExisting never creates (a missing file is code 1); kReadOnly
  // opens an existing file to read under a shared lock, never writes it or
  // anything beside it, and sees a file a dead process left half-changed as
  // the next open for update will leave it (through a file system whose
  // folders show a journal to read, Folder::OpenCompanionToRead, as the
  // default one does; through another, as it is).
  int AbrirReg(const char* file, int32_t sizereg, tolvex::OpenMode mode);
  // Syncs and closes the file in use, releasing its lock; returns 0, or 1
  // with code 8 when the sync failed (the journal is then kept). With no
  // file in use: 0, nothing done.
  int Close();
  // The same without a status (the old form); a failure sets code 8.
  void CerrarReg();
  // Durable mode on or off (off when constructed). On: each operation that
  // changes the file has its redo log record (or its journal record, data
  // and header, in that order) on the disk before it returns 0, so what
  // returned survives a power cut and a cut part-way never damages the file;
  // turning it off checkpoints the log. Off: only the death
  // of the process is covered, and the disk is synced at CerrarReg. It may be
  // called with or without a file in use and holds for every file opened
  // afterwards. While a transaction is open the mode cannot change: a call
  // that would change it sets code 8 and leaves the mode as it is.
  void SetDurable(bool on);

  // Overwrites / reads the record at logical position `pos` (SizeReg bytes).
  // Codes 5, 4 (no live record there, or a null dato), 8.
  int EscribeReg(const void* dato, int32_t pos);
  int LeeReg(void* dato, int32_t pos);
  // Puts in `slot` the data slot that holds the record at logical position
  // `pos`. A record keeps its slot through insertions, deletions and sorts
  // (only ShortReg moves record data), so the slot names it where positions
  // shift. Codes 5, 4 (also a null slot), 8; the current record stays as it
  // was.
  int SlotReg(int32_t pos, int32_t* slot);
  // Inserts a record at `pos` (ab = 0) or right after the record at `pos`
  // (ab = 1), reusing the most recently freed slot when there is one.
  // Codes 5, 4 (also a null dato), 8.
  int InsReg(const void* dato, int32_t pos, int8_t ab);
  // Deletes the record at `pos`; its slot becomes the top free entry.
  // Codes 5, 4, 8.
  int DelReg(int32_t pos);
  // Moves live data into the lowest slots and cuts the free slots off. With
  // no file in use: 0 for an object that never had one (both counts are 0),
  // code 5 after a close. Codes 5, 7, 8.
  int ShortReg();
  // Sorts the live records by `fcmp` (negative: first orders before second).
  // Codes 7 (record size 0, or no memory for the work buffers), 4 (a null
  // fcmp or an empty std::function, refused first; no file in use, fewer
  // than two records, or a record that cannot be read; the exchanges made
  // stay), 8 (a transfer failed; the order is put back). Never 5.
  int SortReg(Compare fcmp);
  // Sorts the logical positions izquierda..derecha only; takes its own work
  // buffers. A device failure (code 8) puts the order back as it was.
  int SortRegi(Compare fcmp, int32_t izquierda, int32_t derecha);
  // The memory a sort may take to copy a range's records (and 4 bytes each
  // beside them) out of the file and sort them there: the same comparisons
  // and outcome, the file's bytes the same, in fewer loads from the file. 0
  // sorts on the file only; a negative value (the default) takes, at each
  // sort's start, a quarter of the memory available (of the process's
  // control group where that is lower), at most 1 GiB. It bounds a
  // transaction's index in memory too (see Begin).
  void SetSortMemory(int64_t bytes) { sort_memory_ = bytes; }
  //
  // Every sort hands the comparison copies of records in two buffers of the
  // sort's own, never the file's bytes: writing through its arguments
  // changes only the copies, and the buffers are freed when the sort
  // returns, so neither that nor keeping them can reach the file.
  //
  // The sorts above with any callable `cmp(const void*, const void*) -> int`, such as
  // a comparison that carries state: the same reads, comparisons and exchanges
  // as the forms above. `cmp` is called by reference, never copied. A
  // comparison that returns bool (a "less than") is refused at compile time:
  // the sort needs the sign of an int.
  template <class Cmp, std::enable_if_t<!std::is_convertible_v<Cmp, Compare>, int> = 0>
  int SortReg(Cmp&& cmp) {
    Enter("SortReg");
    return ReportAs("SortReg", SortAll(Comparison::Of(cmp)));
  }
  template <class Cmp, std::enable_if_t<!std::is_convertible_v<Cmp, Compare>, int> = 0>
  int SortRegi(Cmp&& cmp, int32_t izquierda, int32_t derecha) {
    Enter("SortRegi");
    return ReportAs("SortRegi", SortRange(Comparison::Of(cmp), izquierda, derecha));
  }

  // Transactions: between Begin and Commit every change (InsReg, DelReg,
  // EscribeReg, AppendRegs, SortReg, SortRegi, ShortReg) belongs to one
  // transaction, and reads see it. Rollback, the death of the process and,
  // in durable mode, a power cut at any instant before Commit returns put
  // the file back byte for byte as it was at Begin, its length included;
  // once Commit returned, all of it is there. A call that fails inside the
  // transaction undoes its own writes only and the transaction stays open
  // (should even that be impossible, as after a device failure in the middle
  // of a shift, the whole transaction is rolled back and every change fails
  // with code 8 until Rollback or Commit ends it). CerrarReg and the
  // destructor roll back a transaction still open. Each byte is saved to the
  // journal at most once per transaction, and a durable Commit costs the same
  // few syncs whatever the transaction holds. From its first insertion or
  // deletion short of the end, a transaction keeps the file's index in
  // memory, so later positional changes, reads and overwrites cost the same
  // whatever the file's size; Commit writes each changed entry once (a sort,
  // a compaction or an append first writes it back). It is kept while 8
  // bytes an entry fit min(256 MiB, the sort's budget): with SetSortMemory
  // unset, an index of up to 1 MiB so counted without asking the system, a
  // larger one as the sort asks it; SetSortMemory(0) keeps transactions on
  // the file. Codes: 5 no file in use; 7 a Commit that found no memory to
  // write the index back (the transaction is rolled back); 8 a
  // Begin while one is open, a Commit or Rollback with none (nothing
  // changes), or a transfer that failed (Commit: the transaction is rolled
  // back; Rollback: it is owed, and nothing is read or written until it is
  // made). Commit and Rollback end the transaction whatever they return.
  int Begin();
  int Commit();
  int Rollback();

  // Fills one record of SizeReg bytes at `record`; false fails the append.
  using RecordSource = std::function<bool(void* record)>;
  // Appends `count` records after the last one as one operation: all of them
  // or, on any failure, none (the file byte for byte as before, its length
  // included, also when the disk fills or the process dies). `next` is asked
  // for the records in order, one at a time, so memory stays bounded. The
  // first records take the free slots, most recently freed first (as InsReg
  // at the end would), the rest new slots; the current record becomes the
  // last one appended. Codes: 5 no file in use; 4 a negative count, a count
  // the file cannot hold, or a damaged free entry; 7 no record buffer; 8 a
  // transfer failed, no journal could be had, or `next` returned false.
  // A count of 0 succeeds and touches nothing.
  int AppendRegs(int32_t count, const RecordSource& next);

 private:
  friend class tolvex::Database;  // its size checks fail as the calls do

  // A comparison of either kind, as a function and the object it calls, so
  // that one sort routine serves function pointers and callables alike.
  struct Comparison {
    template <class F>
    static Comparison Of(F& f) {
      using Result = std::invoke_result_t<F&, const void*, const void*>;
      static_assert(!std::is_same_v<std::remove_cv_t<Result>, bool>,
                    "a Tolvex sort comparison returns an int (negative, 0, positive), not bool");
      static_assert(std::is_convertible_v<Result, int>,
                    "a Tolvex sort comparison returns an int (negative, 0, positive)");
      if constexpr (std::is_constructible_v<bool, F&>) {
        if (!static_cast<bool>(f)) return {nullptr, nullptr};  // refused by the sort
      }
      return {[](void* callable, const void* a, const void* b) -> int {
                return static_cast<int>((*static_cast<F*>(callable))(a, b));
              },
              const_cast<void*>(static_cast<const void*>(std::addressof(f)))};
    }
    int operator()(const void* a, const void* b) const { return call(target, a, b); }
    int (*call)(void* callable, const void* a, const void* b);
    void* target;
  };
  int SortAll(const Comparison& fcmp);
  int SortRange(const Comparison& fcmp, int32_t izquierda, int32_t derecha);
  // Reading's short path on a mapped file, into a buffer of the engine's own
  // (api/read_short.h).
  int ReadShort(unsigned char* buf, int32_t pos);

  // Sets lError and cError for `code`, keeps errno as the system error behind
  // a code 1 or 8, writes the English text, and returns 1, the failure status.
  int Fail(int code);
  // Runs the caller's callback `f` (a record source, a comparison): while it
  // runs, a call back into this object is refused with code 8, since the
  // operation that called out is half-done.
  template <class F, class... Args>
  auto CallOut(F& f, Args... args) {
    struct Scope {
      bool& on;
      ~Scope() { on = false; }
    } scope{in_callback_};
    in_callback_ = true;
    return f(args...);
  }
  // A public call begins: its name goes into the English text of a failure,
  // and errno is cleared so that only this call's system error is kept.
  void Enter(const char* call) {
    call_ = call;
    errno = 0;
  }
  // A call made through other public calls (a sort reads through LeeReg)
  // gives a failure its own name again; returns `status`.
  int ReportAs(const char* call, int status) {
    if (status != 0) {
      call_ = call;
      DescribeFailure();
    }
    return status;
  }
  // Writes the English text of the failure in lError and system_error_.
  void DescribeFailure();
  // A change asked of a file opened read-only: code 8, system error EBADF.
  int RefuseReadOnly();
  // A null record buffer or result pointer: after the object's own checks
  // (8 inside a callback, 5 with no file in use) it is code 4, a bad
  // argument, as AppendRegs reports a null source; nothing is changed.
  int RefuseNull();
  // The checks and the entry lookup that reading and overwriting share: on
  // success the record's slot, and NRegActual is `pos`.
  int LocateReg(int32_t pos, int32_t* slot);
  // Lets go of the file, its journal and its folder, in that order.
  void Release();
  // What the scopes of the engine (an operation, a transaction's end) read
  // and change of this object (ops/engine_state.h).
  tolvex::EngineState State();

  std::unique_ptr<tolvex::SlotFile> file_;  // the data file while one is in use
  tolvex::Header TolvexHeader;
  int32_t NRegActual;
  bool in_use_ = false;
  bool ever_opened_ = false;   // a file was in use at some time
  bool durable_ = false;       // see SetDurable
  bool in_callback_ = false;   // see CallOut
  bool read_only_ = false;     // opened with OpenMode::kReadOnly
  int system_error_ = 0;       // see SystemError
  const char* call_ = "";      // the public call under way
  char error_text_[192] = {};  // see ErrorText
  tolvex::FileSystem* fs_;
  std::unique_ptr<tolvex::Folder> folder_;    // holds the data file and its journal
  std::unique_ptr<tolvex::Journal> journal_;  // beside the file in use
  // The transaction, kept from one to the next; it is open while tx_open_.
  std::unique_ptr<tolvex::Transaction> tx_;
  bool tx_open_ = false;
  int64_t sort_memory_ = -1;  // see SetSortMemory
};
