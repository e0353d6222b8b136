// The record stores the comparison runs, each behind the same small set of
// calls, so that one harness times every workload on each of them alike:
// the engine, and its two floors: the same layout and algorithms on the
// file mapped and worked on in place (what the engine is held against), and
// on a buffer in memory (what the file itself costs). The peers live beside
// this file (bdb_store.h, sqlite_store.h).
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
//   Reserve(n)                           room for n records (the in-memory floor only)
//   Length(path)                         after Close: the bytes the store
//                                        keeps (its files, the floor's image)
//   Append, Read, Write, InsertFront, DeleteFront, Compact, SortByName, Count
//   Insert(pos, rec), Delete(pos)        at any position (the engine and the
//                                        peers only)
//   Begin(), Commit()                    one transaction around the calls
//                                        between them (a store without
//                                        transactions does nothing)
// Every call throws std::runtime_error on a failure, so that no figure is
// ever reported for work that did not happen. Positions count from 0.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

  // Before Open: every change returns only once it is on the disk.
  void SetDurable(bool on) { durable_ = on; }
  void Open(const std::string& path, int64_t) {
    db_ = std::make_unique<Tolvex>();
    db_->MyHeader = DummyProgramHeader();
    db_->SetDurable(durable_);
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
  void InsertFront(const uint8_t* rec) { Insert(0, rec); }
  void DeleteFront() { Delete(0); }
  void Insert(int32_t pos, const uint8_t* rec) {
    if (db_->InsReg(rec, pos, 0) != 0) Fail("insert");
  }
  void Delete(int32_t pos) {
    if (db_->DelReg(pos) != 0) Fail("delete");
  }
  void Compact() {
    if (db_->ShortReg() != 0) Fail("compact");
  }
  void SortByName() {
    if (db_->SortReg(NameCompare) != 0) Fail("sort");
  }
  void SetSortMemory(int64_t bytes) { db_->SetSortMemory(bytes); }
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
  bool durable_ = false;
};

// What both floors share: the engine's base files, and the engine's own
// steps on an image of its file (Image: a Layout in memory, or the file
// mapped), which the floor points image_ at when it opens.
template <class Image>
class FloorSteps {
 public:
  static constexpr double kCompactSlack = 0.0;

  static void MakeBase(const Records& recs, const std::string& path) {
    EngineStore::MakeBase(recs, path);
  }
  static void MakeHalfBase(const Records& recs, const std::vector<int32_t>& deleted,
                           const std::string& path) {
    EngineStore::MakeHalfBase(recs, deleted, path);
  }

  // Untimed: appending into an image already long enough (growing it would
  // measure the allocator or the file system, not the layout).
  void Reserve(int64_t n) {
    const auto length = static_cast<size_t>(tolvex::FileLength(Count() + n, kSize));
    if (image_->size() < length) image_->resize(length);
  }
  void Append(const uint8_t* rec) { MemAppend(*image_, rec); }
  void Read(int32_t pos, uint8_t* out) { MemRead(*image_, pos, out); }
  void Write(int32_t pos, const uint8_t* rec) { MemWrite(*image_, pos, rec); }
  void InsertFront(const uint8_t* rec) { MemInsertFront(*image_, rec); }
  void DeleteFront() { MemDeleteFront(*image_); }
  void Compact() { MemCompact(*image_); }
  void SortByName() {
    const auto n = static_cast<int32_t>(Count());
    if (n > 1) MemSorter<Image>{*image_, NameCompare, {}, {}}.Step(0, n - 1);
  }
  int64_t Count() const { return bench::Count(*image_, tolvex::kOffNRegistros); }
  void Begin() {}
  void Commit() {}

 protected:
  Image* image_ = nullptr;
};

// The in-memory floor: the engine's file read into memory (untimed, so every
// page is warm) and worked on there with the engine's own steps, its close
// doing nothing; the difference is the cost of the file.
class FloorStore : public FloorSteps<Layout> {
 public:
  static constexpr const char* kName = "floor";
  static constexpr const char* kLabel = "in-memory floor";

  void Open(const std::string& path, int64_t) {
    image_ = &layout_;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      layout_ = MakeLayout({}, 0, false, 0);
      return;
    }
    const auto length = static_cast<size_t>(std::filesystem::file_size(path));
    // Room for the front insertions, so none of them measures a reallocation.
    layout_.reserve(length + 4096 * tolvex::SlotSize(kSize));
    layout_.resize(length);
    if (!in.read(reinterpret_cast<char*>(layout_.data()), static_cast<std::streamsize>(length))) {
      throw std::runtime_error("floor: cannot read " + path);
    }
  }
  // Nothing to flush or sync: the floor is the work alone, so its close
  // (timed like every store's) only notes the length; the memory goes with
  // the object.
  void Close() { length_ = static_cast<int64_t>(layout_.size()); }
  int64_t Length(const std::string&) const { return length_; }

 private:
  Layout layout_;
  int64_t length_ = 0;  // of the image at its close
};

