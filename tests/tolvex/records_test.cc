// Reading, overwriting, inserting and deleting records: the logical order, the
// entries and slots on disk, the counts in the header, the current record,
// and the refusals that must leave everything as it was.
#include <cstring>
#include <string>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::EntryOf;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

// With the 5-byte entry in front of it, a record takes a slot of 9 bytes after the 245-byte
// header, so a file of one record is 254 bytes long.
constexpr int32_t kSize = 4;

// Opens a new file at `path` holding one record per letter, in that order.
void OpenWith(Tolvex& db, const std::string& path, const std::string& letters) {
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char l : letters) {
    // A position equal to the count is accepted as the end, so this works for the first record as
    // well as for later ones.
    ASSERT_EQ(db.InsReg(std::string(kSize, l).data(), db.Registros(), 1), 0);
  }
}

// The logical order on disk, one letter per record.
std::string OrderOf(const Bytes& b) {
  std::string order;
  for (const Bytes& r : tolvex_test::LogicalRecords(b)) order.push_back(static_cast<char>(r[0]));
  return order;
}

// Entries on disk as "code/slot" pairs, e.g. " /1 */0".
std::string EntriesText(const Bytes& b) {
  std::string out;
  // The loop runs over the total and not the live count, so that the free entries behind the live
  // run show up too.
  for (int32_t k = 0; k < tolvex_test::NRegTotalOf(b); ++k) {
    BTree e = EntryOf(b, k);
    if (k) out.push_back(' ');
    out.push_back(static_cast<char>(e.code));
    out.push_back('/');
    out.append(std::to_string(e.pos));
  }
  return out;
}

// A file of 4-byte records named by one letter repeated ("AAAA").
class Records : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(db_.AbrirReg(path_.c_str(), kSize), 0); }

  static std::string Rec(char c) { return std::string(kSize, c); }
  void Append(const std::string& letters) {
    for (char c : letters) ASSERT_EQ(db_.InsReg(Rec(c).data(), db_.Registros(), 1), 0);
  }
  // The logical order, one letter per record, read through the engine.
  std::string Order() {
    std::string out;
    char buf[kSize];
    for (int32_t k = 0; k < db_.Registros(); ++k) {
      // Each read moves the current record, so a test that checks RegActual() must do so before it
      // calls Order().
      EXPECT_EQ(db_.LeeReg(buf, k), 0);
      out.push_back(buf[0]);
    }
    return out;
  }
  std::string Entries() { return EntriesText(ReadBytes(path_)); }
  Bytes Disk() { return ReadBytes(path_); }
  // The header on disk agrees with the object's counts.
  void ExpectHeaderMatches() {
    Bytes b = Disk();
    EXPECT_EQ(tolvex_test::NRegistrosOf(b), db_.Registros());
    EXPECT_EQ(tolvex_test::NRegTotalOf(b), db_.NRegTotal());
    EXPECT_EQ(tolvex_test::InvariantFault(b), "");
  }

  // Members are built in this order and destroyed in reverse: path_ needs dir_, and db_ goes
  // before the directory that holds its file.
  TempDir dir_;
  std::string path_ = dir_.File("r.fil");
  Tolvex db_;
};

TEST_F(Records, FirstInsertionMakesSlotZero) {
  // In an empty file, before and after position 0 are the same place, so both values of ab must
  // give the same bytes.
  for (int8_t ab : {0, 1}) {
    Tolvex db;
    TempDir dir;
    std::string path = dir.File("one.fil");
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.InsReg("WXYZ", 0, ab), 0);
    EXPECT_EQ(db.RegActual(), 0);
    EXPECT_EQ(db.NRegTotal(), 1);
    Bytes b = ReadBytes(path);
    ASSERT_EQ(b.size(), 245u + kSize + 5);
    EXPECT_EQ(b[245], 0x20);
    EXPECT_EQ(tolvex_test::Int32At(b, 246), 0);
    EXPECT_EQ(std::string(b.begin() + 250, b.end()), "WXYZ");
    EXPECT_EQ(tolvex_test::NRegistrosOf(b), 1);
  }
}

