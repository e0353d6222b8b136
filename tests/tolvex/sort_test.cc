// Sorting: the worked examples read exactly the positions they must and make
// exactly the exchanges they must; the counts for 800 records; a plain
// recursive model of the algorithm agrees with the engine on the final
// permutation (equal keys included), the number of comparisons and the final
// current record, also on damaged files and with inconsistent comparisons;
// arrangements that nest the sort thousands of steps deep run on a thread
// whose stack could never hold that many frames; failures of every kind.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/fault_fs.h"
#include "../support/file_image.h"
#include "test_util.h"
#include "tolvex/file.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::EntryOf;
using tolvex_test::NRegistrosOf;

// A record: the sort key and an identity that tells equal keys apart.
struct Rec {
  int32_t key;
  int32_t id;
};
constexpr int32_t kSize = sizeof(Rec);
constexpr char kPath[] = "sort.fil";

// Comparisons made, by the engine or the model.
int64_t g_compares = 0;

Rec Load(const void* p) {
  Rec r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

int ByKey(const void* a, const void* b) {
  ++g_compares;
  const int32_t x = Load(a).key, y = Load(b).key;
  return x < y ? -1 : (x > y ? 1 : 0);
}
int NeverBelow(const void*, const void*) {
  ++g_compares;
  return 0;
}
std::mt19937 g_coin;
int Coin(const void*, const void*) {
  ++g_compares;
  return static_cast<int>(g_coin() % 3) - 1;
}

// Data files held in memory; the data file's transfers (not its journal's)
// are counted, can be logged and one chosen transfer made to fail.
struct SortFs {
  SortFs() { fs.Watch(kPath); }
  tolvex_test::MemoryFileSystem memory;
  tolvex_test::FaultFileSystem fs{&memory};
};
using Transfer = tolvex_test::FaultFileSystem::Transfer;

// What the log says a sort did: the positions of the records read (an entry
// read followed by a data read) and of the entries written, in order.
struct Seen {
  std::vector<int32_t> reads;
  std::vector<int32_t> entry_writes;
};
bool IsEntry(const Transfer& t) {
  return (t.offset - tolvex::kHeaderSize) % tolvex::SlotSize(kSize) == 0;
}
int32_t IndexOf(const Transfer& t) {
  return static_cast<int32_t>((t.offset - tolvex::kHeaderSize) / tolvex::SlotSize(kSize));
}
// Whether transfer i is part of a record read rather than of an exchange.
bool InRecordRead(const std::vector<Transfer>& log, size_t i) {
  if (log[i].write) return false;
  if (!IsEntry(log[i])) return true;
  return i + 1 < log.size() && !log[i + 1].write && !IsEntry(log[i + 1]);
}
Seen Observe(const std::vector<Transfer>& log) {
  Seen seen;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].write) {
      seen.entry_writes.push_back(IndexOf(log[i]));
    } else if (IsEntry(log[i]) && InRecordRead(log, i)) {
      seen.reads.push_back(IndexOf(log[i]));
    }
  }
  return seen;
}

// The algorithm as it has always been written: recursive, on records held in
// memory, position by position. `bad` marks entries that cannot be read.
struct Model {
  explicit Model(std::vector<Rec> r, Tolvex::Compare f = ByKey)
      : recs(std::move(r)), bad(recs.size()), fcmp(f) {}

  std::vector<Rec> recs;
  std::vector<bool> bad;
  Tolvex::Compare fcmp;
  int64_t fail_read = -1;  // the record read (counting from 0) whose transfer fails
  int64_t attempts = 0;
  int32_t actual = 0;
  std::vector<int32_t> reads;
  int64_t exchanges = 0;
  int depth = 0;
  int deepest = 0;

  bool Read(Rec* out, int32_t pos) {
    if (pos < 0 || pos >= static_cast<int32_t>(recs.size())) return false;
    if (attempts++ == fail_read) return false;  // the position stays as it was
    actual = pos;
    if (bad[static_cast<size_t>(pos)]) return false;
    reads.push_back(pos);
    *out = recs[static_cast<size_t>(pos)];
    return true;
  }
  int Step(int32_t izquierda, int32_t derecha) {
    deepest = std::max(deepest, ++depth);
    const int result = Partition(izquierda, derecha);
    --depth;
    return result;
  }
  int Partition(int32_t izquierda, int32_t derecha) {
    int32_t i = izquierda, j = derecha;
    Rec a, b;
    if (!Read(&a, (izquierda + derecha) / 2 + 1)) return 1;
    do {
      if (!Read(&b, i)) return 1;
      while (i < derecha && fcmp(&b, &a) < 0) {
        if (!Read(&b, ++i)) return 1;
      }
      if (!Read(&b, j)) return 1;
      while (j > izquierda && fcmp(&a, &b) < 0) {
        if (!Read(&b, --j)) return 1;
      }
      if (i <= j) {
        std::swap(recs[static_cast<size_t>(i)], recs[static_cast<size_t>(j)]);
        std::vector<bool>::swap(bad[static_cast<size_t>(i)], bad[static_cast<size_t>(j)]);
        ++exchanges;
        ++i;
        --j;
      }
    } while (i <= j);
    int result = 0;
    if (izquierda < j) result |= Step(izquierda, j);
    if (i < derecha) result |= Step(i, derecha);
    return result;
  }
};

