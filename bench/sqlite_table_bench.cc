// The tolvex SQLite module against a native SQLite table holding the same
// rows, in one run: 10^6 console-program records (71 bytes) in two data
// files, one with the records in slot order (as a load or a compaction
// leaves them) and one with them in random slots (as after a long life of
// insertions and deletions), and in a table records(pos INTEGER PRIMARY
// KEY, nombre, apellidos, DNI, Grupo) whose key is the position (WAL,
// synchronous=OFF, as compare_bench runs SQLite).
// Both go through the same SQLite and prepared statements:
//   - a filtered full scan, SELECT count(*) ... WHERE Grupo = 3, on each file;
//   - count(*), plain and filtered, of a read-only table (mode=ro, a copy of
//     the file in slot order) beside the table for changes and the native;
//   - a point lookup of a random position, every column read (random slots);
//   - 10,000 UPDATEs by random position in one transaction (random slots).
// Each benchmark reports the time per operation of each (tolvex_us,
// native_us, the mean over the rounds) and their ratio (tolvex/native,
// above 1 the module is slower).
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "tolvex_sqlite.h"

namespace {

constexpr int32_t kRecords = 1'000'000;
constexpr int kUpdates = 10'000;

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql.c_str());
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) Fail(db, sql.c_str());
  return st;
}

// One connection holding the tables: `ordered` and `scattered` over the
// data files, `records` native in its own database file.
struct Tables {
  bench::TempDir dir;
  sqlite3* db = nullptr;

  Tables() {
    const bench::Records recs = bench::MakeRecords(kRecords, bench::Names::kRandom, 20);
    bench::WriteLayout(dir.File("ordered.fil"), bench::MakeLayout(recs, kRecords, false, 21));
    bench::WriteLayout(dir.File("scattered.fil"), bench::MakeLayout(recs, kRecords, true, 21));
    if (sqlite3_open(dir.File("native.db").c_str(), &db) != SQLITE_OK) Fail(db, "open");
    if (tolvex_sqlite_register(db) != SQLITE_OK) Fail(db, "register");
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=OFF");
    // The reader's file is a file of its own, as the tables for changes
    // hold theirs alone.
    bench::WriteLayout(dir.File("reader.fil"), bench::MakeLayout(recs, kRecords, false, 21));
    for (const char* name : {"ordered", "scattered"}) {
      Exec(db, std::string("CREATE VIRTUAL TABLE temp.") + name + " USING tolvex(file='" +
                   dir.File(std::string(name) + ".fil") + "')");
    }
    Exec(db, "CREATE VIRTUAL TABLE temp.reader USING tolvex(file='" + dir.File("reader.fil") +
                 "', mode=ro)");
    Exec(db,
         "CREATE TABLE records(pos INTEGER PRIMARY KEY, nombre TEXT, apellidos TEXT, "
         "DNI INTEGER, Grupo INTEGER)");
    // The native table is filled from the live one: the same rows.
    Exec(db, "INSERT INTO records SELECT position, nombre, apellidos, DNI, Grupo FROM ordered");
  }
  ~Tables() { sqlite3_close(db); }
};

Tables& Shared() {
  static Tables t;
  return t;
}

// Runs `one` (a whole operation) with each statement in turn, rotating
// which goes first; the mean seconds per operation of each.
template <typename One>
std::vector<double> Times(benchmark::State& state, const std::vector<const char*>& sqls, One one) {
  Tables& t = Shared();
  const size_t n = sqls.size();
  std::vector<sqlite3_stmt*> st;
  for (const char* sql : sqls) st.push_back(Prepare(t.db, sql));
  std::vector<double> seconds(n, 0.0);
  int64_t rounds = 0;
  std::mt19937 rng(5);
  for (auto _ : state) {
    for (size_t k = 0; k < n; ++k) {
      const size_t which = (k + static_cast<size_t>(rounds)) % n;
      const auto start = bench::Clock::now();
      one(t.db, st[which], rng);
      seconds[which] += bench::Seconds(start);
    }
    ++rounds;
  }
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  for (double& s : seconds) s /= static_cast<double>(rounds);
  return seconds;
}

