/*
 * Opens a data file for Python and carries each table operation to the engine. Values are encoded
 * into raw record bytes on the way in and decoded into tuples on the way out, so the engine sees
 * only bytes. Most operations first call Engine(), which refuses a closed table, then run the
 * engine call inside Locked and hand its status to Check. Python callbacks made during long work
 * must take the GIL back; an exception from one is kept in a local named failed, stops or
 * neutralises the work, and is thrown again once the engine has returned. The sorts share the
 * in_transaction_ flag with Begin, Commit and Rollback.
 */
#include "table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "commands.h"
#include "cp850.h"
#include "dump_read.h"
#include "errors.h"
#include "format/format.h"
#include "inspect/entry_reader.h"
#include "layouts.h"
#include "order.h"
#include "record.h"

namespace tolvex_python {
namespace {

using tolvex_cli::Layout;

// Progress is told once per this many records (or comparisons).
constexpr int64_t kProgressStep = 1 << 16;

// PyErr_SetFromErrnoWithFilename builds the exception from errno, so errno has to be set
// immediately before it.
[[noreturn]] void ThrowOsError(PyObject* type, int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilename(type, path.c_str());
  throw py::error_already_set();
}

[[noreturn]] void Refuse(int code, const std::string& path, const std::string& why) {
  throw EngineFailure(code, path + ": " + why, false);
}

// The header of an existing file, or false when it holds none that can be read.
bool StoredHeader(const std::string& path, Header* h) {
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<tolvex::File> file;
  if (tolvex_cli::OpenForReading(path, {in, out, err}, &file) != tolvex_cli::kExitOk) return false;
  return tolvex::ReadFileHeader(*file, h);
}

// A new file must come with a layout. An existing one may do without if its header gives a usable
// record size; with neither, the file is refused. When a layout is named but the header is
// unusable, LayoutForFile gets null and decides without it.
Layout ChooseLayout(const OpenRequest& r, bool exists) {
  if (!r.layout && !exists) throw py::value_error(r.path + ": a new file needs a layout");
  Header h{};
  const bool have_header = exists && StoredHeader(r.path, &h) &&
                           (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) == 0;
  if (exists && !have_header && !r.layout) {
    Refuse(kTolvexIncompatible, r.path,
           "no header with a record size: damaged, or no data file of this format");
  }
  return LayoutForFile(r.path, r.layout, r.layout_options, have_header ? &h : nullptr);
}

YourHeader ProgramHeader(const OpenRequest& r, const Layout& layout) {
  if (r.program.empty() && layout.Declaration() == tolvex_cli::DummyLayout().Declaration()) {
    return DummyProgramHeader();
  }
  // Zeroed first, so a name or other shorter than its field is padded with NULs by the copies
  // below.
  YourHeader h{};
  const std::string name = cp850::FromUtf8(r.program);
  if (name.size() > sizeof h.ProgName) {
    throw py::value_error("program " + r.program + " is " + std::to_string(name.size()) +
                          " bytes in code page 850; at most 15 fit");
  }
  if (r.other.size() > sizeof h.Other) {
    throw py::value_error("other is " + std::to_string(r.other.size()) + " bytes; at most 200 fit");
  }
  // Each version half is stored as an int8_t; without this check the casts below would turn 200
  // into -56.
  for (const int v : {r.program_ver_hi, r.program_ver_low}) {
    if (v < -128 || v > 127) {
      throw py::value_error("program_version " + std::to_string(v) +
                            " is out of range (-128 to 127)");
    }
  }
  std::memcpy(h.ProgName, name.data(), name.size());
  h.VerHi = static_cast<int8_t>(r.program_ver_hi);
  h.VerLow = static_cast<int8_t>(r.program_ver_low);
  std::memcpy(h.Other, r.other.data(), r.other.size());
  return h;
}

}  // namespace

// Unlike Locked, this returns with both the lock and the GIL held. Taking the GIL back while
// owning the lock cannot deadlock, because threads that wait for the lock do so without the GIL.
std::unique_lock<std::recursive_mutex> Table::Hold() {
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    py::gil_scoped_release nogil;  // the holder may need the GIL to finish
    lock.lock();
  }
  return lock;
}

