// A transaction's file is the file of its calls made one by one.
//
// Seeded random sessions run on two files that start alike: on one every
// call belongs to a transaction (Begin ... Commit, now and then Rollback),
// on the other, the reference, the same calls run one by one outside any.
// The calls: insertions at random positions, at the front and at the back,
// deletions, overwrites, reads of records and of their slots, sorts of the
// whole file and of ranges with a caller's comparison, compactions, appends
// (some that give up part-way), calls refused for bad positions, changes of
// the sort's memory (each side its own: the memory may change how a call
// goes about its work, never what it does), and statements nested under
// savepoints, taken back as the SQLite module takes them back (by the
// opposite calls, down to the savepoint's mark). Every call must give the
// same status, code, counts and current record on both sides, and every
// read the same bytes; a sort must call its comparison the same times with
// the same records in the same order. After each Commit the two files are
// the same byte for byte; after a Rollback the file is byte for byte the
// file at Begin, and the reference starts again from it. The files span
// several thousand slots, so changes land in many places of the entry array
// and an order kept in blocks of a few thousand entries has many of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::TempDir;

constexpr int32_t kKeyBytes = 1;  // few keys, so sorts meet many ties

// Record `serial` of `size` bytes: a key byte from `key`, the serial, then
// bytes derived from it, so every record is distinct and a torn one shows.
Bytes MakeRecord(int32_t size, uint32_t serial, uint32_t key) {
  Bytes r(static_cast<size_t>(size));
  r[0] = static_cast<uint8_t>(key);
  uint32_t x = serial * 2654435761u + 1;
  for (size_t i = 1; i < r.size(); ++i) {
    r[i] = static_cast<uint8_t>(i < 5 ? serial >> (8 * (i - 1)) : x);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  }
  return r;
}

// A sort's comparison by the key byte that tallies its calls and hashes
// both arguments of each, in order; with `reenter` set, its third call asks
// the sorting object for a record, which must be refused.
struct KeyOrder {
  int32_t size;
  Tolvex* reenter = nullptr;
  uint64_t calls = 0;
  uint64_t hash = 14695981039346656037ull;
  int reentry = -1;  // the status, then the code, of the refused read
  int reentry_code = -1;

  int operator()(const void* a, const void* b) {
    ++calls;
    for (const void* p : {a, b}) {
      const auto* bytes = static_cast<const uint8_t*>(p);
      for (int32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    if (reenter != nullptr && calls == 3) {
      Bytes buf(static_cast<size_t>(size));
      reentry = reenter->LeeReg(buf.data(), 0);
      reentry_code = reenter->lError;
    }
    return std::memcmp(a, b, kKeyBytes);
  }
};

// One side's file: on the disk (through its mapping, as users meet it) or
// in a memory file system (every byte moved by call).
class Side {
 public:
  Side(const TempDir& dir, const char* name, bool in_memory)
      : in_memory_(in_memory), path_(in_memory ? std::string(name) : dir.File(name)) {}
  Tolvex& db() { return *db_; }
  Bytes Read() { return in_memory_ ? mem_.bytes(path_) : tolvex_test::ReadBytes(path_); }
  void Write(const Bytes& b) {
    if (in_memory_) {
      mem_.bytes(path_) = b;
    } else {
      tolvex_test::WriteBytes(path_, b);
    }
  }
  bool JournalLeft() {
    const std::string j = tolvex::JournalName(path_);
    return in_memory_ ? mem_.Exists(j) : std::filesystem::exists(j);
  }
  // Opens the file with a new object (an object opened again keeps the
  // current record of its last file), durable in memory.
  int Open(int32_t size, int64_t sort_memory = -1) {
    db_.reset();
    db_ = in_memory_ ? std::make_unique<Tolvex>(&mem_) : std::make_unique<Tolvex>();
    db_->SetDurable(in_memory_);
    db_->SetSortMemory(sort_memory);
    return db_->AbrirReg(path_.c_str(), size);
  }

 private:
  bool in_memory_;
  std::string path_;
  tolvex_test::MemoryFileSystem mem_;
  std::unique_ptr<Tolvex> db_;
};

// "" when `a` and `b` are the same bytes, else where they first differ.
std::string Difference(const Bytes& a, const Bytes& b) {
  if (a == b) return "";
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at.first - a.begin());
}

// Where the header and slots of file `f` end: past there lies only the
// room grown ahead of them, zeros the engine's own.
size_t SlotsEnd(const Bytes& f) {
  if (f.size() < tolvex::kHeaderSize) return f.size();
  return static_cast<size_t>(
      tolvex::FileLength(tolvex_test::NRegTotalOf(f), tolvex_test::SizeRegOf(f)));
}

// The same for two open files, whose room (which the close cuts) may
// differ: the header and slots byte for byte, and nothing but zeros past
// them.
std::string SlotsDifference(const Bytes& a, const Bytes& b) {
  for (const Bytes* f : {&a, &b}) {
    if (f->size() < SlotsEnd(*f) || f->size() < tolvex::kHeaderSize) return "a file cut short";
    if (std::any_of(f->begin() + static_cast<std::ptrdiff_t>(SlotsEnd(*f)), f->end(),
                    [](uint8_t x) { return x != 0; })) {
      return "bytes past the slots";
    }
  }
  return Difference(Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(SlotsEnd(a))),
                    Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(SlotsEnd(b))));
}