// The engine's file as a mapping shared with it, for the floor below: the
// bytes worked on in place, as a Layout's are. The file grows as the engine's
// does (zeros written, a large step at a time, the mapping moved when it no
// longer holds them) and is cut to size() at Close, after which the close
// syncs it.
class MappedImage {
 public:
  // Opens the file at `path`, created with a fresh header when missing, and
  // maps it as the engine does (the whole file advised for reading ahead).
  explicit MappedImage(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ < 0) throw std::runtime_error("mapped floor: cannot open " + path);
    length_ = FileBytes(path);
    if (length_ == 0) {
      const Layout fresh = MakeLayout({}, 0, false, 0);
      if (::pwrite(fd_, fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size()))
        throw std::runtime_error("mapped floor: cannot write " + path);
      length_ = static_cast<int64_t>(fresh.size());
    }
    size_ = static_cast<size_t>(length_);
    Map(std::max<int64_t>(length_ * 2, int64_t{1} << 20));
    ::madvise(map_, static_cast<size_t>(length_), MADV_WILLNEED);
  }
  ~MappedImage() {
    if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(capacity_));
    if (fd_ >= 0) ::close(fd_);
  }
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

  uint8_t* data() { return map_; }
  const uint8_t* data() const { return map_; }
  size_t size() const { return size_; }
  void resize(size_t n) {
    const auto want = static_cast<int64_t>(n);
    if (want > length_) Grow(std::max(want, length_ + std::max(int64_t{1} << 20, length_ / 8)));
    size_ = n;
  }
  // Cuts the file to size() and syncs it; the mapping goes.
  void Close() {
    if (static_cast<int64_t>(size_) != length_ && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0)
      throw std::runtime_error("mapped floor: cannot cut the file");
    if (::fdatasync(fd_) != 0) throw std::runtime_error("mapped floor: cannot sync");
    ::munmap(map_, static_cast<size_t>(capacity_));
    map_ = nullptr;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void Map(int64_t capacity) {
    void* p = map_ == nullptr ? ::mmap(nullptr, static_cast<size_t>(capacity),
                                       PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                              : ::mremap(map_, static_cast<size_t>(capacity_),
                                         static_cast<size_t>(capacity), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::runtime_error("mapped floor: cannot map");
    map_ = static_cast<uint8_t*>(p);
    capacity_ = capacity;
  }
  void Grow(int64_t to) {
    static const uint8_t zeros[int64_t{1} << 20] = {};
    for (int64_t at = length_; at < to;) {
      const auto k = static_cast<size_t>(std::min<int64_t>(to - at, sizeof zeros));
      if (::pwrite(fd_, zeros, k, at) != static_cast<ssize_t>(k))
        throw std::runtime_error("mapped floor: cannot grow the file");
      at += static_cast<int64_t>(k);
    }
    length_ = to;
    if (length_ > capacity_) Map(length_ * 2);
  }

  int fd_;
  uint8_t* map_ = nullptr;
  int64_t capacity_ = 0;  // of the mapping
  int64_t length_ = 0;    // of the file
  size_t size_ = 0;       // of the image: the file's bytes as the format sees them
};

// The mapped floor: the engine's file mapped as the engine maps it (the same
// fresh mapping, the same reading ahead at open, so the first touch of each
// page costs both alike) and worked on in place with the engine's own steps;
// its close cuts what was grown ahead and syncs the file, as the engine's
// does. The difference is the engine's own cost: its calls, checks, journal
// and copies. The engine's figures are held against this floor.
class MappedFloorStore : public FloorSteps<MappedImage> {
 public:
  static constexpr const char* kName = "mapped";
  static constexpr const char* kLabel = "mapped floor";

  void Open(const std::string& path, int64_t) {
    mapped_ = std::make_unique<MappedImage>(path);
    image_ = mapped_.get();
  }
  // No room before the timer: the file grows while the records are
  // appended, a large step at a time, as the engine's does.
  void Reserve(int64_t) {}
  void Append(const uint8_t* rec) {
    const auto length = static_cast<size_t>(tolvex::FileLength(Count() + 1, kSize));
    if (image_->size() < length) image_->resize(length);
    MemAppend(*image_, rec);
  }
  void Close() {
    mapped_->Close();
    mapped_.reset();
    image_ = nullptr;
  }
  static int64_t Length(const std::string& path) { return FileBytes(path); }

 private:
  std::unique_ptr<MappedImage> mapped_;
};

}  // namespace bench
