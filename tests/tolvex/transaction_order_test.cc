// A transaction's index in memory and its bounds: the order is taken only
// while 8 bytes an entry fit the budget, gives way to the file's path once
// it outgrows it, and its write-back at the commit either lands whole or,
// failing, leaves the file as at Begin. Whether the index went to memory
// shows in the journal: the file's path saves a shift's entries at once,
// the order saves nothing of the index before its write-back. Each way the
// committed file is byte for byte the one the same calls make one by one.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 8;
constexpr int32_t kRecords = 20000;  // about 20 blocks of the order

Bytes Rec(int32_t j) { return tolvex_test::NumberedRecord(kSize, j); }

// kRecords records and 40 free slots, closed.
void MakeFile(const std::string& path) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  int32_t j = 0;
  ASSERT_EQ(db.AppendRegs(kRecords + 40,
                          [&j](void* r) {
                            std::memcpy(r, Rec(j++).data(), kSize);
                            return true;
                          }),
            0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(db.DelReg(i * 300), 0);
  ASSERT_EQ(db.Close(), 0);
}

int64_t JournalSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(tolvex::JournalName(path), ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// The calls: insertions and deletions that land in every block of the
// index, a read and an overwrite among them.
void Calls(Tolvex& db, const std::function<void(int)>& after) {
  for (int i = 0; i < 60; ++i) {
    const int32_t pos = (i * 7919) % db.Registros();
    if (i % 3 == 2) {
      ASSERT_EQ(db.DelReg(pos), 0) << db.cError;
    } else {
      ASSERT_EQ(db.InsReg(Rec(100000 + i).data(), pos, static_cast<int8_t>(i % 2)), 0) << db.cError;
    }
    if (i % 10 == 0) {
      ASSERT_EQ(db.EscribeReg(Rec(200000 + i).data(), pos / 2), 0);
    }
    Bytes r(kSize);
    ASSERT_EQ(db.LeeReg(r.data(), pos / 3), 0);
    after(i);
  }
}

// The file the calls leave made one by one, outside any transaction.
Bytes OneByOne(const std::string& path) {
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  Calls(db, [](int) {});
  EXPECT_EQ(db.Close(), 0);
  return tolvex_test::ReadBytes(path);
}

TEST(TransactionOrder, ItIsTakenWhileItFitsAndGivesWayWhenItOutgrowsItsMemory) {
  const int64_t need = int64_t{kRecords + 40} * 8;
  struct Case {
    const char* what;
    int64_t budget;
    bool in_memory;  // the first change leaves the index unsaved
    bool outgrown;   // a later change writes it back and saves it
  };
  const Case cases[] = {
      {"no budget set", -1, true, false},
      {"a budget of 0", 0, false, false},
      {"8 bytes an entry one byte above the budget", need - 1, false, false},
      {"8 bytes an entry just within the budget", need, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("t.fil"), copy = dir.File("one_by_one.fil");
    MakeFile(path);
    std::filesystem::copy_file(path, copy);
    const Bytes expected = OneByOne(copy);
    Tolvex db;
    db.SetSortMemory(c.budget);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.Begin(), 0);
    bool saved_first = false, saved_later = false;
    int64_t before = 0;
    Calls(db, [&](int i) {
      const int64_t now = JournalSize(path);
      const bool saved = now - before >= int64_t{kRecords} / 4 * tolvex::kEntrySize;
      (i == 0 ? saved_first : saved_later) |= saved;
      before = now;
    });
    EXPECT_EQ(saved_first, !c.in_memory);
    if (c.in_memory) {
      EXPECT_EQ(saved_later, c.outgrown);
    }
    ASSERT_EQ(db.Commit(), 0) << db.cError;
    ASSERT_EQ(db.Close(), 0);
    EXPECT_EQ(tolvex_test::ReadBytes(path), expected);
  }
}

// The transfers of the commit (on a file system with the mapping, where the
// journal's and the header's are the transfers, and on one without, where
// each entry written is one), failed in turn (past the first few, one in
// 1,511 of the many): the commit reports code 8 and the file is byte for byte as
// at Begin; once none fails, it is the file of the calls made one by one.
TEST(TransactionOrder, ACommitWhoseWriteBackFailsLeavesTheFileAsAtBegin) {
  TempDir dir;
  const std::string base = dir.File("base.fil");
  MakeFile(base);
  const Bytes at_begin = tolvex_test::ReadBytes(base);
  const std::string copy = dir.File("one_by_one.fil");
  std::filesystem::copy_file(base, copy);
  const Bytes expected = OneByOne(copy);
  for (const bool view : {true, false}) {
    int failed = 0;
    for (int64_t k = 0;; k += k < 16 ? 1 : 1511) {
      SCOPED_TRACE(std::string(view ? "mapped" : "by calls") + ", transfer " + std::to_string(k));
      const std::string path = dir.File("t.fil");
      tolvex_test::WriteBytes(path, at_begin);
      tolvex_test::FaultFileSystem fs;
      fs.set_offer_view(view);
      Tolvex db(&fs);
      db.SetSortMemory(int64_t{1} << 20);  // the fault system tells no memory
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      ASSERT_EQ(db.Begin(), 0);
      Calls(db, [](int) {});
      ASSERT_FALSE(HasFatalFailure());
      fs.Arm(k);
      const int status = db.Commit();
      fs.Disarm();
      if (!fs.failed()) {
        ASSERT_EQ(status, 0);
        ASSERT_EQ(db.Close(), 0);
        EXPECT_EQ(tolvex_test::ReadBytes(path), expected);
        break;
      }
      ++failed;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(db.lError, kTolvexIoError);
      db.CerrarReg();
      Tolvex again;
      ASSERT_EQ(again.AbrirReg(path.c_str(), kSize), 0);
      ASSERT_EQ(again.Close(), 0);
      EXPECT_EQ(tolvex_test::ReadBytes(path), at_begin);
    }
    EXPECT_GT(failed, view ? 2 : 16);
  }
}

}  // namespace