struct Shape {
  const char* name;
  int32_t records;  // live at the start
  int32_t free;     // free slots at the start
  int32_t size;     // record size
  bool in_memory;   // and durable: every byte moved by call, each change synced
  int transactions;
  int calls;            // the most calls in one transaction
  int64_t budget = -1;  // the sort memory at the start
};

// The sort memory a session switches between: none (the sort on the file),
// a small budget (a sort gathers a range only once cut down to 3,000
// records, and the budget holds 8 bytes for each of 7,500 entries), the
// default.
constexpr int64_t kSmallBudget = 3000 * 20;
constexpr int64_t kBudgets[] = {0, kSmallBudget, -1};

class Session {
 public:
  Session(const Shape& s, uint64_t seed)
      : shape_(s),
        rng_(seed),
        tx_(dir_, "tx.fil", s.in_memory),
        ref_(dir_, "ref.fil", s.in_memory) {}

  void Run() {
    Build();
    if (::testing::Test::HasFatalFailure()) return;
    for (int t = 0; t < shape_.transactions; ++t) {
      SCOPED_TRACE("transaction " + std::to_string(t));
      Transaction(t + 1 < shape_.transactions);
      if (::testing::Test::HasFatalFailure()) return;
      for (int k = Below(3); k > 0; --k) Call();  // between transactions, alike on both
    }
    tx_.db().lError = ref_.db().lError = kTolvexOk;
    tx_.db().CerrarReg();
    ref_.db().CerrarReg();
    EXPECT_EQ(tx_.db().lError, kTolvexOk);
    EXPECT_FALSE(tx_.JournalLeft());
    const Bytes closed = tx_.Read();
    EXPECT_EQ(Difference(closed, ref_.Read()), "") << "after both were closed";
    EXPECT_EQ(tolvex_test::InvariantFault(closed), "");
    std::printf(
        "%lld calls drawn (%lld engine calls failed), %d commits, %d rollbacks, %d statements "
        "undone\n",
        static_cast<long long>(calls_), static_cast<long long>(failed_), commits_, rollbacks_,
        undone_);
    EXPECT_GT(commits_, 0);
  }

