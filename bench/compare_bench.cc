// The engine against the stores a user would pick instead (Berkeley DB and
// SQLite, where their libraries were found at build time) and against its
// two floors (stores.h: the file mapped and worked on in place, its close
// syncing it as the engine's does, and the file in a buffer in memory, its
// close doing nothing), on the same workloads and the same 71-byte records of the
// console program, at N = 10,000, 100,000 and 1,000,000 (--sizes=LIST, for
// example --sizes=100000,1000000,10000000, sets others).
//
// Each benchmark is one workload at one N; each of its three iterations is a
// round that runs the workload once on every store, the order rotating from
// round to round, so machine noise hits all stores alike. Every store starts
// each round from a fresh copy of the same base file, made once per N and
// untimed; the workload's calls and the store's close after them are timed
// (a close may flush a cache or sync the file: the work is not done before
// it), and each run is checked afterwards (counts, the records read back,
// and after a compaction the length the store's files are left with, held
// against a file written afresh with the records left), so no figure stands
// for work that went wrong. The counters are the medians of the rounds: each
// store's time per operation (<store>_us), the ratios engine/<store> (each
// the median of the rounds' own ratios; above 1 the engine is slower), the close alone
// (<store>_close_ms) and the peak memory of the run (<store>_peak_mb); the benchmark's own time is
// the engine's. At the end the medians are printed again as Markdown tables.
//
// Peak memory is the process's resident high-water mark during the run
// (the kernel's VmHWM, reset before it through /proc/self/clear_refs) less
// what was resident before it: the store's heap, and the pages of a file
// mapping it touched (the engine's file), not the page cache behind
// read() and write().
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "figures.h"
#include "flags.h"
#include "stores.h"
#if TOLVEX_BENCH_BDB
#include "bdb_store.h"
#endif
#if TOLVEX_BENCH_SQLITE
#include "sqlite_store.h"
#endif

namespace {

using bench::Clock;
using bench::Grouped;
using bench::Median;
using bench::Record;
using bench::Records;
using bench::RemoveStoreFiles;
using bench::Seconds;

constexpr int kRounds = 3;
const std::vector<int64_t> kDefaultSizes = {10'000, 100'000, 1'000'000};
constexpr int64_t kRandomOps = 100'000;  // random reads, random overwrites
constexpr int64_t kFrontOps = 1'000;     // insertions, deletions at the front
// Front operations stop at kFrontOps or after this many seconds of a round,
// whichever comes first: where each one moves every entry or row, a few
// give the time per operation as well as a thousand.
constexpr double kFrontBudget = 2.0;
// Inside one transaction the first call saves what the others then find
// saved (the entries, for the journal), so a few calls do not give the
// time of a thousand: the budget is long enough for the stores that keep
// the floor's pace to make all of them.
constexpr double kFrontTransactionBudget = 10.0;

// kKept: a file written afresh with the records a compaction leaves, the
// length a compacted file is held against.
enum class Base { kNone, kFull, kHalf, kDescending, kKept };
enum class Work {
  kAppend,
  kRead,
  kOverwrite,
  kInsertFront,
  kDeleteFront,
  kInsertFrontTx,
  kDeleteFrontTx,
  kCompact,
  kSort,
  kSortDescending,
  kSortSmallMemory,
  kSortDescendingSmallMemory
};

struct WorkInfo {
  Work work;
  const char* name;   // of the benchmark
  const char* label;  // in the table
  Base base;
};

constexpr WorkInfo kWorks[] = {
    {Work::kAppend, "Append", "append N records, one call each", Base::kNone},
    {Work::kRead, "RandomRead", "100,000 random reads by position", Base::kFull},
    {Work::kOverwrite, "RandomOverwrite", "100,000 random overwrites by position", Base::kFull},
    {Work::kInsertFront, "InsertFront", "1,000 insertions at the front", Base::kFull},
    {Work::kDeleteFront, "DeleteFront", "1,000 deletions at the front", Base::kFull},
    {Work::kInsertFrontTx, "InsertFrontTransaction",
     "1,000 insertions at the front, one transaction", Base::kFull},
    {Work::kDeleteFrontTx, "DeleteFrontTransaction",
     "1,000 deletions at the front, one transaction", Base::kFull},
    {Work::kCompact, "Compact", "compaction after deleting a random half", Base::kHalf},
    {Work::kSort, "SortByName", "sort by name, random names", Base::kFull},
    {Work::kSortDescending, "SortDescendingNames", "sort by name, names descending",
     Base::kDescending},
    {Work::kSortSmallMemory, "SortByName64MiB", "sort by name, random names, sort memory 64 MiB",
     Base::kFull},
    {Work::kSortDescendingSmallMemory, "SortDescendingNames64MiB",
     "sort by name, names descending, sort memory 64 MiB", Base::kDescending},
};

// The engine's sort memory in the rows that set it (the default elsewhere:
// a quarter of the memory available, at most 1 GiB); the other stores sort
// as they always do.
constexpr int64_t kSmallSortMemory = int64_t{64} << 20;

// What the workloads of one N share, made once: the records, the random
// positions, the random half deleted, and the stores' base files.
struct Bases {
  explicit Bases(int64_t size)
      : n(size),
        recs(bench::MakeRecords(n, bench::Names::kRandom, 1)),
        descending(bench::MakeRecords(n, bench::Names::kDescending, 2)) {
    std::mt19937_64 rng(4);
    where.resize(kRandomOps);
    for (int32_t& p : where) p = static_cast<int32_t>(rng() % static_cast<uint64_t>(n));
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    deleted.assign(order.begin(), order.begin() + n / 2);
    std::sort(deleted.begin(), deleted.end(), std::greater<>());
    kept = bench::Kept(recs, deleted);
  }