std::vector<Rec> WithKeys(const std::vector<int32_t>& keys) {
  std::vector<Rec> recs;
  for (size_t k = 0; k < keys.size(); ++k) recs.push_back({keys[k], static_cast<int32_t>(k)});
  return recs;
}

// Keys 0 .. n - 1 arranged so that every step peels the largest record off
// its range and the sort nests n - 1 steps deep: built backwards from the
// sorted order, undoing each step's one exchange of its pivot position
// r / 2 + 1 with the range's end r.
std::vector<int32_t> Deepest(int32_t n) {
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) keys[static_cast<size_t>(k)] = k;
  for (int32_t r = 1; r < n; ++r) {
    std::swap(keys[static_cast<size_t>(r / 2 + 1)], keys[static_cast<size_t>(r)]);
  }
  return keys;
}

class SortTest : public ::testing::Test {
 protected:
  // A data file of these records, appended in order, open on `db_`.
  void Make(const std::vector<Rec>& recs) {
    ASSERT_EQ(db_.AbrirReg(kPath, kSize), 0);
    for (const Rec& r : recs) ASSERT_EQ(db_.InsReg(&r, db_.Registros(), 1), 0);
  }
  Bytes& OnDisk() { return memory_.bytes(kPath); }
  // The records in logical order, as the bytes hold them.
  std::vector<Rec> Records() {
    std::vector<Rec> out;
    for (const Bytes& r : tolvex_test::LogicalRecords(OnDisk())) out.push_back(Load(r.data()));
    return out;
  }
  // The slot each entry names, in logical order.
  std::vector<int32_t> EntrySlots() {
    std::vector<int32_t> slots;
    for (int32_t k = 0; k < db_.Registros(); ++k) slots.push_back(EntryOf(OnDisk(), k).pos);
    return slots;
  }
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const Rec& r : Records()) ids.push_back(r.id);
    return ids;
  }
  // Sorts with logging on and returns what the log shows.
  Seen LoggedSort() {
    fs_.log().clear();
    fs_.set_logging(true);
    EXPECT_EQ(db_.SortReg(ByKey), 0) << db_.cError;
    fs_.set_logging(false);
    return Observe(fs_.log());
  }

  SortFs files_;
  tolvex_test::MemoryFileSystem& memory_ = files_.memory;
  tolvex_test::FaultFileSystem& fs_ = files_.fs;
  Tolvex db_{&fs_};
};

std::vector<int32_t> IdsOf(const std::vector<Rec>& recs) {
  std::vector<int32_t> ids;
  for (const Rec& r : recs) ids.push_back(r.id);
  return ids;
}

struct Worked {
  const char* name;
  std::vector<int32_t> keys;
  std::vector<int32_t> reads;         // positions, in order
  std::vector<int32_t> entry_writes;  // each exchange writes j, then i
  std::vector<int32_t> ids;           // afterwards, in logical order
  int32_t actual;
};

TEST_F(SortTest, WorkedExamplesReadAndExchangeExactly) {
  const std::vector<Worked> cases = {
      {"C, B, A", {3, 2, 1}, {2, 0, 2, 1, 1, 0, 2, 1, 2, 2}, {2, 0, 2, 2}, {2, 1, 0}, 2},
      {"two in order: entry 1 rewritten in place", {1, 2}, {1, 0, 1, 1}, {1, 1}, {0, 1}, 1},
      {"two reversed", {2, 1}, {1, 0, 1}, {1, 0}, {1, 0}, 1},
      {"two equal: always exchanged", {5, 5}, {1, 0, 1}, {1, 0}, {1, 0}, 1},
  };
  for (const Worked& c : cases) {
    SCOPED_TRACE(c.name);
    memory_.Remove(kPath);
    Make(WithKeys(c.keys));
    const Bytes before = OnDisk();
    const Seen seen = LoggedSort();
    EXPECT_EQ(seen.reads, c.reads);
    EXPECT_EQ(seen.entry_writes, c.entry_writes);
    EXPECT_EQ(Ids(), c.ids);
    EXPECT_EQ(db_.RegActual(), c.actual);
    const Bytes& after = OnDisk();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + tolvex::kHeaderSize, after.begin()));

    // The model takes the same path.
    Model m(WithKeys(c.keys));
    EXPECT_EQ(m.Step(0, static_cast<int32_t>(c.keys.size()) - 1), 0);
    EXPECT_EQ(m.reads, c.reads);
    EXPECT_EQ(IdsOf(m.recs), c.ids);
    db_.CerrarReg();
  }
}