 private:
  int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(rng_() % n); }
  bool Chance(int percent) { return Below(100) < percent; }
  int32_t n() { return tx_.db().Registros(); }
  // The next record; its key comes from its serial, so both sides make it
  // alike.
  Bytes Next() {
    ++serial_;
    return MakeRecord(shape_.size, serial_, serial_ * 2654435761u >> 29);
  }

  // Both files from one: records appended, shuffled by a sort, some
  // deleted so that the free stack holds slots out of order.
  void Build() {
    ref_budget_ = shape_.budget;
    ASSERT_EQ(tx_.Open(shape_.size, shape_.budget), 0);
    Tolvex& db = tx_.db();
    ASSERT_EQ(Append(db, shape_.records + shape_.free), 0);
    if (db.Registros() >= 2) {
      ASSERT_EQ(db.SortReg(KeyOrder{shape_.size}), 0);
    }
    for (int32_t k = 0; k < shape_.free; ++k) ASSERT_EQ(db.DelReg(Below(n())), 0);
    db.CerrarReg();
    ref_.Write(tx_.Read());
    for (Side* s : {&tx_, &ref_}) ASSERT_EQ(s->Open(shape_.size, shape_.budget), 0);
  }

  int Append(Tolvex& db, int32_t count, int32_t gives_up_at = -1) {
    int32_t given = 0;
    return db.AppendRegs(count, [&](void* rec) {
      if (given++ == gives_up_at) return false;
      std::memcpy(rec, Next().data(), static_cast<size_t>(shape_.size));
      return true;
    });
  }

  // Runs `call` on the transaction's side, then on the reference: the same
  // status, code on failure, counts and current record. `serial` holds the
  // records both make alike.
  template <class F>
  int Both(const char* what, F call) {
    const uint32_t serial = serial_;
    const int a = call(tx_.db());
    serial_ = serial;
    const int b = call(ref_.db());
    failed_ += a != 0;
    Tolvex& t = tx_.db();
    Tolvex& r = ref_.db();
    EXPECT_EQ(a, b) << what << ": " << t.ErrorText() << " / " << r.ErrorText();
    if (a != 0 && b != 0) {
      EXPECT_EQ(t.lError, r.lError) << what;
    }
    EXPECT_EQ(t.Registros(), r.Registros()) << what;
    EXPECT_EQ(t.NRegTotal(), r.NRegTotal()) << what;
    EXPECT_EQ(t.RegActual(), r.RegActual()) << what;
    return a;
  }

  // A position for an insertion or a deletion: the front, the back or
  // anywhere.
  int32_t Place(int32_t end) {
    const int32_t r = Below(10);
    return r == 0 ? 0 : r == 1 ? std::max(0, end) : Below(end + 1);
  }

  void Read(int32_t pos) {
    Bytes a(static_cast<size_t>(shape_.size)), b(a.size());
    Both("LeeReg", [&](Tolvex& db) { return db.LeeReg((&db == &tx_.db() ? a : b).data(), pos); });
    EXPECT_EQ(a, b) << "the record at " << pos;
    int32_t sa = -1, sb = -1;
    Both("SlotReg", [&](Tolvex& db) { return db.SlotReg(pos, &db == &tx_.db() ? &sa : &sb); });
    EXPECT_EQ(sa, sb) << "the slot of " << pos;
    last_read_ = a;
    last_slot_ = sa;
  }

  // Every record and its slot, read on both sides.
  void ReadAll() {
    for (int32_t k = 0; k < n(); ++k) Read(k);
  }

  void Sort(int32_t left, int32_t right, bool whole) {
    KeyOrder ta{shape_.size}, rb{shape_.size};
    if (Chance(20)) {
      ta.reenter = &tx_.db();
      rb.reenter = &ref_.db();
    }
    Both(whole ? "SortReg" : "SortRegi", [&](Tolvex& db) {
      KeyOrder& c = &db == &tx_.db() ? ta : rb;
      return whole ? db.SortReg(c) : db.SortRegi(c, left, right);
    });
    EXPECT_EQ(ta.calls, rb.calls) << "comparisons";
    EXPECT_EQ(ta.hash, rb.hash) << "the records compared";
    EXPECT_EQ(ta.reentry, rb.reentry);
    if (ta.reenter != nullptr && ta.calls >= 3) {
      EXPECT_EQ(ta.reentry, 1);
      EXPECT_EQ(ta.reentry_code, kTolvexIoError);
    }
  }

  // A call refused for its position or argument; the same code on both.
  void Refused() {
    const int32_t end = n();
    const Bytes rec = Next();
    Bytes buf(rec.size());
    int32_t slot = 0;
    const int32_t beyond = Chance(50) ? end + Below(3) : -1 - Below(3);
    int status = 0;
    switch (Below(7)) {
      case 0:
        status = Both("InsReg past the end", [&](Tolvex& db) {
          return db.InsReg(rec.data(), std::max(beyond, end + 1), 0);
        });
        break;
      case 1:
        status = Both("DelReg outside", [&](Tolvex& db) { return db.DelReg(beyond); });
        break;
      case 2:
        status = Both("EscribeReg outside",
                      [&](Tolvex& db) { return db.EscribeReg(rec.data(), beyond); });
        break;
      case 3:
        status = Both("LeeReg outside", [&](Tolvex& db) { return db.LeeReg(buf.data(), beyond); });
        break;
      case 4:
        status = Both("SlotReg outside", [&](Tolvex& db) { return db.SlotReg(beyond, &slot); });
        break;
      case 5:
        status = Both("InsReg of no record", [&](Tolvex& db) { return db.InsReg(nullptr, 0, 0); });
        break;
      default:
        status = Both("AppendRegs of a negative count",
                      [&](Tolvex& db) { return Append(db, -1 - Below(5)); });
        break;
    }
    EXPECT_EQ(status, 1);
  }

  // A statement as the SQLite module runs one inside its transaction,
  // under a savepoint: insertions, deletions and overwrites, each logged
  // with what takes it back, and now and then a statement nested in it.
  // Rolled back to its savepoint, the opposite calls run last first down to
  // its mark, and every position holds its record in its slot again;
  // released, its changes stay logged for the statement around it.
  void Statement(int depth) {
    const size_t mark = undo_log_.size();
    std::vector<std::pair<Bytes, int32_t>> before;
    const bool undone = Chance(60);
    if (undone) before = Positions();
    for (int k = 1 + Below(6); k > 0; --k) {
      if (depth < 2 && Chance(15)) {
        Statement(depth + 1);
        continue;
      }
      const int32_t end = n();
      const int kind = end == 0 ? 0 : Below(3);
      const int32_t pos = kind == 0 ? Place(end) : Below(end);
      Bytes old(static_cast<size_t>(shape_.size));
      if (kind != 0) {
        Both("the statement's read", [&](Tolvex& db) { return db.LeeReg(old.data(), pos); });
      }
      const Bytes rec = Next();
      const int status = Both("the statement's change", [&](Tolvex& db) {
        return kind == 0   ? db.InsReg(rec.data(), pos, 0)
               : kind == 1 ? db.DelReg(pos)
                           : db.EscribeReg(rec.data(), pos);
      });
      if (status == 0) undo_log_.push_back({kind, pos, old});
    }
    if (!undone) return;
    while (undo_log_.size() > mark) {
      const Undo u = undo_log_.back();
      undo_log_.pop_back();
      EXPECT_EQ(Both("the statement's undo",
                     [&](Tolvex& db) {
                       return u.kind == 0   ? db.DelReg(u.pos)
                              : u.kind == 1 ? db.InsReg(u.old.data(), u.pos, 0)
                                            : db.EscribeReg(u.old.data(), u.pos);
                     }),
                0);
    }
    EXPECT_TRUE(Positions() == before) << "the statement was not taken back";
    ++undone_;
  }

  // The record and slot at every position, read on both sides.
  std::vector<std::pair<Bytes, int32_t>> Positions() {
    std::vector<std::pair<Bytes, int32_t>> out;
    for (int32_t k = 0; k < n(); ++k) {
      Read(k);
      out.emplace_back(last_read_, last_slot_);
    }
    return out;
  }

  // One call, drawn by weight.
  void Call() {
    ++calls_;
    const int32_t end = n();
    const int32_t r = Below(100);
    if (r < 24) {
      const Bytes rec = Next();
      const bool after = end > 0 && Chance(30);
      const int32_t pos = after ? std::min(Place(end), end - 1) : Place(end);
      Both("InsReg", [&](Tolvex& db) { return db.InsReg(rec.data(), pos, after ? 1 : 0); });
    } else if (r < 44) {
      if (end > 0) {
        const int32_t pos = std::min(Place(end), end - 1);
        Both("DelReg", [&](Tolvex& db) { return db.DelReg(pos); });
      }
    } else if (r < 52) {
      const Bytes rec = Next();
      if (end > 0) {
        const int32_t pos = Below(end);
        Both("EscribeReg", [&](Tolvex& db) { return db.EscribeReg(rec.data(), pos); });
      }
    } else if (r < 66) {
      if (end > 0) Read(Below(end));
    } else if (r < 71) {
      Refused();
    } else if (r < 76) {
      const int32_t count = Below(40);
      Both("AppendRegs", [&](Tolvex& db) { return Append(db, count); });
    } else if (r < 78) {
      const int32_t count = 1 + Below(30);
      const int32_t at = Below(count);
      EXPECT_EQ(Both("AppendRegs that gives up", [&](Tolvex& db) { return Append(db, count, at); }),
                1);
      EXPECT_EQ(tx_.db().lError, kTolvexIoError);
    } else if (r < 80) {
      if (end >= 2) Sort(0, end - 1, true);
    } else if (r < 86) {
      if (end >= 2) {
        const int32_t left = Below(end - 1);
        const int32_t right = left + 1 + Below(std::min(end - left - 1, 600));
        Sort(left, right, false);
      }
    } else if (r < 89) {
      Both("ShortReg", [](Tolvex& db) { return db.ShortReg(); });
    } else if (r < 91) {
      // Each side its own: the memory may change how a sort or a
      // transaction goes about it, never the comparisons made or the file.
      tx_.db().SetSortMemory(kBudgets[Below(3)]);
      ref_budget_ = kBudgets[Below(3)];
      ref_.db().SetSortMemory(ref_budget_);
    } else if (r < 95) {
      Statement(0);
      undo_log_.clear();  // all released: nothing is left to take back
    } else {
      ReadAll();
    }
  }

  // One transaction, committed or (where `may_roll_back`) now and then
  // rolled back.
  void Transaction(bool may_roll_back) {
    Tolvex& db = tx_.db();
    const Bytes at_begin = tx_.Read();
    const int32_t actual = db.RegActual();
    ASSERT_EQ(db.Begin(), 0);
    for (int k = 1 + Below(shape_.calls); k > 0; --k) {
      Call();
      if (::testing::Test::HasFailure()) {
        db.Rollback();
        FAIL() << "the calls disagree";
      }
    }
    if (may_roll_back && Chance(20)) {
      ASSERT_EQ(db.Rollback(), 0) << db.cError;
      // Byte for byte, its length included; a file that had room ahead at
      // Begin may have lost it (the room is no part of the file).
      const bool room = at_begin.size() > SlotsEnd(at_begin);
      ASSERT_EQ((room ? SlotsDifference : Difference)(tx_.Read(), at_begin), "")
          << "after Rollback";
      ASSERT_EQ(db.RegActual(), actual);
      // The reference starts again from the file at Begin; a read puts its
      // current record where the transaction's is.
      ref_.db().CerrarReg();
      ref_.Write(at_begin);
      ASSERT_EQ(ref_.Open(shape_.size, ref_budget_), 0);
      Bytes buf(static_cast<size_t>(shape_.size));
      if (actual >= 0 && actual < n()) {
        ASSERT_EQ(ref_.db().LeeReg(buf.data(), actual), 0);
      }
      ASSERT_EQ(ref_.db().RegActual(), actual);
      ++rollbacks_;
      return;
    }
    ASSERT_EQ(db.Commit(), 0) << db.cError;
    ++commits_;
    ASSERT_EQ(db.Registros(), ref_.db().Registros());
    ASSERT_EQ(db.NRegTotal(), ref_.db().NRegTotal());
    ASSERT_EQ(db.RegActual(), ref_.db().RegActual());
    const Bytes committed = tx_.Read();
    ASSERT_EQ(SlotsDifference(committed, ref_.Read()), "") << "after Commit";
    if (Chance(25)) {
      ASSERT_EQ(tolvex_test::InvariantFault(committed), "");
    }
  }

  Shape shape_;
  std::mt19937_64 rng_;
  TempDir dir_;
  Side tx_, ref_;
  uint32_t serial_ = 0;
  int64_t calls_ = 0, failed_ = 0;  // calls drawn, and calls of the engine that failed
  int commits_ = 0, rollbacks_ = 0, undone_ = 0;
  int64_t ref_budget_ = -1;  // the reference's sort memory
  // The statements' undo log, as the SQLite module keeps it.
  struct Undo {
    int kind;  // 0 an insertion (taken back by a deletion), 1 a deletion, 2 an overwrite
    int32_t pos;
    Bytes old;
  };
  std::vector<Undo> undo_log_;
  Bytes last_read_;  // what the last Read found on both sides
  int32_t last_slot_ = -1;
};