  int64_t n;
  bench::TempDir dir;
  Records recs;        // in logical order, random names
  Records descending;  // names falling with the position
  std::vector<int32_t> where;
  std::vector<int32_t> deleted;  // descending positions of recs
  Records kept;                  // recs without them
  std::map<std::pair<std::string, Base>, std::string> files;
};

struct Timing {
  double seconds = 0;  // the workload's calls
  int64_t ops = 0;
  double close = 0;    // seconds of the close after them
  int64_t peak = 0;    // bytes, see the top of the file
  int64_t length = 0;  // of the store's files after the close
};

[[noreturn]] void Wrong(const std::string& what) { throw std::runtime_error(what); }

// One store behind the workloads: the loops are compiled for each store's
// own calls, so the floor's figures carry no dispatch of their own.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual const char* Name() const = 0;
  virtual const char* Label() const = 0;
  virtual void MakeBase(Base base, const Bases& b, const std::string& path) = 0;
  virtual Timing Run(Work work, const Bases& b, const std::string& path) = 0;
  // How much longer than a fresh file of the same records its files may be
  // left by a compaction: none for the engine and its floor, whose files
  // hold exactly their slots; the peers' pages keep some slack.
  virtual double LengthSlack() const = 0;
};

template <typename S>
class StoreRunner final : public Runner {
 public:
  const char* Name() const override { return S::kName; }
  const char* Label() const override { return S::kLabel; }
  double LengthSlack() const override { return S::kCompactSlack; }

  void MakeBase(Base base, const Bases& b, const std::string& path) override {
    if (base == Base::kFull) S::MakeBase(b.recs, path);
    if (base == Base::kHalf) S::MakeHalfBase(b.recs, b.deleted, path);
    if (base == Base::kDescending) S::MakeBase(b.descending, path);
    if (base == Base::kKept) S::MakeBase(b.kept, path);
  }

  Timing Run(Work work, const Bases& b, const std::string& path) override {
    S s;
    const bench::PeakMemory memory;
    // The most records the workload holds (appends and front insertions
    // add to the base).
    s.Open(path, work == Work::kAppend ? b.n : b.n + kFrontOps);
    Timing t;
    switch (work) {
      case Work::kAppend:
        t = Append(s, b);
        break;
      case Work::kRead:
        t = Read(s, b);
        break;
      case Work::kOverwrite:
        t = Overwrite(s, b);
        break;
      case Work::kInsertFront:
      case Work::kDeleteFront:
        t = AtTheFront(s, b, work == Work::kInsertFront, false);
        break;
      case Work::kInsertFrontTx:
      case Work::kDeleteFrontTx:
        t = AtTheFront(s, b, work == Work::kInsertFrontTx, true);
        break;
      case Work::kCompact:
        t = Once(s, [&] { s.Compact(); });
        Expect(s, b.kept);
        break;
      case Work::kSortSmallMemory:
      case Work::kSortDescendingSmallMemory:
        if constexpr (requires { s.SetSortMemory(kSmallSortMemory); }) {
          s.SetSortMemory(kSmallSortMemory);
        }
        [[fallthrough]];
      case Work::kSort:
      case Work::kSortDescending:
        t = Once(s, [&] { s.SortByName(); });
        ExpectSorted(s, b.n);
        break;
    }
    const auto t0 = Clock::now();
    s.Close();
    t.close = Seconds(t0);
    t.peak = memory.Bytes();
    t.length = s.Length(path);
    return t;
  }