TEST_F(SortTest, FewerThanTwoRecordsFailWithCode4AndTouchNothing) {
  const Rec r{1, 0};
  // Live records, and free entries left behind them by deletions.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {0, 1}, {1, 0}, {1, 2}};
  for (auto [live, freed] : cases) {
    SCOPED_TRACE(std::to_string(live) + " live, " + std::to_string(freed) + " free");
    memory_.Remove(kPath);
    ASSERT_EQ(db_.AbrirReg(kPath, kSize), 0);
    for (int k = 0; k < live + freed; ++k) ASSERT_EQ(db_.InsReg(&r, 0, 0), 0);
    for (int k = 0; k < freed; ++k) ASSERT_EQ(db_.DelReg(0), 0);
    const int32_t actual = db_.RegActual();
    const Bytes before = OnDisk();
    fs_.Arm(-1);
    EXPECT_EQ(db_.SortReg(ByKey), 1);
    EXPECT_EQ(db_.lError, 4);
    EXPECT_STREQ(db_.cError, "No se pudo acceder a esa posici\xA2n.");
    EXPECT_EQ(fs_.transfers(), 0) << "nothing may be read";
    EXPECT_EQ(OnDisk(), before);
    EXPECT_EQ(db_.RegActual(), actual);
    db_.CerrarReg();
  }
}

TEST_F(SortTest, NoFileInUse) {
  // Never opened: the record size is 0, so the buffers come first.
  EXPECT_EQ(db_.SortReg(ByKey), 1);
  EXPECT_EQ(db_.lError, 7);
  EXPECT_STREQ(db_.cError, "Memoria insuficiente. Operaci\xA2n cancelada");
  EXPECT_EQ(db_.SortRegi(ByKey, 0, 1), 1);
  EXPECT_EQ(db_.lError, 7);

  // Closed: the first read fails (code 5 inside it), and the step reports 4.
  Make(WithKeys({3, 2, 1}));
  db_.CerrarReg();
  const Bytes before = OnDisk();
  EXPECT_EQ(db_.SortReg(ByKey), 1);
  EXPECT_EQ(db_.lError, 4);
  EXPECT_EQ(OnDisk(), before);
}

// A stored record size of 0 never reaches a sort's buffer request: the open
// refuses the file (code 3) and leaves it untouched.
TEST_F(SortTest, RecordSizeZeroIsRefusedAtTheOpen) {
  Bytes& b = memory_.bytes(kPath);
  b = tolvex_test::FileImage(0, 2, {tolvex_test::Live(1), tolvex_test::Live(0)});
  const Bytes before = b;
  EXPECT_EQ(db_.AbrirReg(kPath, 0), 1);
  EXPECT_EQ(db_.lError, 3);
  EXPECT_EQ(OnDisk(), before);
  fs_.Arm(-1);
  EXPECT_EQ(db_.SortReg(ByKey), 1);
  EXPECT_EQ(db_.lError, 7) << "the record size 0 read from the file";
  EXPECT_EQ(fs_.transfers(), 0);
}

struct Counts {
  const char* name;
  std::vector<int32_t> keys;
  int64_t reads, compares, exchanges;
  int deepest;
};

TEST_F(SortTest, EightHundredRecordsTakeTheirCounts) {
  std::vector<int32_t> descending, equal(800, 7);
  for (int32_t k = 0; k < 800; ++k) descending.push_back(800 - k);
  const std::vector<Counts> cases = {
      {"strictly descending", descending, 7889, 7090, 932, 10},
      {"all equal", equal, 7903, 7392, 3696, 9},
  };
  for (const Counts& c : cases) {
    SCOPED_TRACE(c.name);
    memory_.Remove(kPath);
    Make(WithKeys(c.keys));
    g_compares = 0;
    const Seen seen = LoggedSort();
    EXPECT_EQ(g_compares, c.compares);
    EXPECT_EQ(static_cast<int64_t>(seen.reads.size()), c.reads);
    EXPECT_EQ(static_cast<int64_t>(seen.entry_writes.size()), 2 * c.exchanges);
    const std::vector<Rec> sorted = Records();
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const Rec& x, const Rec& y) { return x.key < y.key; }));

    Model m(WithKeys(c.keys));
    g_compares = 0;
    EXPECT_EQ(m.Step(0, 799), 0);
    EXPECT_EQ(g_compares, c.compares);
    EXPECT_EQ(m.exchanges, c.exchanges);
    EXPECT_EQ(m.deepest, c.deepest);
    EXPECT_EQ(IdsOf(m.recs), Ids()) << "equal keys end in the model's order";
    db_.CerrarReg();
  }
}

