// What a durable change costs, one call at a time on a file of N 71-byte
// records, beside the stores a user would pick for the same promise (every
// call that returned is on the disk), in one run:
// - this engine in durable mode;
// - SQLite in WAL mode with synchronous=FULL (sqlite_store.h);
// - Berkeley DB in a transactional environment, each change committed with
//   DB_TXN_SYNC (bdb_store.h);
// - the floor: the record's bytes put where the layout keeps them by one
//   pwrite, then one fdatasync, and nothing else.
// The changes: an overwrite in the middle, an append at the end, an insertion
// at the front (into a slot a deletion freed, for the engine). Counters:
// us_per_call, the median of the timed calls; syncs_per_call, the fsync and
// fdatasync calls of further calls made with strace attached (sync_count.h),
// over their number. The label names the file system of the scratch folder:
// the figures mean something only on a real disk, not on a tmpfs (point
// TMPDIR at a folder of the disk to measure).
#include <fcntl.h>
#include <sys/vfs.h>

#include <type_traits>

#include "stores.h"
#include "sync_count.h"
#ifdef TOLVEX_BENCH_BDB
#include "bdb_store.h"
#endif
#ifdef TOLVEX_BENCH_SQLITE
#include "sqlite_store.h"
#endif

namespace {

using bench::Clock;
using bench::kSize;
using bench::Names;
using bench::Seconds;

std::string FileSystemOf(const std::string& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return "unknown file system";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994:
      return "tmpfs (no disk: not a measure of durability)";
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "file system 0x%lx", static_cast<unsigned long>(fs.f_type));
      return buf;
    }
  }
}