 private:
  static Timing Append(S& s, const Bases& b) {
    s.Reserve(b.n);
    auto t0 = Clock::now();
    for (const Record& r : b.recs) s.Append(r.data());
    Timing t{Seconds(t0), b.n};
    Expect(s, b.recs);
    return t;
  }
  static Timing Read(S& s, const Bases& b) {
    Record out;
    auto t0 = Clock::now();
    for (int32_t p : b.where) {
      s.Read(p, out.data());
      benchmark::DoNotOptimize(out);
    }
    Timing t{Seconds(t0), kRandomOps};
    for (size_t i = 0; i < 100; ++i) {
      const int32_t p = b.where[i];
      s.Read(p, out.data());
      if (out != b.recs[static_cast<size_t>(p)]) Wrong("read the wrong record");
    }
    return t;
  }
  // Each position gets the record of the position after it in `where`.
  static Timing Overwrite(S& s, const Bases& b) {
    const Records& recs = b.recs;
    auto t0 = Clock::now();
    for (size_t i = 0; i < b.where.size(); ++i) {
      s.Write(b.where[i], recs[i % recs.size()].data());
    }
    Timing t{Seconds(t0), kRandomOps};
    Record out;
    const size_t last = b.where.size() - 1;
    s.Read(b.where[last], out.data());
    if (out != recs[last % recs.size()] || s.Count() != b.n) Wrong("overwrite went wrong");
    return t;
  }
  // With `transaction`, all of them in one, its Begin and Commit timed too.
  static Timing AtTheFront(S& s, const Bases& b, bool insert, bool transaction) {
    const Record& rec = b.recs.back();
    int64_t ops = 0;
    auto t0 = Clock::now();
    if (transaction) s.Begin();
    const double budget = transaction ? kFrontTransactionBudget : kFrontBudget;
    while (ops < kFrontOps && (ops == 0 || Seconds(t0) < budget)) {
      if (insert) {
        s.InsertFront(rec.data());
      } else {
        s.DeleteFront();
      }
      ++ops;
    }
    if (transaction) s.Commit();
    Timing t{Seconds(t0), ops};
    Record out;
    s.Read(0, out.data());
    const Record& front = insert ? rec : b.recs[static_cast<size_t>(ops)];
    if (s.Count() != b.n + (insert ? ops : -ops) || out != front) Wrong("front operations");
    return t;
  }
  template <typename Op>
  static Timing Once(S&, Op op) {
    auto t0 = Clock::now();
    op();
    return {Seconds(t0), 1};
  }
  // The store holds `recs` in this order (checked on up to 1,000 of them,
  // spread over the whole file).
  static void Expect(S& s, const Records& recs) {
    if (s.Count() != static_cast<int64_t>(recs.size())) Wrong("wrong count");
    const size_t step = std::max<size_t>(1, recs.size() / 1000);
    Record out;
    for (size_t i = 0; i < recs.size(); i += step) {
      s.Read(static_cast<int32_t>(i), out.data());
      if (out != recs[i]) Wrong("wrong record at " + std::to_string(i));
    }
  }
  static void ExpectSorted(S& s, int64_t n) {
    if (s.Count() != n) Wrong("sort changed the count");
    const int64_t step = std::max<int64_t>(1, n / 1000);
    Record prev, out;
    s.Read(0, prev.data());
    for (int64_t i = step; i < n; i += step) {
      s.Read(static_cast<int32_t>(i), out.data());
      if (bench::NameCompare(out.data(), prev.data()) < 0) Wrong("not sorted");
      prev = out;
    }
  }
};