template <class F>
auto Table::Locked(F&& f) {
  // Declared before the lock, so it is destroyed after it: the mutex is already free when this
  // thread waits for the GIL again. The mutex is recursive, so a callback on this thread may enter
  // Locked a second time. f runs without the GIL and must acquire it before touching Python
  // objects.
  py::gil_scoped_release nogil;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return f();
}

// The members are initialised in the order they are declared, and that order matters: the mode and
// the file's existence are checked while layout_ is built, before there is an engine, and encoder_
// keeps a reference to layout_. MyHeader is filled in before AbrirReg makes the file.
Table::Table(const OpenRequest& r)
    : path_(r.path),
      layout_([&] {
        if (r.mode != "r" && r.mode != "r+" && r.mode != "create") {
          throw py::value_error("mode is \"r\", \"r+\" or \"create\", not \"" + r.mode + "\"");
        }
        struct stat st;
        const bool exists = ::stat(r.path.c_str(), &st) == 0;
        if (r.mode == "create" && exists) ThrowOsError(PyExc_FileExistsError, EEXIST, r.path);
        if (r.mode != "create" && !exists && errno == ENOENT) {
          ThrowOsError(PyExc_FileNotFoundError, ENOENT, r.path);
        }
        return ChooseLayout(r, exists);
      }()),
      encoder_(layout_),
      db_(std::make_unique<Tolvex>()),
      read_only_(r.mode == "r") {
  if (r.mode == "create") db_->MyHeader = ProgramHeader(r, layout_);
  db_->SetDurable(r.durable);
  const tolvex::OpenMode mode = r.mode == "r"    ? tolvex::OpenMode::kReadOnly
                                : r.mode == "r+" ? tolvex::OpenMode::kExisting
                                                 : tolvex::OpenMode::kCreate;
  const int status = Locked([&] { return db_->AbrirReg(path_.c_str(), layout_.size, mode); });
  Check(status, *db_, path_);
}

Table::~Table() = default;

// Closing a closed table does nothing and succeeds. The engine object itself stays, so Check can
// still be given it.
void Table::Close() {
  const int status = Locked([&] { return db_ && db_->InUse() ? db_->Close() : 0; });
  in_transaction_ = false;
  Check(status, *db_, path_);
}

Tolvex& Table::Engine() {
  if (closed()) Refuse(kTolvexNotInUse, path_, "the table is closed");
  return *db_;
}

int32_t Table::size() { return Engine().Registros(); }

// Guards the narrowing to the engine's 32-bit positions: -1 or 2147483648 is refused here. Whether
// a record exists at the position is not looked at.
int32_t Table::Position(int64_t pos) {
  if (pos < 0 || pos > INT32_MAX) {
    Refuse(kTolvexBadPosition, path_, "no record at position " + std::to_string(pos));
  }
  return static_cast<int32_t>(pos);
}

py::tuple Table::header() {
  const YourHeader& h = Engine().StoredHeader();
  // A name that fills its field has no NUL, so the length then falls back to the field's full
  // size.
  const char* end = static_cast<const char*>(std::memchr(h.ProgName, 0, sizeof h.ProgName));
  const size_t n = end ? static_cast<size_t>(end - h.ProgName) : sizeof h.ProgName;
  return py::make_tuple(
      DecodeText(reinterpret_cast<const uint8_t*>(h.ProgName), static_cast<int32_t>(n)),
      py::make_tuple(h.VerHi, h.VerLow), py::bytes(h.Other, sizeof h.Other));
}

