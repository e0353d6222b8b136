// The modern layer: a handle that moves its open file with it and closes it
// when it goes, byte buffers checked against the record size before anything
// moves, a range over the records, and the old codes and texts throughout.
#include "tolvex/database.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Eight name bytes and a four-byte integer leave no padding, so the whole struct can be stored and
// compared as a 12-byte record; the assertion below holds it to that.
struct Item {
  char name[8];
  int32_t qty;
};
static_assert(sizeof(Item) == 12);

// Copies at most 7 characters into a zeroed struct, so the last byte of the name stays NUL and the
// string calls in these tests stop inside it.
Item MakeItem(const char* name, int32_t qty) {
  Item it{};
  std::strncpy(it.name, name, sizeof it.name - 1);
  it.qty = qty;
  return it;
}

// The result views the argument's own bytes. A temporary item lasts until the end of the full
// expression, long enough for a call such as Append, but a stored span would dangle.
std::span<const std::byte> BytesOf(const Item& it) { return std::as_bytes(std::span(&it, 1)); }

TEST(Database, MovesItsFileAndClosesItWhenDestroyed) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("items.fil");
  // Declared outside the block so that the moved handle outlives db, whose destructor must not
  // close the file.
  std::vector<tolvex::Database> handles;
  {
    tolvex::Database db;
    ASSERT_EQ(db.Open(path.c_str(), sizeof(Item)), 0);
    ASSERT_EQ(db.Append(BytesOf(MakeItem("nut", 3))), 0);
    handles.push_back(std::move(db));
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(db.Append(BytesOf(MakeItem("bolt", 1))), 1);
    EXPECT_EQ(db.error(), kTolvexNotInUse);
  }
  ASSERT_TRUE(handles[0].is_open());
  EXPECT_EQ(handles[0].Append(BytesOf(MakeItem("bolt", 1))), 0);
  // Counts nut and the second bolt; the append refused on the moved-from handle added nothing.
  EXPECT_EQ(handles[0].size(), 2);
  // Still held: no other object may open it.
  Tolvex other;
  EXPECT_EQ(other.AbrirReg(path.c_str(), sizeof(Item)), 1);
  handles.clear();
  EXPECT_EQ(other.AbrirReg(path.c_str(), sizeof(Item)), 0);
  EXPECT_EQ(other.Registros(), 2);
}

TEST(Database, BuffersOfAnotherSizeAreRefusedWithCode6) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("sized.fil");
  tolvex::Database db;
  std::array<std::byte, sizeof(Item)> right{};
  EXPECT_EQ(db.Read(0, std::span(right)), 1);  // no file yet: code 5 first
  EXPECT_EQ(db.error(), kTolvexNotInUse);
  ASSERT_EQ(db.Open(path.c_str(), sizeof(Item)), 0);
  ASSERT_EQ(db.Append(BytesOf(MakeItem("nut", 3))), 0);
  const tolvex_test::Bytes before = tolvex_test::ReadBytes(path);
  // 11 and 13 bytes, one to either side of the 12-byte record.
  std::vector<std::byte> shorter(sizeof(Item) - 1), longer(sizeof(Item) + 1);
  struct Case {
    const char* what;
    int status;
  };
  // Braced initializers run in order, so every call is made here before any check, and Append, the
  // last, is the one whose error is read below.
  const Case cases[] = {
      {"Read", db.Read(0, std::span(shorter))},  {"Read", db.Read(0, longer)},
      {"Write", db.Write(0, shorter)},           {"Insert", db.Insert(0, longer)},
      {"Append", db.Append(std::span(shorter))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, 1) << c.what;
  }
  EXPECT_EQ(db.error(), kTolvexSizeMismatch);
  EXPECT_STREQ(db.error_text(), "Append: structure sizes do not match");
  EXPECT_EQ(db.size(), 1);
  EXPECT_EQ(tolvex_test::ReadBytes(path), before);

  ASSERT_EQ(db.Read(0, std::span(right)), 0);
  Item back;
  // Copied out because a byte array need not be aligned for an Item.
  std::memcpy(&back, right.data(), sizeof back);
  EXPECT_STREQ(back.name, "nut");
  // With one record, position 0 is the only one that exists.
  EXPECT_EQ(db.Read(1, right), 1);  // the old codes hold
  EXPECT_EQ(db.error(), kTolvexBadPosition);
}

TEST(Database, RecordsRangeAndSort) {
  tolvex_test::TempDir dir;
  tolvex::Database db;
  ASSERT_EQ(db.Open(dir.File("r.fil").c_str(), sizeof(Item)), 0);
  for (const Item& it : {MakeItem("pear", 4), MakeItem("apple", 9), MakeItem("fig", 1)}) {
    ASSERT_EQ(db.Append(BytesOf(it)), 0);
  }
  // The comparator is handed whole records and orders them by name alone.
  ASSERT_EQ(db.Sort([](const void* a, const void* b) {
    return std::strcmp(static_cast<const Item*>(a)->name, static_cast<const Item*>(b)->name);
  }),
            0);
  std::string names;
  int32_t total = 0;
  for (const Item& it : db.records<Item>()) {
    names += std::string(it.name) + " ";
    total += it.qty;
  }
  EXPECT_EQ(names, "apple fig pear ");
  EXPECT_EQ(total, 14);

  // A type of another size gives an empty range and code 6.
  int loops = 0;
  for ([[maybe_unused]] const int32_t& x : db.records<int32_t>()) ++loops;
  EXPECT_EQ(loops, 0);
  EXPECT_EQ(db.error(), kTolvexSizeMismatch);

  ASSERT_EQ(db.Erase(0), 0);
  ASSERT_EQ(db.Compact(), 0);
  // Three slots less the erased apple: compaction drops the free slot from the total.
  EXPECT_EQ(db.get()->NRegTotal(), 2);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_FALSE(db.is_open());
  loops = 0;
  // Sums quantities this time; fig and pear hold 1 and 4, so a zero means that no record was
  // visited.
  for (const Item& it : db.records<Item>()) loops += it.qty;
  EXPECT_EQ(loops, 0);
  EXPECT_EQ(db.error(), kTolvexNotInUse);
}

}  // namespace
