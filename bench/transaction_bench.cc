// What a transaction costs, on a file of N 71-byte records:
// - BM_DeleteFrontTransaction: 1,000 deletions at the front in one
//   transaction, its Begin and Commit included, with durable mode off (0)
//   and on (1); engine_ms is the whole transaction;
// - BM_OneChange: one change alone and as the only change of a transaction,
//   its Begin and Commit included, in turns (the short ones 100 at a time);
//   alone_us, transaction_us and their ratio, medians.
//   The kinds: 0 insertion at the front, 1 deletion at the front, 2 append
//   (into a new slot), 3 overwrite in the middle;
// - BM_FrontInsertionsAgainstFloor: 1,000 insertions at the front in one
//   transaction against the in-memory floor's 1,000 shifts (stores.h), in
//   turns of 50 calls, so that the machine's noise falls on both alike: each
//   shift touches the whole file, so both are bound by a memory bandwidth
//   that other processes share, and runs seconds apart differ by half.
//   engine_ms (Begin, the calls, Commit and the close), floor_ms and their
//   ratio, medians of the iterations, and the highest ratio of them.
// - InTransaction/<workload>/N: positional changes in one transaction on
//   the engine beside Berkeley DB (with transactions and without) and
//   SQLite, in interleaved rounds, each store's result checked (after
//   printing the other benchmarks, a Markdown table of them);
//   positional_transaction.h says how.
// The label names the file system of the scratch folder, as durable_bench
// does: durable figures mean something only on a real disk.
#include <sys/vfs.h>

#include "figures.h"
#include "positional_transaction.h"
#include "stores.h"

namespace {

using bench::Clock;
using bench::kSize;
using bench::Median;
using bench::Names;
using bench::Seconds;

// A fresh file of N records (range 0) in random slots, opened and synced.
bool OpenBase(Tolvex& db, const std::string& path, int32_t n) {
  bench::WriteLayout(path, bench::MakeLayout(bench::MakeRecords(n, Names::kRandom, 1), n, true, 3));
  if (db.AbrirReg(path.c_str(), kSize) != 0) return false;
  db.CerrarReg();  // the close syncs the new file, so no timed sync pays for it
  return db.AbrirReg(path.c_str(), kSize) == 0;
}

std::string Where(const std::string& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return "";
  return static_cast<unsigned long>(fs.f_type) == 0x01021994 ? "tmpfs (no disk)" : "disk";
}

void BM_DeleteFrontTransaction(benchmark::State& st) {
  const auto n = static_cast<int32_t>(st.range(0));
  const bool durable = st.range(1) != 0;
  bench::TempDir dir;
  double total = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Tolvex db;
    db.SetDurable(durable);
    const std::string path = dir.File("t.fil");
    std::filesystem::remove(path);
    if (!OpenBase(db, path, n)) return st.SkipWithError("open");
    st.ResumeTiming();
    const auto t0 = Clock::now();
    if (db.Begin() != 0) return st.SkipWithError("begin");
    for (int i = 0; i < 1000; ++i) {
      if (db.DelReg(0) != 0) return st.SkipWithError("delete");
    }
    if (db.Commit() != 0) return st.SkipWithError("commit");
    const double s = Seconds(t0);
    total += s;
    st.SetIterationTime(s);
    st.PauseTiming();
    if (db.Registros() != n - 1000) return st.SkipWithError("count");
    db.CerrarReg();
    st.ResumeTiming();
  }
  st.counters["engine_ms"] = total / static_cast<double>(st.iterations()) * 1e3;
  st.SetLabel(Where(dir.File(".")));
}

