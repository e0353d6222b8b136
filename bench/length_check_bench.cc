// What it costs an append that every operation asks the system for the
// file's length first (so a file cut short underneath takes no write): the
// calls that can tell it, one at a time, and the engine's append of
// 1,000,000 console-program records with the check in place.
//
//   BM_LengthBy/lseek   lseek(fd, 0, SEEK_END), what the engine calls
//   BM_LengthBy/fstat   fstat, the other way to ask
//   BM_Append           InsReg at the end, the time per record
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_util.h"

namespace {

void BM_LengthBy(benchmark::State& state, bool use_lseek) {
  bench::TempDir dir;
  const std::string path = dir.File("length.fil");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, int64_t{76} << 20) != 0) {
    return state.SkipWithError("cannot make a file");
  }
  for (auto _ : state) {
    int64_t length = 0;
    if (use_lseek) {
      length = ::lseek(fd, 0, SEEK_END);
    } else {
      struct stat st;
      ::fstat(fd, &st);
      length = st.st_size;
    }
    benchmark::DoNotOptimize(length);
  }
  ::close(fd);
}
BENCHMARK_CAPTURE(BM_LengthBy, lseek, true);
BENCHMARK_CAPTURE(BM_LengthBy, fstat, false);

void BM_Append(benchmark::State& state) {
  constexpr int64_t kRecords = 1'000'000;
  bench::TempDir dir;
  const std::string path = dir.File("append.fil");
  bench::Record rec{};
  double seconds = 0;
  for (auto _ : state) {
    std::filesystem::remove(path);
    Tolvex db;
    if (db.AbrirReg(path.c_str(), bench::kSize) != 0) return state.SkipWithError("cannot open");
    const auto start = bench::Clock::now();
    for (int64_t i = 0; i < kRecords; ++i) {
      if (db.InsReg(rec.data(), db.Registros(), 1) != 0) return state.SkipWithError("append");
    }
    seconds += bench::Seconds(start);
  }
  state.counters["ns_per_append"] =
      seconds * 1e9 / (static_cast<double>(kRecords) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
