// The record stores the comparison runs, each behind the same small set of
// calls, so that one harness times every workload on each of them alike:
// the engine, and its floor (the same layout and algorithms on a buffer in
// memory). The peers live beside this file (bdb_store.h, sqlite_store.h).
//
// A store is a class with
//   static constexpr const char* kName   short name, for counters
//   static constexpr const char* kLabel  name for the table
//   static constexpr double kCompactSlack how much longer than a fresh file
//                                        of the same records a compaction
//                                        may leave the store's files
//   static void MakeBase(recs, path)     a file holding recs in logical order
//   static void MakeHalfBase(recs, deleted, path)
//                                        the same after deleting the records
//                                        at `deleted` (descending positions)
//   Open(path, records) / Close()        opening creates a missing file;
//                                        `records`, the most the workload
//                                        holds, sizes a cache (Berkeley DB)
//   Reserve(n)                           room for n records (the floor only)
//   Length(path)                         after Close: the bytes the store
//                                        keeps (its files, the floor's image)
//   Append, Read, Write, InsertFront, DeleteFront, Compact, SortByName, Count
//   Begin(), Commit()                    one transaction around the calls
//                                        between them (a store without
//                                        transactions does nothing)
// Every call throws std::runtime_error on a failure, so that no figure is
// ever reported for work that did not happen. Positions count from 0.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

// The seed of the slots of every engine file the comparison writes.
constexpr uint64_t kSlotSeed = 3;

// The records left after deleting the positions in `deleted` (descending).
inline Records Kept(const Records& recs, const std::vector<int32_t>& deleted) {
  std::vector<bool> gone(recs.size());
  for (int32_t p : deleted) gone[static_cast<size_t>(p)] = true;
  Records kept;
  kept.reserve(recs.size() - deleted.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    if (!gone[i]) kept.push_back(recs[i]);
  }
  return kept;
}

class EngineStore {
 public:
  static constexpr const char* kName = "engine";
  static constexpr const char* kLabel = "this engine";
  // A compacted file holds exactly its slots.
  static constexpr double kCompactSlack = 0.0;

  // The records lie in random slots, as after a long life of insertions and
  // deletions; the file is written in one go.
  static void MakeBase(const Records& recs, const std::string& path) {
    WriteLayout(path, MakeLayout(recs, static_cast<int32_t>(recs.size()), true, kSlotSeed));
  }
  // Deleting a random half leaves the live entries in order and the freed
  // entries naming random slots, which is what this layout holds.
  static void MakeHalfBase(const Records& recs, const std::vector<int32_t>& deleted,
                           const std::string& path) {
    WriteLayout(
        path, MakeLayout(Kept(recs, deleted), static_cast<int32_t>(recs.size()), true, kSlotSeed));
  }

  void Open(const std::string& path, int64_t) {
    db_ = std::make_unique<Tolvex>();
    db_->MyHeader = DummyProgramHeader();
    if (db_->AbrirReg(path.c_str(), kSize) != 0) Fail("open");
  }
  // The close syncs the file; a failed sync is a failure like any other.
  void Close() {
    db_->CerrarReg();
    if (db_->lError == 8) Fail("close");
    db_.reset();
  }
  void Reserve(int64_t) {}
  static int64_t Length(const std::string& path) { return FileBytes(path); }

  void Append(const uint8_t* rec) {
    if (db_->InsReg(rec, db_->Registros(), 1) != 0) Fail("append");
  }
  void Read(int32_t pos, uint8_t* out) {
    if (db_->LeeReg(out, pos) != 0) Fail("read");
  }
  void Write(int32_t pos, const uint8_t* rec) {
    if (db_->EscribeReg(rec, pos) != 0) Fail("overwrite");
  }
  void InsertFront(const uint8_t* rec) {
    if (db_->InsReg(rec, 0, 0) != 0) Fail("insert");
  }
  void DeleteFront() {
    if (db_->DelReg(0) != 0) Fail("delete");
  }
  void Compact() {
    if (db_->ShortReg() != 0) Fail("compact");
  }
  void SortByName() {
    if (db_->SortReg(NameCompare) != 0) Fail("sort");
  }
  int64_t Count() const { return db_->Registros(); }
  void Begin() {
    if (db_->Begin() != 0) Fail("begin");
  }
  void Commit() {
    if (db_->Commit() != 0) Fail("commit");
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("engine ") + what + ": code " +
                             std::to_string(db_->lError));
  }
  std::unique_ptr<Tolvex> db_;
};

// The floor: the engine's file read into memory and worked on there with the
// engine's own steps, so the difference is the cost of the file.
class FloorStore {
 public:
  static constexpr const char* kName = "floor";
  static constexpr const char* kLabel = "in-memory floor";
  static constexpr double kCompactSlack = 0.0;

  static void MakeBase(const Records& recs, const std::string& path) {
    EngineStore::MakeBase(recs, path);
  }
  static void MakeHalfBase(const Records& recs, const std::vector<int32_t>& deleted,
                           const std::string& path) {
    EngineStore::MakeHalfBase(recs, deleted, path);
  }

  void Open(const std::string& path, int64_t) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      image_ = MakeLayout({}, 0, false, 0);
      return;
    }
    const auto length = static_cast<size_t>(std::filesystem::file_size(path));
    // Room for the front insertions, so none of them measures a reallocation.
    image_.reserve(length + 4096 * tolvex::SlotSize(kSize));
    image_.resize(length);
    if (!in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(length))) {
      throw std::runtime_error("floor: cannot read " + path);
    }
  }
  // Nothing to flush or sync: the floor is the work alone, so its close
  // (timed like every store's) only notes the length; the memory goes with
  // the object.
  void Close() { length_ = static_cast<int64_t>(image_.size()); }
  int64_t Length(const std::string&) const { return length_; }
  void Reserve(int64_t n) {
    const auto length = static_cast<size_t>(tolvex::FileLength(Count() + n, kSize));
    if (image_.size() < length) image_.resize(length);
  }

  void Append(const uint8_t* rec) { MemAppend(image_, rec); }
  void Read(int32_t pos, uint8_t* out) { MemRead(image_, pos, out); }
  void Write(int32_t pos, const uint8_t* rec) { MemWrite(image_, pos, rec); }
  void InsertFront(const uint8_t* rec) { MemInsertFront(image_, rec); }
  void DeleteFront() { MemDeleteFront(image_); }
  void Compact() { MemCompact(image_); }
  void SortByName() {
    const auto n = static_cast<int32_t>(Count());
    if (n > 1) MemSorter{image_, NameCompare, {}, {}}.Step(0, n - 1);
  }
  int64_t Count() const { return bench::Count(image_, tolvex::kOffNRegistros); }
  void Begin() {}
  void Commit() {}

 private:
  Layout image_;
  int64_t length_ = 0;  // of the image at its close
};

}  // namespace bench