// The module's table against the native one: both times per operation and
// their ratio.
template <typename One>
void Compare(benchmark::State& state, const char* live, const char* native, One one) {
  const std::vector<double> s = Times(state, {live, native}, one);
  state.counters["tolvex_us"] = s[0] * 1e6;
  state.counters["native_us"] = s[1] * 1e6;
  state.counters["tolvex/native"] = s[0] / s[1];
}

void BM_FilteredScan(benchmark::State& state) {
  const bool scattered = state.range(0) != 0;
  state.SetLabel(scattered ? "records in random slots" : "records in slot order");
  Compare(state,
          scattered ? "SELECT count(*) FROM scattered WHERE Grupo = 3"
                    : "SELECT count(*) FROM ordered WHERE Grupo = 3",
          "SELECT count(*) FROM records WHERE Grupo = 3", [](sqlite3* db, sqlite3_stmt* st, auto&) {
            if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 0) != kRecords / 40) {
              Fail(db, "count");
            }
            sqlite3_reset(st);
          });
}

// A read-only table (mode=ro) beside one open for changes over the same
// records in slot order, and the native table: count(*) and the filtered
// count, which reads a field of every record.
void BM_ReadOnlyScan(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  state.SetLabel(filtered ? "count(*) WHERE Grupo = 3" : "count(*)");
  const std::string where = filtered ? " WHERE Grupo = 3" : "";
  const std::string ro = "SELECT count(*) FROM reader" + where,
                    rw = "SELECT count(*) FROM ordered" + where,
                    native = "SELECT count(*) FROM records" + where;
  const int expected = filtered ? kRecords / 40 : kRecords;
  const std::vector<double> s =
      Times(state, {ro.c_str(), rw.c_str(), native.c_str()},
            [expected](sqlite3* db, sqlite3_stmt* st, auto&) {
              if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 0) != expected) {
                Fail(db, "count");
              }
              sqlite3_reset(st);
            });
  state.counters["ro_us"] = s[0] * 1e6;
  state.counters["rw_us"] = s[1] * 1e6;
  state.counters["native_us"] = s[2] * 1e6;
  state.counters["ro/rw"] = s[0] / s[1];
  state.counters["ro/native"] = s[0] / s[2];
}

void BM_PointLookup(benchmark::State& state) {
  Compare(state, "SELECT nombre, apellidos, DNI, Grupo FROM scattered WHERE position = ?",
          "SELECT nombre, apellidos, DNI, Grupo FROM records WHERE pos = ?",
          [](sqlite3* db, sqlite3_stmt* st, std::mt19937& rng) {
            for (int k = 0; k < 1000; ++k) {
              sqlite3_bind_int(st, 1, static_cast<int>(rng() % kRecords));
              if (sqlite3_step(st) != SQLITE_ROW) Fail(db, "lookup");
              for (int c = 0; c < 4; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
              sqlite3_reset(st);
            }
          });
  state.SetLabel("1,000 lookups per operation");
}

void BM_UpdatesInOneTransaction(benchmark::State& state) {
  Compare(state, "UPDATE scattered SET Grupo = ? WHERE position = ?",
          "UPDATE records SET Grupo = ? WHERE pos = ?",
          [](sqlite3* db, sqlite3_stmt* st, std::mt19937& rng) {
            Exec(db, "BEGIN");
            for (int k = 0; k < kUpdates; ++k) {
              // Grupo stays in 0..39 so the scan's count keeps its figure.
              const int pos = static_cast<int>(rng() % kRecords);
              sqlite3_bind_int(st, 1, pos % 40);
              sqlite3_bind_int(st, 2, pos);
              if (sqlite3_step(st) != SQLITE_DONE) Fail(db, "update");
              sqlite3_reset(st);
            }
            Exec(db, "COMMIT");
          });
  state.SetLabel("10,000 updates per operation");
}

BENCHMARK(BM_FilteredScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadOnlyScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PointLookup)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_UpdatesInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