// The index is pos + ab, held to the count of 3: position 2 with ab 1 gives 3, and position 3
// gives 3 with either ab.
TEST_F(Records, InsertionIntoABC) {
  struct Case {
    int32_t pos;
    int8_t ab;
    int32_t index;
    const char* order;
  } cases[] = {
      {0, 0, 0, "XABC"}, {0, 1, 1, "AXBC"}, {1, 0, 1, "AXBC"}, {1, 1, 2, "ABXC"},
      {2, 0, 2, "ABXC"}, {2, 1, 3, "ABCX"}, {3, 0, 3, "ABCX"}, {3, 1, 3, "ABCX"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Tolvex db;
    std::string path = dir.File("abc.fil");
    OpenWith(db, path, "ABC");
    ASSERT_EQ(db.InsReg(Rec('X').data(), c.pos, c.ab), 0) << c.pos << "/" << int{c.ab};
    EXPECT_EQ(db.RegActual(), c.index) << c.pos << "/" << int{c.ab};
    Bytes b = ReadBytes(path);
    EXPECT_EQ(OrderOf(b), c.order) << c.pos << "/" << int{c.ab};
    // ABC leaves no slot free, so X is stored in slot 3 wherever it goes in the order; only the
    // entries shift. At the front they name slots 3, 0, 1, 2.
    EXPECT_EQ(EntryOf(b, c.index).pos, 3) << "the new record takes the new slot 3";
    EXPECT_EQ(tolvex_test::InvariantFault(b), "");
  }
}

TEST_F(Records, RefusedInsertionChangesNothing) {
  Append("ABC");
  // The temporary string is a throwaway buffer that lives until the statement ends. The read is
  // there to make 1 the current record, so that a refusal that moved it would show.
  ASSERT_EQ(db_.LeeReg(Rec(0).data(), 1), 0);
  Bytes before = Disk();
  // With three records, position 3 would still be accepted, so 4 is the first one too far. The
  // extremes catch arithmetic on pos that overflows before the range check, and the last two cases
  // pair a good position with an ab other than 0 or 1.
  struct Case {
    int32_t pos;
    int8_t ab;
  } cases[] = {{-1, 0}, {-1, 1}, {4, 0}, {4, 1}, {INT32_MAX, 1}, {INT32_MIN, 0}, {1, 2}, {1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(db_.InsReg(Rec('X').data(), c.pos, c.ab), 1) << c.pos << "/" << int{c.ab};
    EXPECT_EQ(db_.lError, 4);
    // The accented letter is the single byte 0xA2, not UTF-8. The escape ends there because n is
    // not a hex digit.
    EXPECT_STREQ(db_.cError, "No se pudo acceder a esa posici\xA2n.");
    EXPECT_EQ(db_.Registros(), 3);
    EXPECT_EQ(db_.NRegTotal(), 3);
    EXPECT_EQ(db_.RegActual(), 1);
  }
  EXPECT_EQ(Disk(), before);
}

TEST_F(Records, MinusOneAfterIsTheFrontOfAnEmptyFileOnly) {
  EXPECT_EQ(db_.InsReg(Rec('X').data(), -1, 0), 1);
  // With no records the last position is -1, so after -1 is the end of the file. Once A is stored
  // the last position is 0, and the same call is refused.
  ASSERT_EQ(db_.InsReg(Rec('A').data(), -1, 1), 0);
  EXPECT_EQ(Order(), "A");
  EXPECT_EQ(db_.InsReg(Rec('B').data(), -1, 1), 1);
}

// The deleted entry moves to just behind the live run and is marked free, and the entries after it
// close up: deleting position 1 turns slots 0, 1, 2 into 0, 2 and a free 1.
TEST_F(Records, DeletionFromABC) {
  struct Case {
    int32_t pos;
    const char* entries;
    const char* order;
  } cases[] = {
      {0, " /1  /2 */0", "BC"},
      {1, " /0  /2 */1", "AC"},
      {2, " /0  /1 */2", "AB"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Tolvex db;
    std::string path = dir.File("abc.fil");
    OpenWith(db, path, "ABC");
    Bytes before = ReadBytes(path);
    ASSERT_EQ(db.DelReg(c.pos), 0);
    // The current record is the last of the two left, whichever position was deleted, while the
    // total still counts the free slot.
    EXPECT_EQ(db.RegActual(), 1);
    EXPECT_EQ(db.NRegTotal(), 3);
    Bytes b = ReadBytes(path);
    EXPECT_EQ(EntriesText(b), c.entries) << c.pos;
    EXPECT_EQ(OrderOf(b), c.order) << c.pos;
    EXPECT_EQ(b.size(), before.size());
    for (int32_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(tolvex_test::DataOf(b, slot), tolvex_test::DataOf(before, slot))
          << "deletion leaves record bytes alone";
    }
  }
}

TEST_F(Records, RefusedDeletionChangesNothing) {
  EXPECT_EQ(db_.DelReg(0), 1);
  EXPECT_EQ(db_.lError, 4);
  EXPECT_EQ(db_.Registros(), 0);
  Append("ABC");
  ASSERT_EQ(db_.LeeReg(Rec(0).data(), 2), 0);
  Bytes before = Disk();
  for (int32_t pos : {-1, 3, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(db_.DelReg(pos), 1) << pos;
    EXPECT_EQ(db_.lError, 4);
    EXPECT_EQ(db_.Registros(), 3);
    EXPECT_EQ(db_.RegActual(), 2);
  }
  EXPECT_EQ(Disk(), before);
}

TEST_F(Records, DeletingTheOnlyRecordThenReusingItsSlot) {
  Append("A");
  ASSERT_EQ(db_.DelReg(0), 0);
  EXPECT_EQ(db_.Registros(), 0);
  EXPECT_EQ(db_.NRegTotal(), 1);
  EXPECT_EQ(db_.RegActual(), -1);
  EXPECT_EQ(Entries(), "*/0");
  EXPECT_EQ(Disk().size(), 245u + kSize + 5);
  // The free entry still names slot 0, so B takes that slot and the file keeps its length.
  ASSERT_EQ(db_.InsReg(Rec('B').data(), 0, 0), 0);
  EXPECT_EQ(Entries(), " /0");
  EXPECT_EQ(Disk().size(), 245u + kSize + 5);
  EXPECT_EQ(Order(), "B");
}

TEST_F(Records, FreedSlotsComeBackLastFreedFirst) {
  Append("ABC");
  ASSERT_EQ(db_.DelReg(0), 0);  // ' '/1, ' '/2, '*'/0
  // The insertion takes the first free entry behind the live run, here slot 0, and moves it to
  // position 1, pushing C's entry back.
  ASSERT_EQ(db_.InsReg(Rec('X').data(), 1, 0), 0);
  EXPECT_EQ(Entries(), " /1  /0  /2");
  EXPECT_EQ(Order(), "BXC");
  EXPECT_EQ(db_.NRegTotal(), 3);

  // Ten records, delete positions 2 and then 5: the one freed last is on top.
  TempDir dir;
  Tolvex db;
  std::string path = dir.File("ten.fil");
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char l : std::string("ABCDEFGHIJ")) {
    ASSERT_EQ(db.InsReg(Rec(l).data(), db.Registros(), 1), 0);
  }
  ASSERT_EQ(db.DelReg(2), 0);  // C, slot 2
  // With C gone, position 5 is G. Its entry lands at index 8, right behind the eight live ones and
  // ahead of slot 2, which was freed earlier.
  ASSERT_EQ(db.DelReg(5), 0);  // G, slot 6
  Bytes b = ReadBytes(path);
  EXPECT_EQ(EntryOf(b, 8).pos, 6);
  EXPECT_EQ(EntryOf(b, 9).pos, 2);
  ASSERT_EQ(db.InsReg(Rec('x').data(), 0, 0), 0);
  ASSERT_EQ(db.InsReg(Rec('y').data(), 0, 0), 0);
  ASSERT_EQ(db.InsReg(Rec('z').data(), 0, 0), 0);
  b = ReadBytes(path);
  // Each insertion at the front pushes the earlier ones back, so x is now at 2, y at 1 and z at 0.
  EXPECT_EQ(EntryOf(b, 2).pos, 6) << "x reuses the slot freed last";
  EXPECT_EQ(EntryOf(b, 1).pos, 2) << "y the one freed before";
  EXPECT_EQ(EntryOf(b, 0).pos, 10) << "z a new slot";
  EXPECT_EQ(db.NRegTotal(), 11);
}

TEST_F(Records, ReadAndOverwriteByPosition) {
  Append("ABCD");
  ASSERT_EQ(db_.DelReg(0), 0);
  // The entries now name slots 1, 2, 3, 0, so position and slot differ throughout, and an
  // overwrite that took the position for the slot would hit D.
  ASSERT_EQ(db_.InsReg(Rec('E').data(), 3, 0), 0);  // E reuses slot 0 at the end
  Bytes before = Disk();
  ASSERT_EQ(db_.EscribeReg(Rec('e').data(), 3), 0);
  EXPECT_EQ(db_.RegActual(), 3);
  Bytes after = Disk();
  EXPECT_EQ(after.size(), before.size());
  // An overwrite changes no count, so the 245 header bytes must stay as they were.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 245, after.begin()));
  EXPECT_EQ(tolvex_test::DataOf(after, 0), Bytes(kSize, 'e')) << "slot named by entry 3";
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(EntryOf(after, k).pos, EntryOf(before, k).pos);
  EXPECT_EQ(Order(), "BCDe");
  char buf[kSize];
  ASSERT_EQ(db_.LeeReg(buf, 1), 0);
  EXPECT_EQ(std::string(buf, kSize), "CCCC");
  EXPECT_EQ(db_.RegActual(), 1);
}

TEST_F(Records, ReadAndOverwriteRefusals) {
  Append("AB");
  ASSERT_EQ(db_.DelReg(1), 0);  // a free entry now follows the live run
  Append("C");
  ASSERT_EQ(db_.LeeReg(Rec(0).data(), 1), 0);
  for (int32_t pos : {-1, 2, 3, INT32_MAX}) {
    // The filler shows whether a refused read wrote anything into the caller's buffer.
    std::string buf = Rec('?');
    EXPECT_EQ(db_.LeeReg(buf.data(), pos), 1);
    EXPECT_EQ(db_.lError, 4);
    EXPECT_EQ(db_.EscribeReg(buf.data(), pos), 1);
    EXPECT_EQ(db_.lError, 4);
    EXPECT_EQ(db_.RegActual(), 1) << pos;
    EXPECT_EQ(buf, Rec('?'));
  }
  db_.CerrarReg();
  EXPECT_EQ(db_.LeeReg(Rec(0).data(), -1), 1);
  EXPECT_EQ(db_.lError, 5) << "no file in use comes before the position";
  EXPECT_EQ(db_.EscribeReg(Rec(0).data(), 0), 1);
  EXPECT_EQ(db_.lError, 5);
  EXPECT_EQ(db_.DelReg(0), 1);
  EXPECT_EQ(db_.lError, 5);
  EXPECT_EQ(db_.InsReg(Rec(0).data(), 0, 0), 1);
  EXPECT_EQ(db_.lError, 5);
}

TEST_F(Records, DamagedEntryIsRefusedAtItsPosition) {
  Append("ABC");
  db_.CerrarReg();
  // In turn: a free code inside the live run, a negative slot, a slot equal to the total of 3 and
  // so one past the last, and an unknown code.
  struct Case {
    int8_t code;
    int32_t pos;
  } cases[] = {{'*', 1}, {' ', -5}, {' ', 3}, {'x', 1}};
  for (const Case& c : cases) {
    Bytes b = Disk();
    tolvex::EncodeEntry({c.code, c.pos}, b.data() + tolvex::EntryOffset(1, kSize));
    tolvex_test::WriteBytes(path_, b);
    Tolvex db;
    // The open succeeds in spite of the damage, which is reported only when the position is used.
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    std::string buf = Rec('?');
    EXPECT_EQ(db.LeeReg(buf.data(), 1), 1);
    EXPECT_EQ(db.lError, 4);
    // Unlike a position out of range, a damaged entry at a valid position leaves that position as
    // the current record.
    EXPECT_EQ(db.RegActual(), 1);
    EXPECT_EQ(buf, Rec('?'));
    EXPECT_EQ(db.EscribeReg(Rec('Z').data(), 1), 1);
    // Closing first brings anything written at the close into the comparison.
    db.CerrarReg();
    EXPECT_EQ(Disk(), b) << "nothing written through a damaged entry";
  }
}

// Live and total counts go from 5 and 5 to 4 and 5, back to 5 and 5 as the insertion reuses the
// free slot, then to 3 and 5.
TEST_F(Records, HeaderOnDiskFollowsEveryChange) {
  Append("ABCDE");
  ExpectHeaderMatches();
  ASSERT_EQ(db_.DelReg(2), 0);
  ExpectHeaderMatches();
  ASSERT_EQ(db_.InsReg(Rec('X').data(), 0, 1), 0);
  ExpectHeaderMatches();
  ASSERT_EQ(db_.DelReg(0), 0);
  ASSERT_EQ(db_.DelReg(0), 0);
  ExpectHeaderMatches();
}

}  // namespace