std::vector<std::unique_ptr<Runner>> MakeRunners() {
  std::vector<std::unique_ptr<Runner>> r;
  r.push_back(std::make_unique<StoreRunner<bench::EngineStore>>());
#if TOLVEX_BENCH_BDB
  r.push_back(std::make_unique<StoreRunner<bench::BdbStore>>());
#endif
#if TOLVEX_BENCH_SQLITE
  r.push_back(std::make_unique<StoreRunner<bench::SqliteStore>>());
#endif
  r.push_back(std::make_unique<StoreRunner<bench::MappedFloorStore>>());
  r.push_back(std::make_unique<StoreRunner<bench::FloorStore>>());
  return r;
}

std::vector<std::unique_ptr<Runner>>& Runners() {
  static auto runners = MakeRunners();
  return runners;
}

// The file `runner` starts the workload from: a copy of its base (made on
// first use), or no file at all.
std::string WorkFile(Runner& runner, Base base, Bases& b) {
  const std::string work = b.dir.File(std::string(runner.Name()) + ".work");
  RemoveStoreFiles(work);
  if (base == Base::kNone) return work;
  auto [it, made] = b.files.try_emplace({runner.Name(), base});
  if (made) {
    it->second =
        b.dir.File(std::string(runner.Name()) + ".base" + std::to_string(static_cast<int>(base)));
    runner.MakeBase(base, b, it->second);
  }
  bench::SyncedCopy(it->second, work);
  return work;
}

// The length of a fresh file of `runner`'s holding the records a
// compaction leaves (made on first use).
int64_t KeptLength(Runner& runner, Bases& b) {
  auto [it, made] = b.files.try_emplace({runner.Name(), Base::kKept});
  if (made) {
    it->second = b.dir.File(std::string(runner.Name()) + ".kept");
    runner.MakeBase(Base::kKept, b, it->second);
  }
  return bench::FileBytes(it->second) + bench::FileBytes(it->second + "-wal");
}

struct Row {
  const WorkInfo* work;
  int64_t n;
  std::vector<double> per_op;  // seconds, close included, one per runner
  std::vector<int64_t> ops;    // fewest in a round, one per runner
  std::vector<double> close;   // seconds, one per runner
  std::vector<double> peak;    // bytes, one per runner (-1: not known)
  // The engine's time over each runner's, the median of the rounds' own
  // ratios: two stores compared within one round ran moments apart, while
  // the medians of their times may come from rounds far apart on a loaded
  // machine.
  std::vector<double> ratio;
};
std::vector<Row> rows;

int64_t Asked(Work w, int64_t n) {
  switch (w) {
    case Work::kAppend:
      return n;
    case Work::kRead:
    case Work::kOverwrite:
      return kRandomOps;
    case Work::kInsertFront:
    case Work::kDeleteFront:
    case Work::kInsertFrontTx:
    case Work::kDeleteFrontTx:
      return kFrontOps;
    default:
      return 1;
  }
}