// Runs `body` on a thread with a stack of `bytes`.
void OnSmallStack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// Sorts `keys` on the engine, on a 64 KiB stack, and checks the outcome
// against the model: order, comparisons, final current record. Returns how
// deep the model's recursion went.
int SortDeep(const std::vector<int32_t>& keys) {
  SortFs files;
  Tolvex db(&files.fs);
  EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
  for (const Rec& r : WithKeys(keys)) EXPECT_EQ(db.InsReg(&r, db.Registros(), 1), 0);
  int result = -1;
  g_compares = 0;
  OnSmallStack(64 * 1024, [&] { result = db.SortReg(ByKey); });
  EXPECT_EQ(result, 0);
  const int64_t engine_compares = g_compares;

  Model m(WithKeys(keys));
  g_compares = 0;
  EXPECT_EQ(m.Step(0, static_cast<int32_t>(keys.size()) - 1), 0);
  EXPECT_EQ(engine_compares, g_compares);
  EXPECT_EQ(db.RegActual(), m.actual);
  std::vector<int32_t> got;
  for (const Bytes& r : tolvex_test::LogicalRecords(files.memory.bytes(kPath)))
    got.push_back(Load(r.data()).key);
  std::vector<int32_t> want = keys;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  return m.deepest;
}

TEST(SortDepth, DeepestArrangementsNestEveryStep) {
  EXPECT_EQ(Deepest(5), (std::vector<int32_t>{0, 1, 3, 4, 2}));
  EXPECT_EQ(Deepest(9), (std::vector<int32_t>{0, 1, 3, 5, 7, 8, 2, 6, 4}));
  for (int32_t n : {5, 9, 100, 2000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(SortDeep(Deepest(n)), n - 1);
  }
}

// 200,000 records. Keys in ascending order split every range in the middle
// without moving anything, so the first range the sort reaches after halving
// down to a few thousand records holds the deepest arrangement of its keys:
// the nesting there grows by one per record. (Nesting every one of the
// 200,000 steps would take some 2 * 10^10 comparisons.)
TEST(SortDepth, TwoHundredThousandRecordsNestThousandsDeep) {
  constexpr int32_t kN = 200'000;
  std::vector<int32_t> keys(kN);
  for (int32_t k = 0; k < kN; ++k) keys[static_cast<size_t>(k)] = k;
  int32_t derecha = kN - 1, levels = 1;
  while (derecha + 1 > 4000) {
    derecha = derecha / 2;  // the left part of 0 .. derecha ends one below its pivot
    ++levels;
  }
  const std::vector<int32_t> block = Deepest(derecha + 1);
  std::copy(block.begin(), block.end(), keys.begin());
  EXPECT_EQ(SortDeep(keys), levels + derecha - 1);
}

// Files grown by insertions and deletions, with many equal keys: the live
// keys end ascending, in the model's order, and nothing but the live entries
// changes.
TEST(SortRandom, PermutesOnlyTheLiveEntries) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    tolvex_test::TempDir dir;
    const std::string path = dir.File("r.fil");
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    const int ops = static_cast<int>(rng() % 300);
    const uint32_t key_range = rng() % 50 + 1;
    for (int op = 0; op < ops; ++op) {
      const int32_t n = db.Registros();
      const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      const Rec r{static_cast<int32_t>(rng() % key_range), op};
      ASSERT_EQ(rng() % 4 != 0 || at == n ? db.InsReg(&r, at, 0) : db.DelReg(at), 0);
    }
    const Bytes before = tolvex_test::ReadBytes(path);
    const int32_t n = NRegistrosOf(before);
    if (n < 2) continue;
    std::vector<Rec> recs;
    for (const Bytes& b : tolvex_test::LogicalRecords(before)) recs.push_back(Load(b.data()));

    g_compares = 0;
    ASSERT_EQ(db.SortReg(ByKey), 0);
    const int64_t engine_compares = g_compares;
    const Bytes after = tolvex_test::ReadBytes(path);

    Model m(recs);
    g_compares = 0;
    ASSERT_EQ(m.Step(0, n - 1), 0);
    EXPECT_EQ(engine_compares, g_compares);
    EXPECT_EQ(db.RegActual(), m.actual);
    std::vector<int32_t> ids;
    for (const Bytes& b : tolvex_test::LogicalRecords(after)) ids.push_back(Load(b.data()).id);
    EXPECT_EQ(ids, IdsOf(m.recs));
    EXPECT_TRUE(std::is_sorted(m.recs.begin(), m.recs.end(),
                               [](const Rec& x, const Rec& y) { return x.key < y.key; }));

    // Only entries 0 .. n - 1 differ, and they name the same slots as before.
    ASSERT_EQ(after.size(), before.size());
    std::vector<int32_t> slots_before, slots_after;
    Bytes masked_before = before, masked_after = after;
    for (int32_t k = 0; k < n; ++k) {
      slots_before.push_back(EntryOf(before, k).pos);
      slots_after.push_back(EntryOf(after, k).pos);
      const int64_t off = tolvex::EntryOffset(k, kSize);
      std::fill_n(masked_before.begin() + off, tolvex::kEntrySize, 0);
      std::fill_n(masked_after.begin() + off, tolvex::kEntrySize, 0);
    }
    std::sort(slots_before.begin(), slots_before.end());
    std::sort(slots_after.begin(), slots_after.end());
    EXPECT_EQ(slots_after, slots_before);
    EXPECT_EQ(masked_after, masked_before);
    EXPECT_EQ(tolvex_test::InvariantFault(after), "");
  }
}

