// What durable mode costs: insertion at the front, append at the end and
// overwrite in the middle, one operation at a time on a file of N 71-byte
// records, with the mode off (0) and on (1). Counters: engine_ms per
// operation. The label names the file system the scratch folder is on: the
// figures mean something only on a real disk, not on a tmpfs (point TMPDIR
// at a folder of the disk to measure).
#include <sys/vfs.h>

#include "bench_util.h"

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

// Times `op` on a base of N records (range 0) with durable mode as range 1
// says; `undo`, untimed, brings the base back after each call (null for an
// operation whose effect may pile up).
template <typename Op, typename Undo>
void Measure(benchmark::State& st, Op op, Undo undo) {
  const auto n = static_cast<int32_t>(st.range(0));
  bench::TempDir dir;
  const std::string path = dir.File("d.fil");
  bench::WriteLayout(path,
                     bench::MakeLayout(bench::MakeRecords(n, Names::kRandom, 1), n, false, 1));
  Tolvex db;
  db.SetDurable(st.range(1) != 0);
  // The close syncs the new file, so no timed sync pays for writing it.
  if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
  db.CerrarReg();
  if (db.AbrirReg(path.c_str(), kSize) != 0) return st.SkipWithError("open");
  std::mt19937_64 rng(2);
  const bench::Record fresh = bench::MakeRecord(n, n + 1, Names::kRandom, rng);
  uint8_t rec[kSize];
  std::memcpy(rec, fresh.data(), kSize);
  double engine = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (op(db, rec) != 0) return st.SkipWithError("operation");
    const double s = Seconds(t0);
    engine += s;
    st.SetIterationTime(s);
    if (undo(db) != 0) return st.SkipWithError("restore");
  }
  db.CerrarReg();
  st.counters["engine_ms"] = engine / static_cast<double>(st.iterations()) * 1e3;
  st.SetLabel(FileSystemOf(dir.File(".")));
}

int Nothing(Tolvex&) { return 0; }

void BM_DurableInsertFront(benchmark::State& st) {
  Measure(
      st, [](Tolvex& db, const uint8_t* rec) { return db.InsReg(rec, 0, 0); },
      [](Tolvex& db) { return db.DelReg(0); });
}
void BM_DurableAppend(benchmark::State& st) {
  Measure(
      st, [](Tolvex& db, const uint8_t* rec) { return db.InsReg(rec, db.Registros(), 0); },
      Nothing);
}
void BM_DurableOverwrite(benchmark::State& st) {
  Measure(
      st, [](Tolvex& db, const uint8_t* rec) { return db.EscribeReg(rec, db.Registros() / 2); },
      Nothing);
}

void Grid(benchmark::internal::Benchmark* b) {
  for (const int64_t n : {1000, 100000, 1000000}) {
    for (const int64_t durable : {0, 1}) b->Args({n, durable});
  }
  b->ArgNames({"N", "durable"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DurableInsertFront)->Apply(Grid);
BENCHMARK(BM_DurableAppend)->Apply(Grid);
BENCHMARK(BM_DurableOverwrite)->Apply(Grid);

}  // namespace