// The floor of a durable change: the engine's layout on the disk, and per
// call the record's bytes written into one slot by one pwrite and synced by
// one fdatasync; no entry, no count, no journal.
class SyncFloorStore {
 public:
  static void MakeBase(const bench::Records& recs, const std::string& path) {
    const auto n = static_cast<int32_t>(recs.size());
    bench::WriteLayout(path, bench::MakeLayout(recs, n, false, 0));
  }
  void SetDurable(bool) {}
  void Open(const std::string& path, int64_t) {
    fd_ = ::open(path.c_str(), O_RDWR);
    if (fd_ < 0) throw std::runtime_error("floor: cannot open " + path);
    end_ = bench::FileBytes(path);
    count_ = tolvex::GetInt32(Header().data() + tolvex::kOffNRegistros);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~SyncFloorStore() { Close(); }
  void Write(int32_t pos, const uint8_t* rec) { Put(tolvex::DataOffset(pos, kSize), rec); }
  void Append(const uint8_t* rec) {
    Put(end_, rec);
    end_ += kSize;
    ++count_;
  }
  void InsertFront(const uint8_t* rec) {
    Put(tolvex::DataOffset(0, kSize), rec);
    ++count_;
  }
  int64_t Count() const { return count_; }

 private:
  std::vector<uint8_t> Header() const {
    std::vector<uint8_t> h(tolvex::kHeaderSize);
    if (::pread(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()))
      throw std::runtime_error("floor: cannot read the header");
    return h;
  }
  void Put(int64_t at, const uint8_t* rec) {
    if (::pwrite(fd_, rec, kSize, at) != kSize || ::fdatasync(fd_) != 0)
      throw std::runtime_error("floor: cannot write");
  }
  int fd_ = -1;
  int64_t end_ = 0;
  int64_t count_ = 0;
};

enum class Change { kOverwrite, kAppend, kInsertFront };

// The base file of `n` records: the store's own; the engine's with `spare`
// free slots, so that each front insertion takes one as after a deletion.
template <class Store>
void MakeBase(const std::string& path, int32_t n, int32_t spare) {
  const bench::Records recs = bench::MakeRecords(n, Names::kRandom, 1);
  if constexpr (std::is_same_v<Store, bench::EngineStore>) {
    bench::WriteLayout(path, bench::MakeLayout(recs, n + spare, true, bench::kSlotSeed));
  } else {
    Store::MakeBase(recs, path);
  }
}

// Every file of the scratch folder on the disk, so that no timed sync pays
// for writing the base.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("cannot sync " + folder);
  ::close(fd);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One row: `change` on `Store` at N = range(0), made durable; the timed
// calls are the benchmark's iterations, then `counted` more are made with
// strace attached.
template <class Store>
void Row(benchmark::State& st, Change change, int counted) {
  const auto n = static_cast<int32_t>(st.range(0));
  bench::TempDir dir;
  const std::string path = dir.File("d.db");
  try {
    const auto calls = static_cast<int32_t>(st.max_iterations) + counted;
    MakeBase<Store>(path, n, change == Change::kInsertFront ? calls : 0);
    Store store;
    store.SetDurable(true);
    // A first open and close: whatever a store makes at its first open
    // (Berkeley DB's environment, SQLite's log) is made and synced untimed.
    store.Open(path, n + calls);
    store.Close();
    SyncFolder(dir.File("."));
    store.Open(path, n + calls);
    // Two records in turn: SQLite skips writing a row that would not change,
    // so an overwrite with the same bytes again would not reach its log.
    std::mt19937_64 rng(2);
    const bench::Records fresh = {bench::MakeRecord(n, n + 1, Names::kRandom, rng),
                                  bench::MakeRecord(n + 1, n + 2, Names::kRandom, rng)};
    int64_t made = 0;
    auto call = [&] {
      const uint8_t* rec = fresh[static_cast<size_t>(made++ % 2)].data();
      switch (change) {
        case Change::kOverwrite:
          return store.Write(n / 2, rec);
        case Change::kAppend:
          return store.Append(rec);
        case Change::kInsertFront:
          return store.InsertFront(rec);
      }
    };
    std::vector<double> times;
    for (auto _ : st) {
      const auto t0 = Clock::now();
      call();
      const double s = Seconds(t0);
      times.push_back(s);
      st.SetIterationTime(s);
    }
    bench::SyncCount syncs(dir.File("strace.txt"));
    for (int i = 0; i < counted; ++i) call();
    const int64_t synced = syncs.Stop();
    const int64_t expected = n + (change == Change::kOverwrite ? 0 : calls);
    if (store.Count() != expected) throw std::runtime_error("the count is wrong");
    store.Close();
    st.counters["us_per_call"] = Median(times) * 1e6;
    if (synced >= 0) st.counters["syncs_per_call"] = static_cast<double>(synced) / counted;
    st.SetLabel(FileSystemOf(dir.File(".")) + (synced < 0 ? ", no strace: syncs not counted" : ""));
  } catch (const std::exception& e) {
    st.SkipWithError(e.what());
  }
}

struct Counts {
  int timed, counted;
};

template <class Store>
void RegisterRow(const char* change_name, Change change, const char* store, Counts counts) {
  const std::string name = std::string("BM_Durable") + change_name + "/" + store;
  benchmark::RegisterBenchmark(
      name.c_str(), [=](benchmark::State& st) { Row<Store>(st, change, counts.counted); })
      ->ArgName("N")
      ->Arg(1000000)
      ->Iterations(counts.timed)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

// Change by change, every store in turn, so that the machine's load of the
// moment falls on all of them alike. A front insertion moves every entry of
// the file (the engine) or renumbers every row (SQLite, whose call takes
// seconds at 10^6), so it runs fewer calls.
void RegisterAll() {
  struct Kind {
    const char* name;
    Change change;
    Counts counts;
  };
  for (const Kind& k : {Kind{"Overwrite", Change::kOverwrite, {500, 100}},
                        Kind{"Append", Change::kAppend, {500, 100}},
                        Kind{"InsertFront", Change::kInsertFront, {20, 5}}}) {
    RegisterRow<bench::EngineStore>(k.name, k.change, "engine", k.counts);
#ifdef TOLVEX_BENCH_SQLITE
    const bool slow = k.change == Change::kInsertFront;
    RegisterRow<bench::SqliteStore>(k.name, k.change, "sqlite_wal_full",
                                    slow ? Counts{2, 1} : k.counts);
#endif
#ifdef TOLVEX_BENCH_BDB
    RegisterRow<bench::BdbStore>(k.name, k.change, "bdb_txn_sync", k.counts);
#endif
    RegisterRow<SyncFloorStore>(k.name, k.change, "floor", k.counts);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