// Comparisons that are no order at all: the sort still ends, with a
// permutation of the live entries, exactly as the model.
TEST_F(SortTest, InconsistentComparisonsStillEnd) {
  const std::vector<std::pair<const char*, Tolvex::Compare>> cases = {{"never below", NeverBelow},
                                                                      {"a coin", Coin}};
  std::mt19937 rng(8);
  std::vector<int32_t> keys;
  for (int k = 0; k < 300; ++k) keys.push_back(static_cast<int32_t>(rng() % 1000));
  for (auto [name, fcmp] : cases) {
    SCOPED_TRACE(name);
    memory_.Remove(kPath);
    Make(WithKeys(keys));
    g_coin.seed(3);
    ASSERT_EQ(db_.SortReg(fcmp), 0);
    g_coin.seed(3);
    Model m(WithKeys(keys), fcmp);
    ASSERT_EQ(m.Step(0, 299), 0);
    EXPECT_EQ(Ids(), IdsOf(m.recs));
    EXPECT_EQ(tolvex_test::InvariantFault(OnDisk()), "");
    db_.CerrarReg();
  }
}

// A damaged file: a live entry marked free. The first step reaches every
// position of its range, so it meets the entry and gives up with code 4; the
// exchanges made before stay, and the current record is the damaged position.
TEST_F(SortTest, DamagedEntryEndsTheStepThatReadsIt) {
  std::mt19937 rng(11);
  std::vector<int32_t> keys;
  for (int k = 0; k < 60; ++k) keys.push_back(static_cast<int32_t>(rng() % 40));
  for (int32_t damaged : {0, 7, 30, 59}) {
    SCOPED_TRACE("damaged entry " + std::to_string(damaged));
    memory_.Remove(kPath);
    Make(WithKeys(keys));
    OnDisk()[static_cast<size_t>(tolvex::EntryOffset(damaged, kSize))] = tolvex::kFreeCode;
    g_compares = 0;
    EXPECT_EQ(db_.SortReg(ByKey), 1);
    EXPECT_EQ(db_.lError, 4);
    const int64_t engine_compares = g_compares;

    Model m(WithKeys(keys));
    m.bad[static_cast<size_t>(damaged)] = true;
    g_compares = 0;
    EXPECT_EQ(m.Step(0, 59), 1);
    EXPECT_EQ(engine_compares, g_compares);
    EXPECT_EQ(db_.RegActual(), m.actual);
    const Bytes& b = OnDisk();
    for (int32_t k = 0; k < 60; ++k) {
      EXPECT_EQ(EntryOf(b, k).pos, m.recs[static_cast<size_t>(k)].id) << "entry " << k;
      EXPECT_EQ(EntryOf(b, k).code == tolvex::kFreeCode, m.bad[static_cast<size_t>(k)]);
    }
    db_.CerrarReg();
  }
}

// The same damaged file, sorted inside a transaction: the sort fails with
// code 4 and undoes its own exchanges (a failing call of a transaction
// undoes its own writes), the transaction's earlier change stays, and the
// commit commits the order from before the sort. Outside a transaction the
// same sort keeps the exchanges it made.
TEST_F(SortTest, ADamagedEntryInsideATransactionUndoesTheSortsExchanges) {
  std::mt19937 rng(12);
  std::vector<int32_t> keys;
  for (int k = 0; k < 60; ++k) keys.push_back(static_cast<int32_t>(rng() % 40));
  for (bool in_transaction : {true, false}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction" : "outside");
    memory_.Remove(kPath);
    Make(WithKeys(keys));
    const int32_t damaged = 45;
    OnDisk()[static_cast<size_t>(tolvex::EntryOffset(damaged, kSize))] = tolvex::kFreeCode;
    const std::vector<int32_t> entries_before = EntrySlots();
    if (in_transaction) {
      ASSERT_EQ(db_.Begin(), 0);
    }
    Rec changed = WithKeys(keys)[3];
    changed.key = 999;
    ASSERT_EQ(db_.EscribeReg(&changed, 3), 0);
    EXPECT_EQ(db_.SortReg(ByKey), 1);
    EXPECT_EQ(db_.lError, kTolvexBadPosition);
    if (in_transaction) {
      ASSERT_EQ(db_.Commit(), 0) << db_.cError;
    }
    EXPECT_EQ(EntrySlots() == entries_before, in_transaction);
    // The overwrite made before the sort stays either way (appended in
    // order, the record at position 3 has data slot 3).
    EXPECT_EQ(Load(OnDisk().data() + tolvex::DataOffset(3, kSize)).key, 999);
    db_.CerrarReg();
  }
}

