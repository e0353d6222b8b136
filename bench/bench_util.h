// What the benchmarks share: data files of the console program's layout (71-
// byte records) made in one write, and the same work done on an in-memory
// buffer of that layout, the physical limit each engine figure is held
// against. The in-memory versions follow the engine's algorithms step for
// step (same entry moves, record copies and comparisons), with plain memory
// copies where the engine goes through its file.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "tolvex.h"

namespace bench {

constexpr int32_t kSize = 71;
using Layout = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvex-bench-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A record whose name is `name` (NUL-terminated at offset 0).
inline void FillRecord(uint8_t* rec, const std::string& name) {
  std::memset(rec, 0, kSize);
  std::memcpy(rec, name.data(), std::min<size_t>(name.size(), 14));
}

enum class Names { kRandom, kDescending };

inline std::string NameFor(int64_t i, int64_t n, Names names, std::mt19937_64& rng) {
  char buf[16];
  if (names == Names::kDescending) {
    std::snprintf(buf, sizeof buf, "N%09lld", static_cast<long long>(n - i));
  } else {
    for (int c = 0; c < 10; ++c) buf[c] = static_cast<char>('A' + rng() % 26);
    buf[10] = '\0';
  }
  return buf;
}

// A file image of `slots` slots of which `live` are live. With `scatter` the
// live records lie in random slots and the free entries name the rest in
// random order; otherwise entry k names slot k.
inline Layout MakeLayout(int32_t live, int32_t slots, Names names, bool scatter, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Layout b(static_cast<size_t>(tolvex::FileLength(slots, kSize)), 0);
  Header h{};
  std::memcpy(h.NBD, tolvex::kSignature, sizeof h.NBD);
  h.Eof_Code = tolvex::kEofCode;
  h.VerHi = tolvex::kFormatVerHi;
  std::memcpy(h.MyHeader.ProgName, "Dummy Prog...", 14);
  h.MyHeader.VerHi = 1;
  h.NRegistros = live;
  h.NRegTotal = slots;
  h.SizeReg = kSize;
  tolvex::EncodeHeader(h, b.data());
  std::vector<int32_t> order(static_cast<size_t>(slots));
  std::iota(order.begin(), order.end(), 0);
  if (scatter) std::shuffle(order.begin(), order.end(), rng);
  for (int32_t k = 0; k < slots; ++k) {
    const int32_t slot = order[static_cast<size_t>(k)];
    tolvex::EncodeEntry({k < live ? tolvex::kLiveCode : tolvex::kFreeCode, slot},
                        b.data() + tolvex::EntryOffset(k, kSize));
    FillRecord(b.data() + tolvex::DataOffset(slot, kSize), NameFor(k, live, names, rng));
  }
  return b;
}

inline void WriteLayout(const std::string& path, const Layout& b) {
  std::filesystem::remove(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// ---- The same work on memory ------------------------------------------------

inline BTree GetEntry(const Layout& b, int64_t k) {
  return tolvex::DecodeEntry(b.data() + tolvex::EntryOffset(k, kSize));
}
inline void PutEntry(Layout& b, int64_t k, const BTree& e) {
  tolvex::EncodeEntry(e, b.data() + tolvex::EntryOffset(k, kSize));
}
inline int32_t Count(const Layout& b, int off) { return tolvex::GetInt32(b.data() + off); }
inline void SetCount(Layout& b, int off, int32_t v) { tolvex::PutInt32(b.data() + off, v); }

// Insertion at position 0 (side 0); the layout must have room for one more
// slot when no free entry is left.
inline void MemInsertFront(Layout& b, const uint8_t* rec) {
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

inline void MemDeleteFront(Layout& b) {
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
inline void MemRead(const Layout& b, int64_t k, uint8_t* out) {
  BTree e = GetEntry(b, k);
  std::memcpy(out, b.data() + tolvex::DataOffset(e.pos, kSize), kSize);
}

// Appending one record into a new slot at the end; the buffer is already
// long enough (growing it would measure the allocator, not the layout).
inline void MemAppend(Layout& b, const uint8_t* rec) {
  int32_t n = Count(b, tolvex::kOffNRegistros);
  PutEntry(b, n, {tolvex::kLiveCode, n});
  std::memcpy(b.data() + tolvex::DataOffset(n, kSize), rec, kSize);
  SetCount(b, tolvex::kOffNRegistros, n + 1);
  SetCount(b, tolvex::kOffNRegTotal, n + 1);
}

// The engine's quicksort over the entries, every record read for its
// comparison, every exchange read/read/write/write.
struct MemSorter {
  Layout& b;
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
inline void MemCompact(Layout& b) {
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

inline int NameCompare(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Mean time of `op` over `reps` warm runs, `restore` (untimed) after each.
template <typename Op, typename Restore>
double MemTime(int reps, Op op, Restore restore) {
  double total = 0;
  op();  // warm-up: pages touched, caches filled, as for the engine's file
  restore();
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    op();
    total += Seconds(t0);
    restore();
  }
  return total / reps;
}

// Reports the engine's time per iteration against the in-memory limit.
inline void Report(benchmark::State& st, double engine_s, double memory_s, double moved = 0) {
  const double iters = static_cast<double>(st.iterations());
  st.counters["engine_ms"] = engine_s / iters * 1e3;
  st.counters["memory_ms"] = memory_s * 1e3;
  st.counters["ratio"] = memory_s > 0 ? engine_s / iters / memory_s : 0;
  if (moved > 0) st.counters["ns_per_entry"] = engine_s / iters / moved * 1e9;
}

}  // namespace bench
