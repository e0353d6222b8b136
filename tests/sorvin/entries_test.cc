// InsReg and DelReg on the prototype's arrays: the free stack, the shifting,
// the acceptance rules with their messages, and the array bound.
#include "entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvin {
namespace {

// Checks insertion into and deletion from a list held in global variables: the arrays BTree_code
// and BTree_pos with the counters NRegistros and NRegTot. The first NRegistros entries are the
// live run, coded ' '; entries coded '*' behind it act as a stack of free slots with its top at
// index NRegistros. Take copies all four globals and Put writes them back, and the fixture
// restores kStart around each test, so no test depends on another. Tests that need another list
// call SetEntries and then set the counters themselves.
struct Entry {
  char code;
  int32_t pos;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by the argument's type and uses it to show entries in failure messages.
void PrintTo(const Entry& e, std::ostream* os) { *os << "('" << e.code << "', " << e.pos << ")"; }

// Holds whole arrays, so comparing two states also catches a change behind the live run.
struct State {
  std::vector<int8_t> code;
  std::vector<int32_t> pos;
  int32_t n;
  int32_t tot;
  bool operator==(const State&) const = default;
};

State Take() {
  return {{BTree_code, BTree_code + kMaxEntries},
          {BTree_pos, BTree_pos + kMaxEntries},
          NRegistros,
          NRegTot};
}

void Put(const State& s) {
  std::copy(s.code.begin(), s.code.end(), BTree_code);
  std::copy(s.pos.begin(), s.pos.end(), BTree_pos);
  NRegistros = s.n;
  NRegTot = s.tot;
}

// Taken before any test runs, so it holds the program's starting contents.
const State kStart = Take();

// Returns the first `count` entries, whether live or not; tests ask for more than NRegistros to
// see the free stack too.
std::vector<Entry> Entries(int32_t count) {
  std::vector<Entry> out;
  for (int32_t k = 0; k < count; ++k)
    out.push_back({static_cast<char>(BTree_code[k]), BTree_pos[k]});
  return out;
}

// Overwrites only the leading entries: those behind them and both counters keep their values.
void SetEntries(const std::vector<Entry>& entries) {
  for (size_t k = 0; k < entries.size(); ++k) {
    BTree_code[k] = static_cast<int8_t>(entries[k].code);
    BTree_pos[k] = entries[k].pos;
  }
}

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { Put(kStart); }
  void TearDown() override { Put(kStart); }

