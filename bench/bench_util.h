// What the benchmarks share: the console program's 71-byte records, data
// files of that layout made in one write, and the same work done on an
// in-memory buffer of the layout, the floor each engine figure is held
// against. The in-memory versions follow the engine's algorithms step for
// step (same entry moves, record copies and comparisons), with plain memory
// copies where the engine goes through its file.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "../tests/support/file_image.h"
#include "../tests/support/scratch.h"
#include "format/format.h"
#include "record.h"
#include "tolvex/tolvex.h"

namespace bench {

constexpr int32_t kSize = sizeof(DummyStruct);
using Layout = std::vector<uint8_t>;
using Record = std::array<uint8_t, kSize>;  // the bytes of one DummyStruct
using Records = std::vector<Record>;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A scratch folder of its own, removed with everything in it afterwards; the
// one the tests and fuzz targets use.
using TempDir = tolvex_test::TempDir;

enum class Names { kRandom, kDescending };

// Record i of n: a name of ten random capitals, or one that falls as i rises;
// the other fields vary with i so that no two records are alike.
inline Record MakeRecord(int64_t i, int64_t n, Names names, std::mt19937_64& rng) {
  DummyStruct d{};
  if (names == Names::kDescending) {
    std::snprintf(d.nombre, sizeof d.nombre, "N%09d", static_cast<int>(n - i));
  } else {
    for (int c = 0; c < 10; ++c) d.nombre[c] = static_cast<char>('A' + rng() % 26);
  }
  std::snprintf(d.apellidos, sizeof d.apellidos, "Apellido%07lld Segundo",
                static_cast<long long>(i));
  d.DNI = static_cast<int32_t>(10'000'000 + i);
  d.Grupo = static_cast<int16_t>(i % 40);
  Record r;
  std::memcpy(r.data(), &d, kSize);
  return r;
}

inline Records MakeRecords(int64_t n, Names names, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Records recs(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) recs[static_cast<size_t>(i)] = MakeRecord(i, n, names, rng);
  return recs;
}

// The record the console program's sort orders by: its name, bounded by the
// record in case a name holds no NUL.
inline int NameCompare(const void* a, const void* b) {
  return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), kSize);
}

// A file image of dummy.fil's header and `slot_of[k]` as the slot entry k
// names, for k below slot_of.size(); entries below live.size() are live and
// hold live[k], the other slots hold `filler`.
inline Layout MakeLayout(const Records& live, const std::vector<int32_t>& slot_of,
                         const Record& filler) {
  const auto n = static_cast<int32_t>(live.size());
  std::vector<BTree> entries;
  entries.reserve(slot_of.size());
  for (size_t k = 0; k < slot_of.size(); ++k) {
    entries.push_back(static_cast<int32_t>(k) < n ? tolvex_test::Live(slot_of[k])
                                                  : tolvex_test::Free(slot_of[k]));
  }
  Layout b = tolvex_test::FileImage(kSize, n, entries, 0, DummyProgramHeader());
  for (size_t k = 0; k < slot_of.size(); ++k) {
    const Record& r = static_cast<int32_t>(k) < n ? live[k] : filler;
    tolvex_test::PutData(&b, kSize, slot_of[k], r.data());
  }
  return b;
}

// The same with `slots` slots: with `scatter` the live records lie in random
// slots and the free entries name the rest in random order, as after a long
// life of insertions and deletions; otherwise entry k names slot k.
inline Layout MakeLayout(const Records& live, int32_t slots, bool scatter, uint64_t seed) {
  std::vector<int32_t> slot_of(static_cast<size_t>(slots));
  std::iota(slot_of.begin(), slot_of.end(), 0);
  if (scatter) std::shuffle(slot_of.begin(), slot_of.end(), std::mt19937_64(seed));
  return MakeLayout(live, slot_of, Record{});
}

// The length of the file at `path`, 0 when there is none.
inline int64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