TEST_F(SortTest, PublicStepSortsItsRangeOnly) {
  std::mt19937 rng(2);
  std::vector<int32_t> keys;
  for (int k = 0; k < 40; ++k) keys.push_back(static_cast<int32_t>(rng() % 25));
  Make(WithKeys(keys));
  g_compares = 0;
  ASSERT_EQ(db_.SortRegi(ByKey, 10, 29), 0);
  const int64_t engine_compares = g_compares;

  Model m(WithKeys(keys));
  g_compares = 0;
  ASSERT_EQ(m.Step(10, 29), 0);
  EXPECT_EQ(engine_compares, g_compares);
  EXPECT_EQ(Ids(), IdsOf(m.recs));
  const std::vector<Rec> recs = Records();
  for (int32_t k = 0; k < 40; ++k) {
    if (k < 10 || k > 29) {
      EXPECT_EQ(recs[static_cast<size_t>(k)].id, k);
    }
  }
  EXPECT_TRUE(std::is_sorted(recs.begin() + 10, recs.begin() + 30,
                             [](const Rec& x, const Rec& y) { return x.key < y.key; }));
}

// One rule for every failed transfer of a sort, of a record read or of an
// exchange: the sort stops at once (no record is read after the failure),
// fails with code 8, puts the order back as it was and leaves the current
// record where it was before the sort. Also a failure of the journal's last
// write, which is what makes a sort complete.
TEST_F(SortTest, FailedTransfers) {
  std::mt19937 rng(4);
  std::vector<int32_t> keys;
  for (int k = 0; k < 30; ++k) keys.push_back(static_cast<int32_t>(rng() % 20));
  Make(WithKeys(keys));
  const Bytes original = OnDisk();
  fs_.log().clear();
  fs_.set_logging(true);
  fs_.Arm(-1);
  ASSERT_EQ(db_.SortReg(ByKey), 0);
  fs_.set_logging(false);
  const int64_t transfers = fs_.transfers();
  const std::vector<Transfer> clean = fs_.log();
  int reads_failed = 0;
  Rec probe;
  for (int64_t k = 0; k < transfers; ++k) {
    SCOPED_TRACE("transfer " + std::to_string(k));
    OnDisk() = original;
    ASSERT_EQ(db_.LeeReg(&probe, 6), 0);
    fs_.log().clear();
    fs_.set_logging(true);
    fs_.Arm(k);
    EXPECT_EQ(db_.SortReg(ByKey), 1);
    fs_.set_logging(false);
    fs_.Arm(-1);
    EXPECT_EQ(db_.lError, 8);
    EXPECT_EQ(db_.RegActual(), 6);
    EXPECT_EQ(OnDisk(), original);
    const std::vector<Transfer>& log = fs_.log();
    const auto after =
        log.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(k + 1, log.size()));
    EXPECT_TRUE(
        std::none_of(after, log.end(), [](const Transfer& t) { return !t.write && !IsEntry(t); }));
    if (static_cast<size_t>(k) < clean.size() && InRecordRead(clean, static_cast<size_t>(k))) {
      ++reads_failed;
    }
  }
  EXPECT_GT(reads_failed, 0);
}