  // Runs `call` and returns what it printed.
  template <typename F>
  static std::string Printed(F call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
  }
};

// The list starts empty, with the free slot 10 on top of the stack at index 0. Behind the twelve
// listed entries, resize fills in zeroed ones.
TEST_F(EntriesTest, StartsFromTheFixedContents) {
  std::vector<Entry> expected = {{'*', 10}, {' ', 2}, {' ', 3}, {' ', 4}, {' ', 5}, {' ', 6},
                                 {' ', 7},  {' ', 8}, {' ', 9}, {'*', 0}, {'*', 1}, {'*', 11}};
  expected.resize(kMaxEntries, Entry{'\0', 0});
  EXPECT_EQ(Entries(kMaxEntries), expected);
  EXPECT_EQ(NRegistros, 0);
  EXPECT_EQ(NRegTot, 1);
}

// Later entries move down one place and the freed slot lands at the new count. Deleting position 0
// from slots 2, 3, 4 leaves 3, 4 and then '*' with 2, just above the older free entry 9.
TEST_F(EntriesTest, DeletionPushesTheFreedSlotBehindTheLiveRun) {
  struct Case {
    int32_t pos;
    std::vector<Entry> after;
  };
  const Case cases[] = {
      {0, {{' ', 3}, {' ', 4}, {'*', 2}}},
      {1, {{' ', 2}, {' ', 4}, {'*', 3}}},
      {2, {{' ', 2}, {' ', 3}, {'*', 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    Put(kStart);
    SetEntries({{' ', 2}, {' ', 3}, {' ', 4}, {'*', 9}});
    NRegistros = 3;
    EXPECT_EQ(Printed([&] { EXPECT_EQ(DelReg(c.pos), 0); }), "");
    EXPECT_EQ(NRegistros, 2);
    EXPECT_EQ(Entries(3), c.after);
    EXPECT_EQ(BTree_code[3], '*') << "entries past the live run stay as they were";
    EXPECT_EQ(BTree_pos[3], 9);
  }
}

// A refused call returns 1 and leaves all four globals as they were. Positions from 0 to
// NRegistros - 1 are valid, and `ab` must be 0 or 1 even when the list is empty.
TEST_F(EntriesTest, RejectedCallsChangeNothingAndPrintTheirMessage) {
  // The two messages differ in the closing line end, which only the deletion prints.
  const std::string del_msg = "\nError registro no valido\n";
  const std::string ins_msg = "\nError registro no valido";
  struct Case {
    const char* what;
    int32_t live;
    int (*call)();
    const std::string& msg;
  };
  const Case cases[] = {
      {"delete from empty list", 0, [] { return DelReg(0); }, del_msg},
      {"delete negative", 3, [] { return DelReg(-1); }, del_msg},
      {"delete at count", 3, [] { return DelReg(3); }, del_msg},
      {"delete far below", 3, [] { return DelReg(INT32_MIN); }, del_msg},
      {"delete far above", 3, [] { return DelReg(INT32_MAX); }, del_msg},
      {"insert negative, ab 0", 3, [] { return InsReg(-1, 0); }, ins_msg},
      {"insert negative, ab 1", 3, [] { return InsReg(-1, 1); }, ins_msg},
      {"insert at count, ab 0", 3, [] { return InsReg(3, 0); }, ins_msg},
      {"insert at count, ab 1", 3, [] { return InsReg(3, 1); }, ins_msg},
      {"insert far above", 3, [] { return InsReg(INT32_MAX, 1); }, ins_msg},
      {"insert with method 2", 3, [] { return InsReg(0, 2); }, ins_msg},
      {"insert with method -1", 3, [] { return InsReg(0, -1); }, ins_msg},
      {"insert with method -1 on empty list", 0, [] { return InsReg(0, -1); }, ins_msg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kStart);
    SetEntries({{' ', 2}, {' ', 3}, {' ', 4}});
    NRegistros = c.live;
    const State before = Take();
    int result = -1;
    EXPECT_EQ(Printed([&] { result = c.call(); }), c.msg);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Take(), before);
  }
}

// With an empty list the position is ignored, even at the extremes of int32_t, and the free entry
// at index 0 gives slot 10. The second insertion finds the count equal to NRegTot, so its slot is
// 1; index 2 still shows the starting contents.
TEST_F(EntriesTest, FirstInsertionTakesTheFreeEntryThenTheNextSlot) {
  for (int32_t pos : {0, 5, -7, INT32_MIN, INT32_MAX}) {
    for (int8_t ab : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "pos " << pos << " ab " << int{ab});
      Put(kStart);
      EXPECT_EQ(Printed([&] { EXPECT_EQ(InsReg(pos, ab), 0); }), "");
      EXPECT_EQ(NRegistros, 1);
      EXPECT_EQ(Entries(1), (std::vector<Entry>{{' ', 10}}));

      // No entry exists at index 1, so the slot is the count itself.
      EXPECT_EQ(InsReg(0, 1), 0);
      EXPECT_EQ(NRegistros, 2);
      EXPECT_EQ(NRegTot, 1);
      EXPECT_EQ(Entries(3), (std::vector<Entry>{{' ', 10}, {' ', 1}, {' ', 3}}));
    }
  }
}

// `ab` chooses the side of the target: 0 inserts before it, 1 after it, so the new entry lands at
// pos + ab. The entries from there move up over the stack's top, whose slot 7 goes to the new
// entry. With pos 1 and ab 0, slots 2, 3, 4 become 2, 7, 3, 4.
TEST_F(EntriesTest, InsertionShiftsTheEntriesFromItsTarget) {
  struct Case {
    int32_t pos;
    int8_t ab;
    std::vector<Entry> after;
  };
  const Case cases[] = {
      {0, 0, {{' ', 7}, {' ', 2}, {' ', 3}, {' ', 4}}},
      {0, 1, {{' ', 2}, {' ', 7}, {' ', 3}, {' ', 4}}},
      {1, 0, {{' ', 2}, {' ', 7}, {' ', 3}, {' ', 4}}},
      {1, 1, {{' ', 2}, {' ', 3}, {' ', 7}, {' ', 4}}},
      {2, 0, {{' ', 2}, {' ', 3}, {' ', 7}, {' ', 4}}},
      {2, 1, {{' ', 2}, {' ', 3}, {' ', 4}, {' ', 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " ab " << int{c.ab});
    Put(kStart);
    SetEntries({{' ', 2}, {' ', 3}, {' ', 4}, {'*', 7}, {'*', 8}});
    NRegistros = 3;
    NRegTot = 5;
    EXPECT_EQ(InsReg(c.pos, c.ab), 0);
    EXPECT_EQ(NRegistros, 4);
    EXPECT_EQ(NRegTot, 5);
    EXPECT_EQ(Entries(4), c.after);
    EXPECT_EQ(Entries(5)[4], (Entry{'*', 8})) << "the rest of the free stack stays";
  }
}

// Two entries are live, so index 2 decides. It counts as an entry only while NRegTot is above 2:
// coded '*' it gives its slot 42, coded ' ' it gives 2 + 1, and with NRegTot at 2 the slot is the
// count, 2.
TEST_F(EntriesTest, SlotOfTheEntryAtTheCountDependsOnItsCode) {
  struct Case {
    const char* what;
    Entry at_count;
    int32_t tot;
    int32_t slot;
  };
  const Case cases[] = {
      {"free entry gives its slot", {'*', 42}, 3, 42},
      {"live-coded entry gives count + 1", {' ', 42}, 3, 3},
      {"no entry there gives the count", {'*', 42}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kStart);
    SetEntries({{' ', 5}, {' ', 6}, c.at_count});
    NRegistros = 2;
    NRegTot = c.tot;
    EXPECT_EQ(InsReg(1, 1), 0);
    EXPECT_EQ(Entries(3)[2], (Entry{' ', c.slot}));
    // Insertion leaves NRegTot alone, even when the slot did not come from the stack.
    EXPECT_EQ(NRegTot, c.tot);
  }
}

// The stack is last in, first out. The deletions free slot 2 and then slot 3, so 3 lies on top:
// the first insertion puts it before 4, and the second puts 2 after 4. The older free entry 9 is
// not touched.
TEST_F(EntriesTest, DeletedSlotIsReusedFirst) {
  SetEntries({{' ', 2}, {' ', 3}, {' ', 4}, {'*', 9}});
  NRegistros = 3;
  NRegTot = 4;
  ASSERT_EQ(DelReg(0), 0);
  ASSERT_EQ(DelReg(0), 0);
  EXPECT_EQ(Entries(4), (std::vector<Entry>{{' ', 4}, {'*', 3}, {'*', 2}, {'*', 9}}));
  ASSERT_EQ(InsReg(0, 0), 0);
  ASSERT_EQ(InsReg(1, 1), 0);
  EXPECT_EQ(Entries(4), (std::vector<Entry>{{' ', 3}, {' ', 4}, {' ', 2}, {'*', 9}}));
}

TEST_F(EntriesTest, InsertionStopsAtTheArrayBound) {
  // Position n - 1 with ab 1 appends behind the last entry. The first round passes -1, which is
  // accepted because the list is still empty.
  for (int32_t n = 0; n < kMaxEntries; ++n) ASSERT_EQ(InsReg(n - 1, 1), 0) << n;
  ASSERT_EQ(NRegistros, kMaxEntries);
  const State full = Take();
  for (int32_t k = 0; k < kMaxEntries; ++k) EXPECT_EQ(BTree_code[k], ' ') << k;

  for (int8_t ab : {0, 1}) {
    for (int32_t pos : {0, kMaxEntries - 1}) {
      int result = -1;
      // A full list refuses valid positions too, with the same message as a bad position and
      // without changing anything.
      EXPECT_EQ(Printed([&] { result = InsReg(pos, ab); }), "\nError registro no valido");
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Take(), full);
    }
  }

  // A full list still gives up its last entry and then takes one again.
  ASSERT_EQ(DelReg(kMaxEntries - 1), 0);
  // Inserting at the front moves all the remaining entries up by one, so the last index of the
  // arrays is filled again.
  EXPECT_EQ(InsReg(0, 0), 0);
  EXPECT_EQ(NRegistros, kMaxEntries);
}

}  // namespace
}  // namespace sorvin
