// What the file itself costs an append, beneath any engine: 1,000,000 slots
// of 76 bytes (an entry and a 71-byte record) copied one by one into a
// shared mapping of a file that grows ahead by a MiB or an eighth of its
// size, as the engine's does. Only the growth differs between the runs:
//
//   zeros      the added range written with zeros (what the engine does)
//   fallocate  the added range allocated
//   hole       the file only made longer (no space taken: a full disk would
//              raise SIGBUS at a store, so the engine never does this)
//
// Against the in-memory floor of compare_bench (a copy into memory that is
// already there), this is the part of an append's time that belongs to the
// page cache: a new page for every 54 slots, and the first store into it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "../tests/support/scratch.h"

namespace {

constexpr int64_t kSlots = 1'000'000;
constexpr int64_t kSlot = 76;
constexpr int64_t kHeader = 245;

enum class Growth { kZeros, kFallocate, kHole };

void Grow(int fd, Growth how, int64_t from, int64_t to) {
  static const uint8_t zeros[int64_t{1} << 20] = {};
  bool ok = ::ftruncate(fd, to) == 0;
  if (how == Growth::kZeros) {
    for (int64_t at = from; ok && at < to; at += static_cast<int64_t>(sizeof zeros)) {
      const auto n = static_cast<size_t>(std::min<int64_t>(to - at, sizeof zeros));
      ok = ::pwrite(fd, zeros, n, at) == static_cast<ssize_t>(n);
    }
  } else if (how == Growth::kFallocate) {
    ok = ok && ::fallocate(fd, 0, from, to - from) == 0;
  }
  if (!ok) throw std::runtime_error("growth failed");
}

void BM_AppendIntoMapping(benchmark::State& state, Growth how) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("floor.fil");
  uint8_t slot[kSlot];
  std::memset(slot, 'x', sizeof slot);
  const auto capacity = static_cast<size_t>(kHeader + kSlots * kSlot) * 2;
  double total_ns = 0;
  for (auto _ : state) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return state.SkipWithError("cannot create a file");
    void* m = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      ::close(fd);
      return state.SkipWithError("cannot map a file");
    }
    auto* map = static_cast<uint8_t*>(m);
    int64_t length = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t k = 0; k < kSlots; ++k) {
      const int64_t at = kHeader + k * kSlot;
      if (at + kSlot > length) {
        const int64_t next = length + std::max<int64_t>(int64_t{1} << 20, length / 8);
        Grow(fd, how, length, next);
        length = next;
      }
      std::memcpy(map + at, slot, sizeof slot);
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    total_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ::munmap(m, capacity);
    ::close(fd);
  }
  state.counters["ns_per_append"] = benchmark::Counter(total_ns / static_cast<double>(kSlots),
                                                       benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_AppendIntoMapping, zeros, Growth::kZeros)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppendIntoMapping, fallocate, Growth::kFallocate)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppendIntoMapping, hole, Growth::kHole)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
