// One data file opened from Python: the engine object, the layout its
// records are read with, and the lock that keeps the engine to one thread at
// a time while the GIL is released around its long work.
//
// Every method waits for the lock with the GIL released (so a thread holding
// the lock can always get the GIL back) and lets go of the GIL while the
// engine reads, sorts, compacts or appends; the values cross into Python only
// after that. A Python call made from inside the engine's own work (a sort's
// key) that reaches the same table is refused by the engine with code 8.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "record_values.h"
#include "tolvex/tolvex.h"

namespace tolvex_python {

namespace py = pybind11;

struct OpenRequest {
  std::string path;
  std::optional<std::string> layout;  // none: saved beside the file, dummy, or raw bytes
  tolvex_cli::LayoutOptions layout_options;
  std::string mode = "r";  // "r", "r+" or "create"
  bool durable = false;
  // The creating program's header, for a file that "create" makes.
  std::string program;
  int program_ver_hi = 0;
  int program_ver_low = 0;
  std::string other;
};

class Table {
 public:
  explicit Table(const OpenRequest& request);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  void Close();
  bool closed() const { return !db_ || !db_->InUse(); }
  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }
  const tolvex_cli::Layout& layout() const { return layout_; }
  int32_t size();
  bool in_transaction() const { return in_transaction_; }
  py::tuple header();
  void Alias(const std::string& name, int index) { encoder_.Alias(name, index); }

  // Records start, start + step, ... below stop (step > 0), or above stop
  // (step < 0), as tuples.
  py::list Read(int64_t start, int64_t stop, int64_t step);
  // Records start .. start + n - 1 into a buffer of n whole records (a
  // numpy structured array's memory), with the GIL released.
  void ReadInto(py::buffer buffer, int64_t start, const py::object& progress);

  void Replace(int64_t pos, py::handle values);  // every field
  void Update(int64_t pos, py::handle fields);   // the fields of a dict
  void Insert(int64_t pos, py::handle values, bool after);
  void Append(py::handle values);
  // All of `rows` as one engine operation: every one or none.
  void Extend(py::handle rows, const py::object& progress);
  // Whole records as they are, out of a buffer like ReadInto's.
  void ExtendBytes(py::buffer buffer, const py::object& progress);
  void Delete(int64_t pos);
  // Positions start .. stop - 1, last first.
  void DeleteRange(int64_t start, int64_t stop);
  void Compact();
  // (column index, descending) pairs, compared in C++ without the GIL.
  void SortFields(const std::vector<std::pair<int, bool>>& keys, const py::object& progress);
  // cmp(a, b) -> int on two tuples, called with the GIL held.
  void SortCompare(const py::object& cmp);

  void Begin();
  void Commit();
  void Rollback();

 private:
  // The lock, taken without letting go of the GIL when it is free.
  std::unique_lock<std::recursive_mutex> Hold();
  // Runs f holding the lock, the GIL released.
  template <class F>
  auto Locked(F&& f);
  Tolvex& Engine();
  int32_t Position(int64_t pos);
  void CheckWritable();
  // A sort that may stop part-way runs in a transaction of its own, so a
  // failure puts the order back; inside the user's, it is theirs to end.
  template <class Run>
  void Sort(Run&& run);
  // `count` records of bytes at `bytes` in one AppendRegs.
  void AppendAll(const uint8_t* bytes, size_t count, const py::object& progress);

  std::string path_;
  tolvex_cli::Layout layout_;
  RecordEncoder encoder_;
  std::unique_ptr<Tolvex> db_;
  std::recursive_mutex mutex_;
  bool read_only_ = false;
  bool in_transaction_ = false;
};

}  // namespace tolvex_python
