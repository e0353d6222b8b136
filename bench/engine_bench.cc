// The engine's operations on files of 71-byte records, each figure held
// against the same work done on an in-memory buffer of the file's layout
// (counters: engine_ms and memory_ms per operation, and their ratio).
#include "bench_util.h"

namespace {

using bench::Clock;
using bench::kSize;
using bench::Layout;
using bench::Names;
using bench::Seconds;

constexpr int kMemReps = 20;

// Times `op` on a base of N records whose entries name slots in order, with
// `undo` run untimed after each call to bring the base back to N records;
// the in-memory limit does the same with `mem_op` and `mem_undo`.
template <typename Op, typename Undo, typename MemOp, typename MemUndo>
void AtTheFront(benchmark::State& st, Op op, Undo undo, MemOp mem_op, MemUndo mem_undo) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  bench::TempDir dir;
  std::string path = dir.File("b.fil");
  Layout image = bench::MakeLayout(n, n, Names::kRandom, false, 1);
  bench::WriteLayout(path, image);
  Tolvex db;
  if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
  uint8_t rec[kSize];
  bench::FillRecord(rec, "NEW");
  double engine = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    if (op(db, rec) != 0) return st.SkipWithError("operation");
    double s = Seconds(t0);
    engine += s;
    st.SetIterationTime(s);
    if (undo(db, rec) != 0) return st.SkipWithError("restore");
  }
  db.CerrarReg();
  double mem = bench::MemTime(
      kMemReps, [&] { mem_op(image, rec); }, [&] { mem_undo(image, rec); });
  bench::Report(st, engine, mem, n);
}

int Insert(Tolvex& db, const uint8_t* rec) { return db.InsReg(rec, 0, 0); }
int Delete(Tolvex& db, const uint8_t*) { return db.DelReg(0); }
void MemInsert(Layout& b, const uint8_t* rec) { bench::MemInsertFront(b, rec); }
void MemDelete(Layout& b, const uint8_t*) { bench::MemDeleteFront(b); }

// Insertion at logical position 0 of a base of N records: every entry moves.
void BM_InsertFront(benchmark::State& st) { AtTheFront(st, Insert, Delete, MemInsert, MemDelete); }
// Deletion at logical position 0 of a base of N records.
void BM_DeleteFront(benchmark::State& st) { AtTheFront(st, Delete, Insert, MemDelete, MemInsert); }

// 100,000 reads at random logical positions of a base of N records whose
// records lie in random slots.
void BM_RandomRead(benchmark::State& st) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  constexpr int kReads = 100000;
  bench::TempDir dir;
  std::string path = dir.File("b.fil");
  Layout image = bench::MakeLayout(n, n, Names::kRandom, true, 3);
  bench::WriteLayout(path, image);
  std::mt19937 rng(4);
  std::vector<int32_t> where(kReads);
  for (int32_t& p : where) p = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
  Tolvex db;
  if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
  uint8_t rec[kSize];
  double engine = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    for (int32_t p : where) {
      if (db.LeeReg(rec, p) != 0) return st.SkipWithError("read");
    }
    double s = Seconds(t0);
    engine += s;
    st.SetIterationTime(s);
  }
  double mem = bench::MemTime(
      kMemReps,
      [&] {
        for (int32_t p : where) bench::MemRead(image, p, rec);
        benchmark::DoNotOptimize(rec);
      },
      [] {});
  bench::Report(st, engine, mem);
}

// N records appended one call at a time to a new file (the bulk fill).
void BM_AppendOneByOne(benchmark::State& st) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  bench::TempDir dir;
  uint8_t rec[kSize];
  bench::FillRecord(rec, "P000");
  double engine = 0;
  for (auto _ : st) {
    std::string path = dir.File("append.fil");
    std::filesystem::remove(path);
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
    auto t0 = Clock::now();
    for (int32_t i = 0; i < n; ++i) {
      if (db.InsReg(rec, i, 1) != 0) return st.SkipWithError("append");
    }
    double s = Seconds(t0);
    engine += s;
    st.SetIterationTime(s);
  }
  Layout image = bench::MakeLayout(0, 0, Names::kRandom, false, 5);
  image.resize(static_cast<size_t>(tolvex::FileLength(n, kSize)));
  double mem = bench::MemTime(
      3,
      [&] {
        for (int32_t i = 0; i < n; ++i) bench::MemAppend(image, rec);
      },
      [&] { bench::SetCount(image, tolvex::kOffNRegistros, 0); });
  bench::Report(st, engine, mem);
}

// Times `op` on a fresh copy of `image` written to disk for every run; the
// in-memory limit runs `mem_op` on a fresh copy of the image likewise.
template <typename Op, typename MemOp>
void OnFreshFile(benchmark::State& st, const Layout& image, Op op, MemOp mem_op) {
  bench::TempDir dir;
  std::string path = dir.File("b.fil");
  double engine = 0;
  for (auto _ : st) {
    bench::WriteLayout(path, image);
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
    auto t0 = Clock::now();
    if (op(db) != 0) return st.SkipWithError("operation");
    double s = Seconds(t0);
    engine += s;
    st.SetIterationTime(s);
  }
  Layout work = image;
  double mem = bench::MemTime(
      3, [&] { mem_op(work); }, [&] { work = image; });
  bench::Report(st, engine, mem);
}

void Sort(benchmark::State& st, Names names) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  OnFreshFile(
      st, bench::MakeLayout(n, n, names, true, 6),
      [](Tolvex& db) { return db.SortReg(bench::NameCompare); },
      [n](Layout& work) {
        bench::MemSorter{work, bench::NameCompare, {}, {}}.Step(0, n - 1);
      });
}
void BM_SortRandomNames(benchmark::State& st) { Sort(st, Names::kRandom); }
void BM_SortDescendingNames(benchmark::State& st) { Sort(st, Names::kDescending); }

// Compaction of N slots of which half are free, live records scattered.
void BM_Compact(benchmark::State& st) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  OnFreshFile(
      st, bench::MakeLayout(n / 2, n, Names::kRandom, true, 7),
      [](Tolvex& db) { return db.ShortReg(); }, [](Layout& work) { bench::MemCompact(work); });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_InsertFront)->Apply(Sizes);
BENCHMARK(BM_DeleteFront)->Apply(Sizes);
BENCHMARK(BM_RandomRead)->Apply(Sizes);
BENCHMARK(BM_AppendOneByOne)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_SortRandomNames)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_SortDescendingNames)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_Compact)->Apply(Sizes)->Iterations(1);

}  // namespace