inline void WriteLayout(const std::string& path, const Layout& b) {
  std::filesystem::remove(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(b.data(), 1, b.size(), f) == b.size();
  if (f != nullptr && std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// A store's file and the files a store keeps beside it: the journal, the
// write-ahead log and its index, an environment's folder.
inline void RemoveStoreFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm", ".env"})
    std::filesystem::remove_all(path + suffix);
}

// `from` copied to `to` and synced, so that no timed close that syncs pays
// for the copy's pages.
inline void SyncedCopy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  const int fd = ::open(to.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("cannot sync " + to);
}

// The one `B` (made from a record count, holding it as `n`) of the N being
// measured; that of another N is dropped first, so that the scratch files
// never hold more than one N.
template <class B>
B& OneAtATime(int64_t n) {
  static std::unique_ptr<B> current;
  if (current == nullptr || current->n != n) {
    current.reset();
    current = std::make_unique<B>(n);
  }
  return *current;
}

// ---- The same work on memory ------------------------------------------------
// On any image of the file's bytes with data(), size() and resize(): a
// Layout in memory, or the file itself mapped (stores.h).

template <class Image>
BTree GetEntry(const Image& b, int64_t k) {
  return tolvex::DecodeEntry(b.data() + tolvex::EntryOffset(k, kSize));
}
template <class Image>
void PutEntry(Image& b, int64_t k, const BTree& e) {
  tolvex::EncodeEntry(e, b.data() + tolvex::EntryOffset(k, kSize));
}
template <class Image>
int32_t Count(const Image& b, int off) {
  return tolvex::GetInt32(b.data() + off);
}
template <class Image>
void SetCount(Image& b, int off, int32_t v) {
  tolvex::PutInt32(b.data() + off, v);
}

// Insertion at position 0 (side 0); the layout grows by one slot when no
// free entry is left (reserve room to keep the allocator out of it).
template <class Image>
void MemInsertFront(Image& b, const uint8_t* rec) {
  int32_t n = Count(b, tolvex::kOffNRegistros), t = Count(b, tolvex::kOffNRegTotal);
  BTree old{tolvex::kLiveCode, n};
  if (t > n) {
    old = GetEntry(b, n);
  } else {
    SetCount(b, tolvex::kOffNRegTotal, t + 1);
    b.resize(static_cast<size_t>(tolvex::FileLength(t + 1, kSize)));
  }
  for (int64_t a = n; a > 0; --a) PutEntry(b, a, GetEntry(b, a - 1));
  old.code = tolvex::kLiveCode;
  PutEntry(b, 0, old);
  std::memcpy(b.data() + tolvex::DataOffset(old.pos, kSize), rec, kSize);
  SetCount(b, tolvex::kOffNRegistros, n + 1);
  uint8_t header[tolvex::kHeaderSize];
  std::memcpy(header, b.data(), sizeof header);
  std::memcpy(b.data(), header, sizeof header);
}

template <class Image>
void MemDeleteFront(Image& b) {
  int32_t n = Count(b, tolvex::kOffNRegistros);
  BTree old = GetEntry(b, 0);
  for (int64_t a = 0; a < n - 1; ++a) PutEntry(b, a, GetEntry(b, a + 1));
  old.code = tolvex::kFreeCode;
  PutEntry(b, n - 1, old);
  SetCount(b, tolvex::kOffNRegistros, n - 1);
  uint8_t header[tolvex::kHeaderSize];
  std::memcpy(header, b.data(), sizeof header);
  std::memcpy(b.data(), header, sizeof header);
}

// Reading a record: its entry, then its bytes into the caller's buffer.
template <class Image>
void MemRead(const Image& b, int64_t k, uint8_t* out) {
  BTree e = GetEntry(b, k);
  std::memcpy(out, b.data() + tolvex::DataOffset(e.pos, kSize), kSize);
}

// Overwriting a record: its entry, then the caller's bytes into its slot.
template <class Image>
void MemWrite(Image& b, int64_t k, const uint8_t* rec) {
  BTree e = GetEntry(b, k);
  std::memcpy(b.data() + tolvex::DataOffset(e.pos, kSize), rec, kSize);
}

// Appending one record into a new slot at the end; the buffer is already
// long enough (growing it would measure the allocator, not the layout).
template <class Image>
void MemAppend(Image& b, const uint8_t* rec) {
  int32_t n = Count(b, tolvex::kOffNRegistros);
  PutEntry(b, n, {tolvex::kLiveCode, n});
  std::memcpy(b.data() + tolvex::DataOffset(n, kSize), rec, kSize);
  SetCount(b, tolvex::kOffNRegistros, n + 1);
  SetCount(b, tolvex::kOffNRegTotal, n + 1);
}

// The engine's quicksort over the entries, every record read for its
// comparison, every exchange read/read/write/write.
template <class Image>
struct MemSorter {
  Image& b;
  int (*cmp)(const void*, const void*);
  uint8_t A[kSize], B[kSize];

  void Step(int32_t izq, int32_t der) {
    std::vector<std::pair<int32_t, int32_t>> todo{{izq, der}};
    while (!todo.empty()) {
      auto [l, r] = todo.back();
      todo.pop_back();
      int32_t i = l, j = r;
      MemRead(b, (l + r) / 2 + 1, A);
      do {
        MemRead(b, i, B);
        while (i < r && cmp(B, A) < 0) MemRead(b, ++i, B);
        MemRead(b, j, B);
        while (j > l && cmp(A, B) < 0) MemRead(b, --j, B);
        if (i <= j) {
          BTree e1 = GetEntry(b, i), e2 = GetEntry(b, j);
          PutEntry(b, j, e1);
          PutEntry(b, i, e2);
          ++i, --j;
        }
      } while (i <= j);
      if (i < r) todo.push_back({i, r});  // right waits under the left
      if (l < j) todo.push_back({l, j});
    }
  }
};

// Compaction with a slot-to-entry table, as the engine does it.
template <class Image>
void MemCompact(Image& b) {
  int32_t n = Count(b, tolvex::kOffNRegistros), t = Count(b, tolvex::kOffNRegTotal);
  std::vector<int32_t> owner(static_cast<size_t>(t));
  for (int32_t k = 0; k < t; ++k) owner[static_cast<size_t>(GetEntry(b, k).pos)] = k;
  uint8_t work[kSize];
  for (int32_t a = t - 1; a >= n; --a) {
    BTree inx = GetEntry(b, a);
    std::memcpy(work, b.data() + tolvex::DataOffset(a, kSize), kSize);
    int32_t r = owner[static_cast<size_t>(a)];
    BTree cur = GetEntry(b, r);
    cur.pos = inx.pos;
    PutEntry(b, r, cur);
    owner[static_cast<size_t>(inx.pos)] = r;
    std::memcpy(b.data() + tolvex::DataOffset(inx.pos, kSize), work, kSize);
  }
  SetCount(b, tolvex::kOffNRegTotal, n);
  b.resize(static_cast<size_t>(tolvex::FileLength(n, kSize)));
}

}  // namespace bench