py::list Table::Read(int64_t start, int64_t stop, int64_t step) {
  Tolvex& db = Engine();
  std::vector<int32_t> positions;
  // All positions are worked out and checked before anything is read. Start 5, stop -1, step -2
  // gives 5, 3, 1.
  for (int64_t p = start; step > 0 ? p < stop : p > stop; p += step)
    positions.push_back(Position(p));
  const auto size = static_cast<size_t>(layout_.size);
  std::vector<uint8_t> bytes(positions.size() * size);
  const int status = Locked([&] {
    for (size_t i = 0; i < positions.size(); ++i) {
      if (db.LeeReg(bytes.data() + i * size, positions[i]) != 0) return 1;
    }
    return 0;
  });
  Check(status, db, path_);
  py::list out(positions.size());
  for (size_t i = 0; i < positions.size(); ++i)
    out[i] = DecodeRecord(layout_, bytes.data() + i * size);
  return out;
}

void Table::ReadInto(py::buffer buffer, int64_t start, const py::object& progress) {
  Tolvex& db = Engine();
  const py::buffer_info info = buffer.request(true);
  const auto size = static_cast<int64_t>(layout_.size);
  // Records are written back to back from info.ptr, so the stride must equal the record size. A
  // numpy slice such as a[::2] has twice that stride and is refused.
  if (info.ndim != 1 || info.itemsize != size || info.strides[0] != size) {
    throw py::value_error("the buffer is not one contiguous run of whole records");
  }
  auto* out = static_cast<uint8_t*>(info.ptr);
  const int64_t n = info.shape[0];
  // Called for its check alone: with the end in range, start + i cannot overflow the int32_t cast
  // in the loop below.
  Position(start + n);
  std::optional<py::error_already_set> failed;
  // Called with the GIL released; false stops the reading.
  const auto step = [&](int64_t done) {
    if (progress.is_none() || done % kProgressStep != 0) return true;
    py::gil_scoped_acquire gil;
    try {
      progress(done, n);
    } catch (py::error_already_set& e) {
      failed = std::move(e);
    }
    return !failed;
  };
  std::string error;
  // Reading the file in one go is tried only for a read-only table whose whole contents are
  // wanted. kNotAsOpened sends every other case to the record-by-record loop.
  const DumpRead whole = Locked([&] {
    if (!read_only_ || start != 0 || n != db.Registros()) return DumpRead::kNotAsOpened;
    return ReadAsDumped(path_, layout_.size, n, out, step, &error);
  });
  // Comes before the results are judged, so the caller sees the callback's own exception rather
  // than a consequence of stopping.
  if (failed) throw std::move(*failed);
  if (whole == DumpRead::kFailed) Refuse(kTolvexIoError, path_, error);
  if (whole == DumpRead::kNotAsOpened) {
    const int status = Locked([&] {
      for (int64_t i = 0; i < n; ++i) {
        if (db.LeeReg(out + i * size, static_cast<int32_t>(start + i)) != 0) return 1;
        if (!step(i + 1)) return 0;
      }
      return 0;
    });
    if (failed) throw std::move(*failed);
    Check(status, db, path_);
  }
  if (!progress.is_none()) progress(n, n);
}

void Table::Replace(int64_t pos, py::handle values) {
  Tolvex& db = Engine();
  std::vector<uint8_t> rec(static_cast<size_t>(layout_.size));
  // Encoding happens before the lock is taken, so a refused value never reaches the engine. rec
  // starts as zeros, which is what fields left out of a dict keep.
  encoder_.Record(values, rec.data());
  Check(Locked([&] { return db.EscribeReg(rec.data(), Position(pos)); }), db, path_);
}

void Table::Update(int64_t pos, py::handle fields) {
  Tolvex& db = Engine();
  std::vector<uint8_t> rec(static_cast<size_t>(layout_.size));
  // Read, change and write under one hold of the lock, so no other thread's
  // change comes between them.
  Check(Locked([&] {
          if (db.LeeReg(rec.data(), Position(pos)) != 0) return 1;
          {
            // The GIL is taken while the lock is held, which works because waiting threads have
            // let go of the GIL. If Record throws, EscribeReg is not reached and the stored record
            // stays as it was.
            py::gil_scoped_acquire gil;
            encoder_.Record(fields, rec.data());
          }
          return db.EscribeReg(rec.data(), Position(pos));
        }),
        db, path_);
}