void RunWork(benchmark::State& st, const WorkInfo& w, int64_t n) {
  auto& runners = Runners();
  std::vector<std::vector<double>> per_op(runners.size()), close(runners.size()),
      peak(runners.size()), ratio(runners.size());
  std::vector<int64_t> ops(runners.size(), INT64_MAX);
  const char* store = "setup";  // what a failure names
  try {
    Bases& b = bench::OneAtATime<Bases>(n);
    size_t round = 0;
    for (auto _ : st) {
      for (size_t k = 0; k < runners.size(); ++k) {
        const size_t i = (k + round) % runners.size();
        store = runners[i]->Name();
        const std::string work = WorkFile(*runners[i], w.base, b);
        const Timing t = runners[i]->Run(w.work, b, work);
        RemoveStoreFiles(work);
        if (w.work == Work::kCompact) {
          // Compacted as far as a fresh file of the same records.
          const int64_t fresh = KeptLength(*runners[i], b);
          if (static_cast<double>(t.length) >
              static_cast<double>(fresh) * (1 + runners[i]->LengthSlack())) {
            Wrong("compaction left " + std::to_string(t.length) + " bytes, a fresh file holds " +
                  std::to_string(fresh));
          }
        }
        const double seconds = t.seconds + t.close;
        per_op[i].push_back(seconds / static_cast<double>(t.ops));
        close[i].push_back(t.close);
        peak[i].push_back(static_cast<double>(t.peak));
        ops[i] = std::min(ops[i], t.ops);
        if (i == 0) st.SetIterationTime(seconds);
      }
      for (size_t i = 1; i < runners.size(); ++i) {
        ratio[i].push_back(per_op[0].back() / per_op[i].back());
      }
      ++round;
    }
  } catch (const std::exception& e) {
    st.SkipWithError((std::string(store) + ": " + e.what()).c_str());
    return;
  }
  Row row{&w, n, {}, ops, {}, {}, {}};
  for (size_t i = 0; i < runners.size(); ++i) {
    const std::string name = runners[i]->Name();
    row.per_op.push_back(Median(per_op[i]));
    row.close.push_back(Median(close[i]));
    row.peak.push_back(Median(peak[i]));
    row.ratio.push_back(i == 0 ? 1.0 : Median(ratio[i]));
    st.counters[name + "_us"] = row.per_op[i] * 1e6;
    st.counters[name + "_close_ms"] = row.close[i] * 1e3;
    st.counters[name + "_peak_mb"] = row.peak[i] / 1e6;
  }
  for (size_t i = 1; i < runners.size(); ++i) {
    st.counters[std::string("engine/") + runners[i]->Name()] = row.ratio[i];
  }
  rows.push_back(std::move(row));
}

// The medians as a Markdown table: time per operation of each store, and
// the engine's time over each other store's.
void PrintTable() {
  if (rows.empty()) return;
  auto& runners = Runners();
  std::printf(
      "\nMeasured on %s on %s (one core used); records of %d bytes, medians of %d "
      "interleaved rounds; time per operation, the store's close included (an operation of "
      "the sorts and the compaction is the whole of it); engine/X, the median of the rounds' "
      "own ratios, above 1: the engine is slower.\n\n",
      bench::Today().c_str(), bench::Machine().c_str(), bench::kSize, kRounds);
  std::string head = "| workload | N |", rule = "|---|---:|";
  for (auto& r : runners) head += std::string(" ") + r->Label() + " |", rule += "---:|";
  for (size_t i = 1; i < runners.size(); ++i) {
    head += std::string(" engine/") + runners[i]->Label() + " |", rule += "---:|";
  }
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (const Row& row : rows) {
    std::string line = std::string("| ") + row.work->label + " | " + Grouped(row.n) + " |";
    const int64_t asked = Asked(row.work->work, row.n);
    for (size_t i = 0; i < runners.size(); ++i) {
      std::string cell = bench::Time(row.per_op[i]);
      if (row.ops[i] < asked) {
        cell.append(" (").append(Grouped(row.ops[i])).append(row.ops[i] == 1 ? " op)" : " ops)");
      }
      line.append(" ").append(cell).append(" |");
    }
    for (size_t i = 1; i < runners.size(); ++i) {
      line.append(" ").append(bench::Ratio(row.ratio[i])).append(" |");
    }
    std::printf("%s\n", line.c_str());
  }

  // The close alone, and the peak memory, of each store per workload.
  std::printf(
      "\nThe close after each workload (counted in the times above) and the peak memory "
      "of the run (resident, the store's heap and the mapped file pages it touched):\n\n");
  head = "| workload | N |", rule = "|---|---:|";
  for (auto& r : runners) head += std::string(" ") + r->Label() + ": close |", rule += "---:|";
  for (auto& r : runners) head += std::string(" ") + r->Label() + ": peak |", rule += "---:|";
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (const Row& row : rows) {
    std::string line = std::string("| ") + row.work->label + " | " + Grouped(row.n) + " |";
    for (double c : row.close) line.append(" ").append(bench::Time(c)).append(" |");
    for (double p : row.peak) line.append(" ").append(bench::Memory(p)).append(" |");
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int64_t n : bench::TakeSizes(&argc, argv, "--sizes=", kDefaultSizes)) {
    for (const WorkInfo& w : kWorks) {
      const std::string name = std::string(w.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&w, n](benchmark::State& st) { RunWork(st, w, n); })
          ->Iterations(kRounds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