void BM_OneChange(benchmark::State& st) {
  const auto n = static_cast<int32_t>(st.range(0));
  const int kind = static_cast<int>(st.range(1));
  bench::TempDir dir;
  Tolvex db;
  if (!OpenBase(db, dir.File("o.fil"), n)) return st.SkipWithError("open");
  std::mt19937_64 rng(2);
  const bench::Record fresh = bench::MakeRecord(n, n + 1, Names::kRandom, rng);
  auto change = [&]() {
    switch (kind) {
      case 0:
        return db.InsReg(fresh.data(), 0, 0);
      case 1:
        return db.DelReg(0);
      case 2:
        return db.InsReg(fresh.data(), db.Registros(), 0);
      default:
        return db.EscribeReg(fresh.data(), db.Registros() / 2);
    }
  };
  // Untimed, what brings the file back to N records after the change.
  auto restore = [&]() {
    switch (kind) {
      case 0:
        return db.DelReg(0);
      case 1:
        return db.InsReg(fresh.data(), 0, 0);
      default:
        return 0;  // appends pile up, each into a new slot
    }
  };
  // Each iteration times the call alone and then in a transaction, so that
  // the machine's noise falls on both alike; the figures are the medians.
  // The short calls (an append, an overwrite) are timed 100 at a time: the
  // clock's own cost and grain (tens of nanoseconds) would otherwise be
  // much of what is measured.
  const int batch = kind >= 2 ? 100 : 1;
  std::vector<double> alone, inside;
  for (auto _ : st) {
    for (const bool transaction : {false, true}) {
      const auto t0 = Clock::now();
      for (int i = 0; i < batch; ++i) {
        if (transaction && db.Begin() != 0) return st.SkipWithError("begin");
        if (change() != 0) return st.SkipWithError("change");
        if (transaction && db.Commit() != 0) return st.SkipWithError("commit");
      }
      (transaction ? inside : alone).push_back(Seconds(t0) / batch);
      if (restore() != 0) return st.SkipWithError("restore");
    }
    st.SetIterationTime((alone.back() + inside.back()) * batch);
  }
  st.counters["alone_us"] = Median(alone) * 1e6;
  st.counters["transaction_us"] = Median(inside) * 1e6;
  st.counters["transaction/alone"] = Median(inside) / Median(alone);
}

void BM_FrontInsertionsAgainstFloor(benchmark::State& st) {
  const auto n = static_cast<int32_t>(st.range(0));
  constexpr int kCalls = 1000, kTurn = 50;
  bench::TempDir dir;
  const std::string path = dir.File("f.fil");
  std::vector<double> engine, floor, ratio;
  for (auto _ : st) {
    st.PauseTiming();
    Tolvex db;
    std::filesystem::remove(path);
    if (!OpenBase(db, path, n)) return st.SkipWithError("open");
    bench::FloorStore mem;
    mem.Open(path, n + kCalls);
    std::mt19937_64 rng(5);
    const bench::Record rec = bench::MakeRecord(n, n + 1, Names::kRandom, rng);
    double e = 0, f = 0;
    for (int done = 0; done < kCalls; done += kTurn) {
      auto t0 = Clock::now();
      if (done == 0 && db.Begin() != 0) return st.SkipWithError("begin");
      for (int i = 0; i < kTurn; ++i) {
        if (db.InsReg(rec.data(), 0, 0) != 0) return st.SkipWithError("insert");
      }
      e += Seconds(t0);
      t0 = Clock::now();
      for (int i = 0; i < kTurn; ++i) mem.InsertFront(rec.data());
      f += Seconds(t0);
    }
    const auto t0 = Clock::now();
    if (db.Commit() != 0) return st.SkipWithError("commit");
    db.CerrarReg();
    e += Seconds(t0);
    mem.Close();
    if (mem.Count() != n + kCalls) return st.SkipWithError("floor count");
    engine.push_back(e);
    floor.push_back(f);
    ratio.push_back(e / f);
    st.SetIterationTime(e + f);
    st.ResumeTiming();
  }
  st.counters["engine_ms"] = Median(engine) * 1e3;
  st.counters["floor_ms"] = Median(floor) * 1e3;
  st.counters["engine/floor"] = Median(ratio);
  st.counters["engine/floor_highest"] = *std::max_element(ratio.begin(), ratio.end());
}

BENCHMARK(BM_DeleteFrontTransaction)
    ->ArgNames({"N", "durable"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneChange)
    ->ArgNames({"N", "kind"})
    ->ArgsProduct({{1000000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontInsertionsAgainstFloor)
    ->ArgName("N")
    ->Arg(1000000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::RegisterPositionalTransactions(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::PrintPositionalTransactions();
  return 0;
}