struct Case {
  Shape shape;
  uint64_t seed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.shape.name << ", seed " << c.seed; }

class TransactionModel : public ::testing::TestWithParam<Case> {};

TEST_P(TransactionModel, TheCommittedFileIsTheCallsOneByOne) {
  Session(GetParam().shape, GetParam().seed).Run();
}

// Sizes from an empty file to 10,000 records, whose file (over 256 KiB)
// grows room ahead of its slots on the disk.
const Shape kShapes[] = {
    {"Empty", 0, 0, 9, false, 40, 30},
    {"Small", 40, 6, 12, false, 60, 30},
    {"TwoBlocks", 2100, 40, 16, false, 25, 80},
    {"SeveralBlocks", 6500, 300, 16, false, 16, 120},
    {"TenThousandWithRoom", 10000, 150, 24, false, 10, 150},
    {"DurableByCalls", 3000, 100, 16, true, 16, 80},
    {"ThousandsInOne", 5000, 100, 12, false, 3, 1500},
    // Appends take the file past 7,500 entries, what the small budget holds
    // at 8 bytes each.
    {"AtTheSmallBudget", 7450, 40, 16, false, 12, 100, kSmallBudget},
};

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const Shape& s : kShapes) {
    for (uint64_t seed : {1, 2}) out.push_back({s, seed});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sessions, TransactionModel, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.shape.name) + "Seed" +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