// What a comparison receives: two buffers of the sort's own, the pivot's
// copy and the copy of the record compared with it, never a pointer into
// the file or its mapping. A comparison that writes over its arguments, and
// at every call also over all it was handed before, changes no byte of the
// file but the live entries the sort permutes, mapped or not.
TEST(SortArguments, AComparisonThatWritesThroughThemAndKeepsThemNeverReachesTheFile) {
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "through the file's calls");
    tolvex_test::TempDir dir;
    const std::string path = dir.File("w.fil");
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      std::mt19937 rng(3);
      for (int32_t k = 0; k < 300; ++k) {
        const Rec r{static_cast<int32_t>(rng() % 1000), k};
        ASSERT_EQ(db.InsReg(&r, static_cast<int32_t>(rng() % (db.Registros() + 1)), 0), 0);
      }
      for (int k = 0; k < 40; ++k) ASSERT_EQ(db.DelReg(static_cast<int32_t>(rng() % 200)), 0);
    }
    const Bytes before = tolvex_test::ReadBytes(path);
    const int32_t n = NRegistrosOf(before);

    tolvex_test::FaultFileSystem fs;
    fs.set_offer_view(mapped);
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    std::set<unsigned char*> handed;
    auto scribble = [&](const void* a, const void* b) {
      const int result = ByKey(a, b);
      for (const void* p : {a, b}) handed.insert(static_cast<unsigned char*>(const_cast<void*>(p)));
      for (unsigned char* p : handed) std::memset(p, 0xEE, kSize);
      return result;
    };
    ASSERT_EQ(db.SortReg(scribble), 0);
    db.CerrarReg();
    EXPECT_EQ(handed.size(), 2u);

    // The header, the free entries and every data slot as they were; the
    // live entries name the same slots, in some order.
    const Bytes after = tolvex_test::ReadBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(tolvex_test::InvariantFault(after), "");
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + tolvex::kHeaderSize, after.begin()));
    std::vector<int32_t> live_before, live_after;
    for (int32_t k = 0; k < tolvex_test::NRegTotalOf(before); ++k) {
      EXPECT_EQ(tolvex_test::DataOf(after, k), tolvex_test::DataOf(before, k)) << "slot " << k;
      if (k >= n) {
        EXPECT_EQ(EntryOf(after, k).pos, EntryOf(before, k).pos);
        EXPECT_EQ(EntryOf(after, k).code, EntryOf(before, k).code);
        continue;
      }
      live_before.push_back(EntryOf(before, k).pos);
      live_after.push_back(EntryOf(after, k).pos);
    }
    std::sort(live_before.begin(), live_before.end());
    std::sort(live_after.begin(), live_after.end());
    EXPECT_EQ(live_after, live_before);
  }
}

}  // namespace

