// The order in which structural operations write, replayed write by write:
// a process that dies after any prefix of an operation's writes leaves a file
// whose header still shows the old counts (the header is the last write and
// nothing else touches it), and no live entry that must survive has been
// overwritten before it was copied to where it goes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "fault_fs.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::FaultFileSystem;

constexpr int32_t kSize = 3;

struct Recorded {
  Bytes before;
  std::vector<FaultFileSystem::Transfer> writes;
  bool journal_written = false;
};

// Builds ten records (slots 0..9), frees `freed` of them, then records the
// writes of `op`.
Recorded Record(int freed, const std::function<int(Tolvex&)>& op) {
  tolvex_test::TempDir dir;
  std::string path = dir.File("w.fil");
  FaultFileSystem fs;
  Tolvex db(&fs);
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (int i = 0; i < 10; ++i) {
    std::string rec(kSize, static_cast<char>('a' + i));
    EXPECT_EQ(db.InsReg(rec.data(), db.Registros(), 1), 0);
  }
  for (int i = 0; i < freed; ++i) EXPECT_EQ(db.DelReg(2 * i % db.Registros()), 0);
  Recorded r;
  r.before = tolvex_test::ReadBytes(path);
  fs.set_logging(true);
  EXPECT_EQ(op(db), 0);
  r.writes = fs.WritesTo(path);
  r.journal_written = !fs.WritesTo(path + "-journal").empty();
  return r;
}

void Apply(Bytes* b, const FaultFileSystem::Transfer& w) {
  if (b->size() < w.offset + w.bytes.size()) b->resize(w.offset + w.bytes.size(), 0);
  std::copy(w.bytes.begin(), w.bytes.end(), b->begin() + w.offset);
}

// Slots named by entries 0..limit-1 of `b` (entries past the end ignored).
std::multiset<int32_t> NamedSlots(const Bytes& b, int32_t limit) {
  std::multiset<int32_t> out;
  for (int32_t k = 0; k < limit; ++k) {
    if (tolvex::EntryOffset(k + 1, kSize) - kSize > static_cast<int64_t>(b.size())) break;
    out.insert(tolvex_test::EntryOf(b, k).pos);
  }
  return out;
}

// Checks every prefix of the writes; `survivors` are the slots whose live
// entries must be present at every instant.
void CheckPrefixes(const Recorded& r, const std::set<int32_t>& survivors) {
  ASSERT_FALSE(r.writes.empty());
  const auto& last = r.writes.back();
  ASSERT_FALSE(last.cut);
  EXPECT_EQ(last.offset, 0);
  EXPECT_EQ(last.bytes.size(), 245u) << "the header is the last write";
  Bytes state = r.before;
  const int32_t total = tolvex_test::NRegTotalOf(r.before) + 1;
  for (size_t j = 0; j + 1 < r.writes.size(); ++j) {
    EXPECT_GE(r.writes[j].offset, 245) << "write " << j << " touches the header early";
    Apply(&state, r.writes[j]);
    EXPECT_TRUE(std::equal(state.begin(), state.begin() + 245, r.before.begin()));
    std::multiset<int32_t> named = NamedSlots(state, total);
    for (int32_t slot : survivors) {
      EXPECT_TRUE(named.count(slot)) << "after write " << j << " no entry names slot " << slot;
    }
  }
}

std::set<int32_t> LiveSlots(const Bytes& b, int32_t skip = -1) {
  std::set<int32_t> out;
  for (int32_t k = 0; k < tolvex_test::NRegistrosOf(b); ++k) {
    if (k != skip) out.insert(tolvex_test::EntryOf(b, k).pos);
  }
  return out;
}

TEST(WriteOrder, InsertionAtTheFrontReusingASlot) {
  Recorded r = Record(3, [](Tolvex& db) { return db.InsReg("new", 0, 0); });
  CheckPrefixes(r, LiveSlots(r.before));
}

TEST(WriteOrder, InsertionAtTheFrontIntoANewSlot) {
  Recorded r = Record(0, [](Tolvex& db) { return db.InsReg("new", 0, 0); });
  CheckPrefixes(r, LiveSlots(r.before));
  // The new slot's entry and data both come before the header.
  EXPECT_EQ(r.writes.size(), 10u + 1 + 1 + 1);
}

TEST(WriteOrder, CompactionMovesEverythingThenWritesTheHeaderThenCuts) {
  Recorded r = Record(4, [](Tolvex& db) { return db.ShortReg(); });
  ASSERT_GE(r.writes.size(), 2u);
  const auto& cut = r.writes.back();
  const auto& header = r.writes[r.writes.size() - 2];
  EXPECT_TRUE(cut.cut) << "the cut comes last";
  EXPECT_EQ(cut.offset, tolvex::FileLength(6, kSize));
  EXPECT_EQ(header.offset, 0);
  EXPECT_EQ(header.bytes.size(), 245u) << "right after the moves, before the cut";
  for (size_t j = 0; j + 2 < r.writes.size(); ++j) {
    EXPECT_FALSE(r.writes[j].cut);
    EXPECT_GE(r.writes[j].offset, 245) << "write " << j << " touches the header early";
  }
}

// An append into new slots overwrites nothing, so it keeps no journal: its
// slots go past the old end, and then the two counts change in one write.
// A death before that write leaves the old header over a longer file, which
// the next open cuts back to its slots.
TEST(WriteOrder, AnAppendWritesPastTheEndThenBothCountsInOneWrite) {
  const std::vector<std::pair<const char*, std::function<int(Tolvex&)>>> appends = {
      {"one record", [](Tolvex& db) { return db.InsReg("new", db.Registros(), 1); }},
      {"many records",
       [](Tolvex& db) {
         return db.AppendRegs(5, [](void* r) {
           std::memcpy(r, "new", kSize);
           return true;
         });
       }},
  };
  for (const auto& [name, op] : appends) {
    SCOPED_TRACE(name);
    Recorded r = Record(0, op);
    ASSERT_FALSE(r.writes.empty());
    EXPECT_FALSE(r.journal_written);
    for (size_t j = 0; j + 1 < r.writes.size(); ++j) {
      EXPECT_GE(r.writes[j].offset, static_cast<int64_t>(r.before.size())) << "write " << j;
    }
    const auto& counts = r.writes.back();
    EXPECT_FALSE(counts.cut);
    EXPECT_EQ(counts.offset, tolvex::kOffNRegistros);
    EXPECT_EQ(counts.bytes.size(), 8u) << "both counts in one write";
  }
}

TEST(WriteOrder, DeletionAtTheFront) {
  Recorded r = Record(2, [](Tolvex& db) { return db.DelReg(0); });
  CheckPrefixes(r, LiveSlots(r.before, /*skip=*/0));
}

}  // namespace