void Table::Insert(int64_t pos, py::handle values, bool after) {
  Tolvex& db = Engine();
  std::vector<uint8_t> rec(static_cast<size_t>(layout_.size));
  encoder_.Record(values, rec.data());
  Check(Locked([&] { return db.InsReg(rec.data(), Position(pos), after ? 1 : 0); }), db, path_);
}

void Table::Append(py::handle values) {
  Tolvex& db = Engine();
  std::vector<uint8_t> rec(static_cast<size_t>(layout_.size));
  encoder_.Record(values, rec.data());
  // The count is read under the same hold as the insertion, so another thread cannot add a record
  // between the two.
  Check(Locked([&] { return db.InsReg(rec.data(), db.Registros(), 1); }), db, path_);
}

void Table::Extend(py::handle rows, const py::object& progress) {
  Engine();
  const auto size = static_cast<size_t>(layout_.size);
  std::vector<uint8_t> bytes;
  size_t count = 0;
  // Every row is encoded before AppendAll runs, so one bad row means nothing is appended. resize
  // may move the buffer, hence the address is worked out afresh for each row.
  for (py::handle row : py::iter(rows)) {
    bytes.resize((count + 1) * size);
    encoder_.Record(row, bytes.data() + count * size);
    ++count;
  }
  AppendAll(bytes.data(), count, progress);
}

void Table::ExtendBytes(py::buffer buffer, const py::object& progress) {
  Engine();
  const py::buffer_info info = buffer.request();
  if (info.ndim != 1 || info.itemsize != layout_.size || info.strides[0] != info.itemsize) {
    throw py::value_error("the buffer is not one contiguous run of whole records");
  }
  AppendAll(static_cast<const uint8_t*>(info.ptr), static_cast<size_t>(info.shape[0]), progress);
}

void Table::AppendAll(const uint8_t* bytes, size_t count, const py::object& progress) {
  Tolvex& db = Engine();
  if (count > static_cast<size_t>(INT32_MAX))
    throw py::value_error("too many records for one file");
  const auto size = static_cast<size_t>(layout_.size);
  std::optional<py::error_already_set> failed;
  size_t next = 0;
  const int status = Locked([&] {
    // The engine calls this once for each record it wants filled, and next tracks which source
    // record is due. Returning false makes the append fail.
    return db.AppendRegs(static_cast<int32_t>(count), [&](void* record) {
      std::memcpy(record, bytes + next * size, size);
      ++next;
      if (!progress.is_none() && next % kProgressStep == 0) {
        py::gil_scoped_acquire gil;
        try {
          progress(next, count);
        } catch (py::error_already_set& e) {
          failed = std::move(e);  // the append then fails whole
          return false;
        }
      }
      return true;
    });
  });
  if (failed) throw std::move(*failed);
  Check(status, db, path_);
  if (!progress.is_none()) progress(count, count);
}

void Table::Delete(int64_t pos) {
  Tolvex& db = Engine();
  Check(Locked([&] { return db.DelReg(Position(pos)); }), db, path_);
}

void Table::DeleteRange(int64_t start, int64_t stop) {
  Tolvex& db = Engine();
  Check(Locked([&] {
          // Goes downwards so that a deletion cannot shift a position still to be deleted: start
          // 2, stop 5 removes 4, 3, then 2. An empty range does nothing.
          for (int64_t p = stop - 1; p >= start; --p) {
            if (db.DelReg(Position(p)) != 0) return 1;
          }
          return 0;
        }),
        db, path_);
}

void Table::Compact() {
  Tolvex& db = Engine();
  Check(Locked([&] { return db.ShortReg(); }), db, path_);
}

