// The engine against the stores a user would pick instead (Berkeley DB and
// SQLite, where their libraries were found at build time) and against its
// in-memory floor, on the same workloads and the same 71-byte records of the
// console program, at N = 10,000, 100,000 and 1,000,000.
//
// Each benchmark is one workload at one N; each of its three iterations is a
// round that runs the workload once on every store, the order rotating from
// round to round, so machine noise hits all stores alike. Every store starts
// each round from a fresh copy of the same base file, made once per N and
// untimed; only the workload's calls are timed, and each run is checked
// afterwards (counts, and the records read back), so no figure stands for
// work that went wrong. The counters are the medians of the rounds: each
// store's time per operation (<store>_us) and the ratios engine/<store>
// (above 1 the engine is slower); the benchmark's own time is the engine's.
// At the end the medians are printed again as a Markdown table.
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "stores.h"
#if TOLVEX_BENCH_BDB
#include "bdb_store.h"
#endif
#if TOLVEX_BENCH_SQLITE
#include "sqlite_store.h"
#endif

namespace {

using bench::Clock;
using bench::Record;
using bench::Records;
using bench::Seconds;

constexpr int kRounds = 3;
constexpr int64_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr int64_t kRandomOps = 100'000;  // random reads, random overwrites
constexpr int64_t kFrontOps = 1'000;     // insertions, deletions at the front
// Front operations stop at kFrontOps or after this many seconds of a round,
// whichever comes first: where each one moves every entry or row, a few
// give the time per operation as well as a thousand.
constexpr double kFrontBudget = 2.0;

enum class Base { kNone, kFull, kHalf, kDescending };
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
  kSortDescending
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
};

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
  double seconds = 0;
  int64_t ops = 0;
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
};

template <typename S>
class StoreRunner final : public Runner {
 public:
  const char* Name() const override { return S::kName; }
  const char* Label() const override { return S::kLabel; }

  void MakeBase(Base base, const Bases& b, const std::string& path) override {
    if (base == Base::kFull) S::MakeBase(b.recs, path);
    if (base == Base::kHalf) S::MakeHalfBase(b.recs, b.deleted, path);
    if (base == Base::kDescending) S::MakeBase(b.descending, path);
  }

  Timing Run(Work work, const Bases& b, const std::string& path) override {
    S s;
    s.Open(path);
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
      case Work::kSort:
      case Work::kSortDescending:
        t = Once(s, [&] { s.SortByName(); });
        ExpectSorted(s, b.n);
        break;
    }
    s.Close();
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
    while (ops < kFrontOps && (ops == 0 || Seconds(t0) < kFrontBudget)) {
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
  r.push_back(std::make_unique<StoreRunner<bench::FloorStore>>());
  return r;
}

std::vector<std::unique_ptr<Runner>>& Runners() {
  static auto runners = MakeRunners();
  return runners;
}

// The bases of the N being measured; those of another N are dropped first,
// so the temporary files never hold more than one N.
Bases& BasesFor(int64_t n) {
  static std::unique_ptr<Bases> current;
  if (current == nullptr || current->n != n) {
    current.reset();
    current = std::make_unique<Bases>(n);
  }
  return *current;
}

// A store's file and the files it keeps beside it.
void RemoveStoreFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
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
  std::filesystem::copy_file(it->second, work);
  return work;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  const WorkInfo* work;
  int64_t n;
  std::vector<double> per_op;  // seconds, one per runner
  std::vector<int64_t> ops;    // fewest in a round, one per runner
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
  std::vector<std::vector<double>> per_op(runners.size());
  std::vector<int64_t> ops(runners.size(), INT64_MAX);
  const char* store = "setup";  // what a failure names
  try {
    Bases& b = BasesFor(n);
    size_t round = 0;
    for (auto _ : st) {
      for (size_t k = 0; k < runners.size(); ++k) {
        const size_t i = (k + round) % runners.size();
        store = runners[i]->Name();
        const std::string work = WorkFile(*runners[i], w.base, b);
        const Timing t = runners[i]->Run(w.work, b, work);
        RemoveStoreFiles(work);
        per_op[i].push_back(t.seconds / static_cast<double>(t.ops));
        ops[i] = std::min(ops[i], t.ops);
        if (i == 0) st.SetIterationTime(t.seconds);
      }
      ++round;
    }
  } catch (const std::exception& e) {
    st.SkipWithError((std::string(store) + ": " + e.what()).c_str());
    return;
  }
  Row row{&w, n, {}, ops};
  for (size_t i = 0; i < runners.size(); ++i) {
    row.per_op.push_back(Median(per_op[i]));
    st.counters[std::string(runners[i]->Name()) + "_us"] = row.per_op[i] * 1e6;
  }
  for (size_t i = 1; i < runners.size(); ++i) {
    st.counters[std::string("engine/") + runners[i]->Name()] = row.per_op[0] / row.per_op[i];
  }
  rows.push_back(std::move(row));
}

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string Time(double s) {
  if (s < 1e-6) return Format("%.3g ns", s * 1e9);
  if (s < 1e-3) return Format("%.3g \xC2\xB5s", s * 1e6);
  if (s < 1) return Format("%.3g ms", s * 1e3);
  return Format("%.3g s", s);
}

std::string Grouped(int64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string Ratio(double r) { return r >= 100 ? Grouped(std::llround(r)) : Format("%.3g", r); }

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

// The medians as a Markdown table: time per operation of each store, and
// the engine's time over each other store's.
void PrintTable() {
  if (rows.empty()) return;
  auto& runners = Runners();
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::printf(
      "\nMeasured on %s on %s, %u cores (one used); records of %d bytes, medians of %d "
      "interleaved rounds; time per operation (an operation of the sorts and the "
      "compaction is the whole of it); engine/X above 1: the engine is slower.\n\n",
      date, CpuModel().c_str(), std::thread::hardware_concurrency(), bench::kSize, kRounds);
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
      std::string cell = Time(row.per_op[i]);
      if (row.ops[i] < asked) {
        cell.append(" (").append(Grouped(row.ops[i])).append(row.ops[i] == 1 ? " op)" : " ops)");
      }
      line.append(" ").append(cell).append(" |");
    }
    for (size_t i = 1; i < runners.size(); ++i) {
      line.append(" ").append(Ratio(row.per_op[0] / row.per_op[i])).append(" |");
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int64_t n : kSizes) {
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