// The sort gathered into memory (a budget, SetSortMemory) against the sort
// on the file (budget 0): the same outcome, the same current record, the
// same comparisons of the same bytes in the same order, the same file byte
// for byte. Small budgets leave the large ranges to the file's steps and
// gather their parts; damaged entries send the rest back to the file.
namespace gathered {

enum class Order { kRandom, kAscending, kDescending, kFewKeys, kEqual, kCoin };

struct Case {
  const char* name;
  int32_t n;
  Order order;
  std::vector<int32_t> damaged;  // positions whose entry is marked free
  bool in_transaction = false;
  int32_t left = 0;
  int32_t right = -1;  // -1: the last record
  bool holes = false;  // every fifth record deleted first, so slots differ from positions
};

struct Trace {
  int status;
  int error;
  int32_t actual;
  int64_t compares;
  uint64_t hash;  // of both arguments of every comparison, in order
  Bytes file;
  bool operator==(const Trace&) const = default;
};

Trace SortWith(const Case& c, int64_t budget, bool mapped) {
  SortFs files;
  files.fs.set_offer_view(mapped);
  Tolvex db(&files.fs);
  EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
  std::mt19937 rng(static_cast<uint32_t>(c.n) * 31 + static_cast<uint32_t>(c.order));
  const int32_t made = c.holes ? c.n + c.n / 4 + 1 : c.n;
  for (int32_t k = 0; k < made; ++k) {
    int32_t key = 0;
    switch (c.order) {
      case Order::kRandom:
      case Order::kCoin:
        key = static_cast<int32_t>(rng() % 1000000);
        break;
      case Order::kAscending:
        key = k;
        break;
      case Order::kDescending:
        key = made - k;
        break;
      case Order::kFewKeys:
        key = static_cast<int32_t>(rng() % 3);
        break;
      case Order::kEqual:
        break;
    }
    const Rec r{key, k};
    EXPECT_EQ(db.InsReg(&r, db.Registros(), 1), 0);
  }
  for (int32_t k = made - 1; c.holes && k >= 0 && db.Registros() > c.n; k -= 5) {
    EXPECT_EQ(db.DelReg(k), 0);
  }
  for (int32_t d : c.damaged) {
    files.memory.bytes(kPath)[static_cast<size_t>(tolvex::EntryOffset(d, kSize))] =
        tolvex::kFreeCode;
  }
  db.SetSortMemory(budget);
  if (c.in_transaction) {
    EXPECT_EQ(db.Begin(), 0);
  }
  Trace t{};
  t.hash = 1469598103934665603ull;
  std::mt19937 coin(7);
  auto cmp = [&](const void* a, const void* b) {
    ++t.compares;
    for (const void* p : {a, b}) {
      const auto* bytes = static_cast<const unsigned char*>(p);
      for (int32_t i = 0; i < kSize; ++i) t.hash = (t.hash ^ bytes[i]) * 1099511628211ull;
    }
    if (c.order == Order::kCoin) return static_cast<int>(coin() % 3) - 1;
    const int32_t x = Load(a).key, y = Load(b).key;
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  t.status = db.SortRegi(cmp, c.left, c.right < 0 ? db.Registros() - 1 : c.right);
  t.error = db.lError;
  t.actual = db.RegActual();
  if (c.in_transaction) {
    EXPECT_EQ(db.Commit(), 0);
  }
  db.CerrarReg();
  t.file = files.memory.bytes(kPath);
  return t;
}

TEST(SortGathered, EveryBudgetSortsExactlyAsTheFile) {
  const std::vector<Case> cases = {
      {"two records", 2, Order::kDescending, {}},
      {"three records", 3, Order::kRandom, {}},
      {"seventeen", 17, Order::kRandom, {}},
      {"random", 1000, Order::kRandom, {}},
      {"random with holes", 1000, Order::kRandom, {}, false, 0, -1, true},
      {"ascending", 1000, Order::kAscending, {}},
      {"descending", 1000, Order::kDescending, {}},
      {"three keys", 1000, Order::kFewKeys, {}},
      {"all equal", 500, Order::kEqual, {}},
      {"no order at all", 700, Order::kCoin, {}},
      {"larger", 3000, Order::kRandom, {}, false, 0, -1, true},
      {"damaged first entry", 300, Order::kRandom, {0}},
      {"damaged middle entry", 300, Order::kRandom, {150}},
      {"damaged last entry", 300, Order::kDescending, {299}},
      {"damaged entries", 1000, Order::kFewKeys, {17, 400, 401, 950}, false, 0, -1, true},
      {"in a transaction", 800, Order::kRandom, {}, true},
      {"damaged in a transaction", 800, Order::kRandom, {500}, true},
      {"a range inside", 600, Order::kRandom, {}, false, 100, 449},
      {"a range past the end", 200, Order::kRandom, {}, false, 150, 260},
      {"a range before the start", 200, Order::kRandom, {}, false, -5, 60},
      {"an empty range", 200, Order::kRandom, {}, false, 90, 40},
      {"a range in a transaction", 600, Order::kDescending, {}, true, 50, 520},
  };
  const int64_t per = kSize + 4;
  const std::vector<int64_t> budgets = {2 * per, 5 * per, 40 * per, 333 * per, int64_t{1} << 30};
  for (const Case& c : cases) {
    for (const bool mapped : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mapped ? ", mapped" : ", through the file's calls"));
      const Trace file = SortWith(c, 0, mapped);
      for (int64_t budget : budgets) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const Trace memory = SortWith(c, budget, mapped);
        EXPECT_EQ(memory.status, file.status);
        EXPECT_EQ(memory.error, file.error);
        EXPECT_EQ(memory.actual, file.actual);
        EXPECT_EQ(memory.compares, file.compares);
        EXPECT_EQ(memory.hash, file.hash);
        EXPECT_TRUE(memory.file == file.file) << "the files differ";
      }
    }
  }
}

// Every transfer of a gathered sort, made to fail in turn (the records'
// loads, the entries' reads and writes, the journal's): the sort fails with
// code 8, the current record and the file are as they were. Through the
// file's calls every record's load is a transfer of its own.
TEST(SortGathered, EveryFailedTransferPutsTheOrderBack) {
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "through the file's calls");
    SortFs files;
    files.fs.set_offer_view(mapped);
    Tolvex db(&files.fs);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 40; ++k) keys.push_back(40 - k);
    for (const Rec& r : WithKeys(keys)) ASSERT_EQ(db.InsReg(&r, db.Registros(), 1), 0);
    const Bytes original = files.memory.bytes(kPath);
    db.SetSortMemory(int64_t{1} << 20);
    files.fs.Arm(-1);
    ASSERT_EQ(db.SortReg(ByKey), 0);
    const int64_t transfers = files.fs.transfers();
    ASSERT_GT(transfers, 0);
    Rec probe;
    for (int64_t k = 0; k < transfers; ++k) {
      SCOPED_TRACE("transfer " + std::to_string(k));
      files.memory.bytes(kPath) = original;
      ASSERT_EQ(db.LeeReg(&probe, 6), 0);
      files.fs.Arm(k);
      EXPECT_EQ(db.SortReg(ByKey), 1);
      files.fs.Arm(-1);
      EXPECT_EQ(db.lError, kTolvexIoError);
      EXPECT_EQ(db.RegActual(), 6);
      EXPECT_TRUE(files.memory.bytes(kPath) == original);
    }
  }
}

}  // namespace gathered