// The caller must already hold the lock, as SortFields does through Locked and SortCompare through
// Hold. Begin, Commit and Rollback are called on the engine directly, so in_transaction_ goes on
// meaning the user's transaction only. run reports failure by its status or by filling failed.
template <class Run>
void Table::Sort(Run&& run) {
  Tolvex& db = Engine();
  if (db.Registros() < 2) return;  // already in order; the engine calls it a bad position
  const bool own = !in_transaction_;
  if (own) Check(db.Begin(), db, path_);
  std::optional<py::error_already_set> failed;
  const int status = run(db, failed);
  if (failed || status != 0) {
    if (own) db.Rollback();
    if (failed) throw std::move(*failed);
    ThrowFailure(db, path_);
  }
  if (own) Check(db.Commit(), db, path_);
}

void Table::SortFields(const std::vector<std::pair<int, bool>>& fields,
                       const py::object& progress) {
  std::vector<SortKey> keys;
  for (const auto& [index, descending] : fields) {
    if (index < 0 || static_cast<size_t>(index) >= layout_.columns.size()) {
      throw py::index_error("no field " + std::to_string(index));
    }
    keys.push_back({layout_.columns[static_cast<size_t>(index)], descending});
  }
  Locked([&] {
    Sort([&](Tolvex& db, std::optional<py::error_already_set>& failed) {
      const double n = db.Registros();
      // An estimate of the comparisons, for progress only: 1000 records give 1000 * 10 = 10000.
      // The real number may be higher, so done is capped at total when told. Sort has already
      // returned for fewer than two records, so the logarithm is at least 1.
      const auto total = static_cast<int64_t>(n * std::ceil(std::log2(n)));
      int64_t done = 0;
      auto tell = [&](int64_t d) {
        py::gil_scoped_acquire gil;
        try {
          progress(d, total);
        } catch (py::error_already_set& e) {
          failed = std::move(e);
        }
      };
      const int status = db.SortReg([&](const void* a, const void* b) {
        if (failed) return 0;  // the sort is rolled back; it only has to end
        if (!progress.is_none() && ++done % kProgressStep == 0) tell(std::min(done, total));
        return CompareRecords(keys, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
      });
      if (status == 0 && !failed && !progress.is_none()) tell(total);
      return status;
    });
    return 0;
  });
}

void Table::SortCompare(const py::object& cmp) {
  // Every comparison calls Python, so the GIL is held throughout.
  const auto lock = Hold();
  Sort([&](Tolvex& db, std::optional<py::error_already_set>& failed) {
    return db.SortReg([&](const void* a, const void* b) -> int {
      if (failed) return 0;
      try {
        const py::object r = cmp(DecodeRecord(layout_, static_cast<const uint8_t*>(a)),
                                 DecodeRecord(layout_, static_cast<const uint8_t*>(b)));
        const long v = r.cast<long>();
        // Reduced to its sign because the comparator returns int: where long has 64 bits,
        // 4294967296 would narrow to 0 and count as equal.
        return v < 0 ? -1 : (v > 0 ? 1 : 0);
      } catch (py::error_already_set& e) {
        failed = std::move(e);
      } catch (const py::cast_error&) {
        PyErr_SetString(PyExc_TypeError, "a sort's comparison returns an int");
        // The default constructor of error_already_set takes over the Python error just set, so it
        // travels like an exception raised by cmp.
        failed.emplace();
      }
      return 0;
    });
  });
}

void Table::Begin() {
  Tolvex& db = Engine();
  Check(Locked([&] { return db.Begin(); }), db, path_);
  // Set only once Check has passed, so a failed Begin leaves later sorts opening their own
  // transaction.
  in_transaction_ = true;
}

void Table::Commit() {
  Tolvex& db = Engine();
  const int status = Locked([&] { return db.Commit(); });
  // Cleared before Check can throw, so the flag is down whatever the status. Rollback does the
  // same.
  in_transaction_ = false;
  Check(status, db, path_);
}

void Table::Rollback() {
  Tolvex& db = Engine();
  const int status = Locked([&] { return db.Rollback(); });
  in_transaction_ = false;
  Check(status, db, path_);
}

}  // namespace tolvex_python
