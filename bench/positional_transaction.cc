/*
 * Times runs of insertions or deletions inside one transaction on each store compiled in, and
 * prints the results as tables. RegisterPositionalTransactions comes first: it sets the budget and
 * registers one benchmark per workload and size, each of which enters RunWorkload. There every
 * iteration takes each store through WorkFile, for a fresh copy of its base, and Run, which times
 * the changes and has Expect compare the result with the computed order. Finished workloads add to
 * the shared rows, which PrintPositionalTransactions reads, so it has output only after the
 * benchmarks have run. The engine is entry 0 of Stores(), and the ratios rest on that.
 */
#include "positional_transaction.h"

#include <map>

#include "figures.h"
#include "flags.h"
#include "positional_model.h"
#include "stores.h"
#if TOLVEX_BENCH_BDB
#include "bdb_store.h"
#endif
#if TOLVEX_BENCH_SQLITE
#include "sqlite_store.h"
#endif

namespace bench {
namespace {

constexpr int kRounds = 3;

struct Workload {
  const char* name;   // of the benchmark
  const char* label;  // in the table
  bool insert;        // else deletions
  bool front;         // every change at position 0, else at random ones
  int32_t changes;
};

constexpr Workload kWorkloads[] = {
    {"RandomInsertions", "1,000 insertions at random positions", true, false, 1'000},
    {"RandomDeletions", "1,000 deletions at random positions", false, false, 1'000},
    {"FrontInsertions", "1,000 insertions at the front", true, true, 1'000},
    {"FrontDeletions", "1,000 deletions at the front", false, true, 1'000},
    {"ManyRandomInsertions", "100,000 insertions at random positions", true, false, 100'000},
};

// Base makes this many fresh records and Run takes one per insertion, so a workload with more
// insertions has to raise it.
constexpr int64_t kMostChanges = 100'000;  // of any workload
// Checked only between changes, so a single slow change can run past it.
double budget = 10.0;                      // seconds of changes a round gives each store

// What the workloads of one N share, made once: the records, those to
// insert, and each store's base file.
struct Base {
  explicit Base(int64_t size) : n(size), recs(MakeRecords(n, Names::kRandom, 1)) {
    // Records n, n + 1, ...: unlike any of recs.
    std::mt19937_64 rng(6);
    for (int64_t j = 0; j < kMostChanges; ++j)
      fresh.push_back(MakeRecord(n + j, n, Names::kRandom, rng));
  }
  // Undoes the coding of AfterInsertions: 5 is recs[5], -1 is fresh[0] and -3 is fresh[2].
  const Record& Holding(int64_t k) const {
    return k >= 0 ? recs[static_cast<size_t>(k)] : fresh[static_cast<size_t>(-1 - k)];
  }

  // Has to stay declared before recs, whose initializer reads it.
  int64_t n;
  TempDir dir;
  Records recs;
  Records fresh;  // the j-th change inserts fresh[j]
  // Base file by store name, filled by WorkFile on first use.
  std::map<std::string, std::string> files;
};

// The positions of `w`'s changes, each in the list as it is at that change.
std::vector<int32_t> Positions(const Workload& w, int64_t n) {
  // The seed is fixed, so the same workload and size draw the same positions in every run.
  std::mt19937_64 rng(7);
  std::vector<int32_t> at(static_cast<size_t>(w.changes), 0);
  if (w.front) return at;
  for (int64_t j = 0; j < w.changes; ++j) {
    // An insertion may also go behind the last record, hence the extra one: with n = 1,000,000 the
    // first insertion picks from 0 to 1,000,000, the first deletion from 0 to 999,999.
    const int64_t count = w.insert ? n + j + 1 : n - j;  // the positions to choose from
    at[static_cast<size_t>(j)] = static_cast<int32_t>(rng() % static_cast<uint64_t>(count));
  }
  return at;
}

struct Timing {
  double changes = 0;  // seconds from Begin to the last change
  double commit = 0;
  double close = 0;
  int64_t done = 0;  // changes made
  int64_t peak = 0;  // bytes, -1 where not known
  double Whole() const { return changes + commit + close; }
};

// The exception ends the workload: RunWorkload catches it and reports it under the name of the
// store that was running.
[[noreturn]] void Wrong(const std::string& what) { throw std::runtime_error(what); }

// The store holds what the first `done` changes leave: the count, 1,000
// positions spread over the list and the first 100 records inserted.
template <typename S>
void Expect(S& s, const Workload& w, const std::vector<int32_t>& at, int64_t done, const Base& b) {
  // The budget may have stopped the store early, so the expected order comes from the changes
  // really made, not from the whole workload.
  const std::vector<int32_t> made(at.begin(), at.begin() + done);
  const std::vector<int64_t> order =
      w.insert ? AfterInsertions(b.n, made) : AfterDeletions(b.n, made);
  if (s.Count() != static_cast<int64_t>(order.size())) Wrong("wrong count");
  std::vector<size_t> check;
  const size_t step = std::max<size_t>(1, order.size() / 1000);
  for (size_t i = 0; i < order.size(); i += step) check.push_back(i);
  // The stride can miss the end: 1,001,000 records give a step of 1,001, whose last stop is
  // 999,999, while the last record is at 1,000,999.
  check.push_back(order.size() - 1);
  for (size_t i = 0; i < order.size() && check.size() < 1100; ++i) {
    // Negative entries are inserted records, so deletions add nothing here.
    if (order[i] < 0) check.push_back(i);
  }
  Record out;
  for (size_t i : check) {
    s.Read(static_cast<int32_t>(i), out.data());
    if (out != b.Holding(order[i])) Wrong("wrong record at " + std::to_string(i));
  }
}

template <typename S>
Timing Run(const Workload& w, const std::vector<int32_t>& at, const Base& b,
           const std::string& path) {
  S s;
  const PeakMemory memory;
  // The second argument is the count after every insertion, the most the list can reach;
  // SqliteStore ignores it.
  s.Open(path, b.n + w.changes);
  Timing t;
  const auto t0 = Clock::now();
  s.Begin();
  // The first change runs whatever the budget, so done is at least 1 and RunWorkload can divide by
  // it. A store needing 12 s a change under a budget of 10 s stops after one.
  while (t.done < w.changes && (t.done == 0 || Seconds(t0) < budget)) {
    const auto j = static_cast<size_t>(t.done);
    if (w.insert) {
      s.Insert(at[j], b.fresh[j].data());
    } else {
      s.Delete(at[j]);
    }
    ++t.done;
  }
  t.changes = Seconds(t0);
  const auto t1 = Clock::now();
  s.Commit();
  t.commit = Seconds(t1);
  // Sits between the clocks of the commit and the close, so neither counts it, and needs the store
  // still open for its reads.
  Expect(s, w, at, t.done, b);
  const auto t2 = Clock::now();
  s.Close();
  t.close = Seconds(t2);
  t.peak = memory.Bytes();
  return t;
}

struct Store {
  // Also names the store's files and prefixes its counters, so no two stores may share one.
  const char* name;
  const char* label;
  void (*make_base)(const Records&, const std::string&);
  Timing (*run)(const Workload&, const std::vector<int32_t>&, const Base&, const std::string&);
};

// Turns a store class into plain function pointers, so that stores of unrelated types fit one
// list; S needs kName, kLabel, a static MakeBase and the calls Run and Expect make.
template <typename S>
Store StoreOf() {
  return {S::kName, S::kLabel, &S::MakeBase, &Run<S>};
}

// The order here is the order of the table's columns and of the vectors in Row. The engine has to
// stay first.
const std::vector<Store>& Stores() {
  static const std::vector<Store> stores = {
    StoreOf<EngineStore>(),
#if TOLVEX_BENCH_BDB
    StoreOf<BdbTxnStore>(),
    StoreOf<BdbStore>(),
#endif
#if TOLVEX_BENCH_SQLITE
    StoreOf<SqliteStore>(),
#endif
  };
  return stores;
}

// A copy of the store's base file (made on first use) to work on.
std::string WorkFile(const Store& store, Base& b) {
  const std::string work = b.dir.File(std::string(store.name) + ".work");
  RemoveStoreFiles(work);
  // made is true only for a name not yet in the map, so later rounds and workloads on the same
  // Base reuse the file.
  auto [it, made] = b.files.try_emplace(store.name);
  if (made) {
    it->second = b.dir.File(std::string(store.name) + ".base");
    store.make_base(b.recs, it->second);
  }
  SyncedCopy(it->second, work);
  return work;
}

struct Row {
  // Points into kWorkloads, which lasts as long as the program.
  const Workload* work;
  int64_t n;
  std::vector<double> whole, commit, close, peak;  // medians, one per store
  std::vector<int64_t> done;                       // fewest in a round
  std::vector<double> ratio;                       // the engine's time per change over the store's
};
std::vector<Row> rows;

void RunWorkload(benchmark::State& st, const Workload& w, int64_t n) {
  const auto& stores = Stores();
  const size_t k = stores.size();
  std::vector<std::vector<double>> whole(k), commit(k), close(k), peak(k), ratio(k);
  std::vector<int64_t> done(k, INT64_MAX);
  const char* failed = "setup";  // what a failure names
  try {
    Base& b = OneAtATime<Base>(n);
    const std::vector<int32_t> at = Positions(w, n);
    size_t round = 0;
    std::vector<double> per_change(k);
    for (auto _ : st) {
      for (size_t r = 0; r < k; ++r) {
        // With four stores, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so no store
        // always goes first.
        const size_t i = (r + round) % k;
        failed = stores[i].name;
        const std::string work = WorkFile(stores[i], b);
        const Timing t = stores[i].run(w, at, b, work);
        RemoveStoreFiles(work);
        whole[i].push_back(t.Whole());
        commit[i].push_back(t.commit);
        close[i].push_back(t.close);
        peak[i].push_back(static_cast<double>(t.peak));
        done[i] = std::min(done[i], t.done);
        // Stores may make different numbers of changes, so only time per change compares them:
        // 1,000 in 0.01 s is 10 microseconds each, 20 in 10 s is half a second each.
        per_change[i] = t.Whole() / static_cast<double>(t.done);
        // The benchmark's own time is the engine's alone; the other stores show up in the
        // counters.
        if (i == 0) st.SetIterationTime(t.Whole());
      }
      // Both times come from the same round. ratio[0] stays empty, which is why the row below gets
      // a fixed 1.0 for the engine.
      for (size_t i = 1; i < k; ++i) ratio[i].push_back(per_change[0] / per_change[i]);
      ++round;
    }
  } catch (const std::exception& e) {
    st.SkipWithError((std::string(failed) + ": " + e.what()).c_str());
    return;
  }
  // Reached only when every round succeeded, so a failed workload has no line in the tables.
  Row row{&w, n, {}, {}, {}, {}, done, {}};
  for (size_t i = 0; i < k; ++i) {
    row.whole.push_back(Median(whole[i]));
    row.commit.push_back(Median(commit[i]));
    row.close.push_back(Median(close[i]));
    row.peak.push_back(Median(peak[i]));
    row.ratio.push_back(i == 0 ? 1.0 : Median(ratio[i]));
    const std::string name = stores[i].name;
    st.counters[name + "_ms"] = row.whole[i] * 1e3;
    st.counters[name + "_commit_ms"] = row.commit[i] * 1e3;
    st.counters[name + "_close_ms"] = row.close[i] * 1e3;
    st.counters[name + "_peak_mb"] = row.peak[i] / 1e6;
    if (done[i] < w.changes) st.counters[name + "_changes"] = static_cast<double>(done[i]);
    if (i > 0) st.counters["engine/" + name] = row.ratio[i];
  }
  rows.push_back(std::move(row));
}

}  // namespace

void RegisterPositionalTransactions(int* argc, char** argv) {
  const std::string seconds = TakeFlag(argc, argv, "--tx_budget=", "10");
  budget = std::atof(seconds.c_str());
  // Text that is not a number reads as 0 and is refused; the negated test also refuses NaN.
  if (!(budget > 0)) {
    std::fprintf(stderr, "%s: --tx_budget= takes seconds above 0: %s\n", argv[0], seconds.c_str());
    std::exit(2);
  }
  for (int64_t n : TakeSizes(argc, argv, "--tx_sizes=", {1'000'000})) {
    for (const Workload& w : kWorkloads) {
      const std::string name = std::string("InTransaction/") + w.name + "/" + std::to_string(n);
      // w can be held by reference because kWorkloads is static; n is a loop variable and has to
      // be copied.
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&w, n](benchmark::State& st) { RunWorkload(st, w, n); })
          ->Iterations(kRounds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void PrintPositionalTransactions() {
  if (rows.empty()) return;
  const auto& stores = Stores();
  std::printf(
      "\nPositional changes in one transaction, measured on %s on %s (one core used); "
      "medians of %d interleaved rounds; the whole transaction, Begin to Commit and the close "
      "after it; (k ops): a store stopped after %g s of changes; engine/X, time per change, the "
      "median of the rounds' own ratios, above 1: the engine is slower.\n\n",
      Today().c_str(), Machine().c_str(), kRounds, budget);
  std::string head = "| workload | N |", rule = "|---|---:|";
  for (const Store& s : stores) head += std::string(" ") + s.label + " |", rule += "---:|";
  for (size_t i = 1; i < stores.size(); ++i) {
    head += std::string(" engine/") + stores[i].label + " |", rule += "---:|";
  }
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (const Row& row : rows) {
    std::string line = std::string("| ") + row.work->label + " | " + Grouped(row.n) + " |";
    for (size_t i = 0; i < stores.size(); ++i) {
      std::string cell = Time(row.whole[i]);
      if (row.done[i] < row.work->changes) {
        cell.append(" (").append(Grouped(row.done[i])).append(row.done[i] == 1 ? " op)" : " ops)");
      }
      line.append(" ").append(cell).append(" |");
    }
    for (size_t i = 1; i < stores.size(); ++i)
      line.append(" ").append(Ratio(row.ratio[i])).append(" |");
    std::printf("%s\n", line.c_str());
  }
  std::printf(
      "\nThe Commit and the close alone (counted above), and the peak memory of the run:\n\n");
  head = "| workload | N |", rule = "|---|---:|";
  // The headings run through all stores for one measure before the next, and the three loops that
  // fill each line below have to keep that order.
  for (const char* what : {"commit", "close", "peak"}) {
    for (const Store& s : stores)
      head += std::string(" ") + s.label + ": " + what + " |", rule += "---:|";
  }
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (const Row& row : rows) {
    std::string line = std::string("| ") + row.work->label + " | " + Grouped(row.n) + " |";
    for (double c : row.commit) line.append(" ").append(Time(c)).append(" |");
    for (double c : row.close) line.append(" ").append(Time(c)).append(" |");
    for (double p : row.peak) line.append(" ").append(Memory(p)).append(" |");
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace bench
