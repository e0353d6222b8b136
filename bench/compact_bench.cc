// Compaction of a large file: 1,000,000 slots of the console program's
// 71-byte records, half of them free. Only ShortReg is timed; every run
// starts from a fresh copy of the same file, written once.
//
// Arrangements: every live record above the bound (its data must move and the
// entry naming each vacated slot lies furthest away), and the slots handed out
// in random order.
#include "bench_util.h"

namespace {

constexpr int32_t kSlots = 1'000'000;
constexpr int32_t kLive = kSlots / 2;

void BM_Compact(benchmark::State& state, bool shuffled) {
  bench::TempDir dir;
  const std::string original = dir.File("original.fil");
  const std::string work = dir.File("work.fil");

  std::vector<int32_t> slots(kSlots);
  if (shuffled) {
    std::iota(slots.begin(), slots.end(), 0);
    std::shuffle(slots.begin(), slots.end(), std::mt19937(7));
  } else {
    // Live entry k names slot kLive + k; the free entries name the slots below.
    for (int32_t k = 0; k < kSlots; ++k) slots[static_cast<size_t>(k)] = (k + kLive) % kSlots;
  }
  bench::WriteLayout(original,
                     bench::MakeLayout(bench::MakeRecords(kLive, bench::Names::kRandom, 7), slots,
                                       bench::Record{}));

  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing);
    Tolvex db;
    if (db.AbrirReg(work.c_str(), bench::kSize) != 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    state.ResumeTiming();
    const int rc = db.ShortReg();
    state.PauseTiming();
    if (rc != 0 || db.NRegTotal() != kLive) {
      state.SkipWithError(rc != 0 ? db.cError : "not compacted");
      break;
    }
    db.CerrarReg();
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(BM_Compact, live_above_the_bound, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Compact, shuffled, true)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
