// Growth ahead: appends to a file of some size grow it by a large step, so
// while it is open the file may be longer than its slots. What must hold: the
// slots themselves are sound and the room past them is zeros; the structural
// check does not call the file damaged, with its lock held or not; the length is exact after every
// close, every rollback, a compaction and the open that follows a death; a growth that finds no
// room falls back to the one slot; durable use cuts the room off and grows slot by slot.
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/fault_fs.h"
#include "inspect/byte_file.h"
#include "inspect/lock_probe.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::InvariantFault;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 100;
// Past the size from which the engine grows ahead (about 410 KiB).
constexpr int32_t kRecords = 4000;

Bytes Rec(int32_t j) { return tolvex_test::NumberedRecord(kSize, j); }

int64_t SlotsEnd(int32_t total) { return tolvex::FileLength(total, kSize); }

// The file's slots, without what lies past them; the rest must be zeros.
Bytes SlotsOf(const Bytes& b) {
  const int64_t end = SlotsEnd(tolvex_test::NRegTotalOf(b));
  EXPECT_LE(end, static_cast<int64_t>(b.size()));
  for (size_t i = static_cast<size_t>(end); i < b.size(); ++i) {
    if (b[i] != 0) {
      ADD_FAILURE() << "byte " << i << " past the slots is not zero";
      break;
    }
  }
  return Bytes(b.begin(), b.begin() + end);
}

int AppendAll(Tolvex& db, int32_t from, int32_t to) {
  for (int32_t j = from; j < to; ++j) {
    if (db.InsReg(Rec(j).data(), db.Registros(), 1) != 0) return 1;
  }
  return 0;
}

void ExpectRecords(const std::string& path, int32_t count) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  ASSERT_EQ(db.Registros(), count);
  Bytes out(kSize);
  for (int32_t k = 0; k < count; ++k) {
    ASSERT_EQ(db.LeeReg(out.data(), k), 0);
    ASSERT_EQ(out, Rec(k)) << "position " << k;
  }
}

class GrowAheadTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("g.fil");
};

TEST_F(GrowAheadTest, LongerWhileOpenSoundToTheCheckExactAtClose) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  ASSERT_EQ(AppendAll(db, 0, kRecords), 0);

  const Bytes open = ReadBytes(path_);
  ASSERT_GT(static_cast<int64_t>(open.size()), SlotsEnd(kRecords)) << "no room grown ahead";
  EXPECT_EQ(InvariantFault(SlotsOf(open)), "");
  ASSERT_TRUE(tolvex::HeldOpen(path_));
  tolvex::ByteFile bytes(open);
  const tolvex::CheckReport in_use = tolvex::CheckFile(bytes, {}, true);
  EXPECT_TRUE(in_use.sound());
  EXPECT_EQ(in_use.reserve, static_cast<int64_t>(open.size()) - SlotsEnd(kRecords));
  // The same bytes with no lock held (a copy, or a writer killed): the
  // zeros past the slots are room all the same.
  const tolvex::CheckReport copy = tolvex::CheckFile(bytes);
  EXPECT_TRUE(copy.sound());
  EXPECT_EQ(copy.reserve, in_use.reserve);

  db.CerrarReg();
  EXPECT_FALSE(tolvex::HeldOpen(path_));
  const Bytes closed = ReadBytes(path_);
  EXPECT_EQ(static_cast<int64_t>(closed.size()), SlotsEnd(kRecords));
  EXPECT_EQ(closed, SlotsOf(open));
  ExpectRecords(path_, kRecords);
}

TEST_F(GrowAheadTest, TheOpenAfterADeathCutsTheFileToItsSlots) {
  const int status = tolvex_test::InChild([&] {
    Tolvex db;
    if (db.AbrirReg(path_.c_str(), kSize) != 0 || AppendAll(db, 0, kRecords) != 0) return 1;
    _exit(0);  // no close: the room grown ahead stays
  });
  ASSERT_EQ(status, 0);
  const Bytes left = ReadBytes(path_);
  ASSERT_GT(static_cast<int64_t>(left.size()), SlotsEnd(kRecords));

  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  EXPECT_EQ(ReadBytes(path_), SlotsOf(left));  // cut before anything else
  db.CerrarReg();
  ExpectRecords(path_, kRecords);
}

TEST_F(GrowAheadTest, RollbackAndCompactionLeaveTheExactLength) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  ASSERT_EQ(AppendAll(db, 0, kRecords), 0);
  const Bytes before = SlotsOf(ReadBytes(path_));

  // A source that gives up part-way: the append is rolled back, and the file
  // is cut back to exactly what it was.
  int32_t given = 0;
  EXPECT_EQ(db.AppendRegs(100,
                          [&](void* rec) {
                            std::memcpy(rec, Rec(given).data(), kSize);
                            return ++given < 50;
                          }),
            1);
  EXPECT_EQ(ReadBytes(path_), before);

  ASSERT_EQ(AppendAll(db, kRecords, kRecords + 10), 0);
  ASSERT_GT(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords + 10));
  // Compaction with no free slot writes nothing but gives the room back.
  ASSERT_EQ(db.ShortReg(), 0);
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords + 10));
  db.CerrarReg();
  ExpectRecords(path_, kRecords + 10);
}

TEST_F(GrowAheadTest, NoRoomToGrowAheadFallsBackToOneSlot) {
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    ASSERT_EQ(AppendAll(db, 0, kRecords), 0);
  }
  tolvex_test::FaultFileSystem fs;
  fs.set_offer_view(true);
  fs.Watch(path_);
  Tolvex db(&fs);
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  // The data file's first counted transfer is the growth ahead: it fails,
  // and the append goes on with a slot of its own.
  fs.Arm(0);
  ASSERT_EQ(AppendAll(db, kRecords, kRecords + 1), 0) << db.cError;
  EXPECT_TRUE(fs.failed());
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords + 1));
  fs.Disarm();
  ASSERT_EQ(AppendAll(db, kRecords + 1, kRecords + 2), 0);
  EXPECT_GT(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords + 2));
  db.CerrarReg();
  ExpectRecords(path_, kRecords + 2);
}

TEST_F(GrowAheadTest, DurableModeCutsTheRoomAndGrowsSlotBySlot) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  ASSERT_EQ(AppendAll(db, 0, kRecords), 0);
  ASSERT_GT(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords));
  db.SetDurable(true);
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(kRecords));
  for (int32_t j = kRecords; j < kRecords + 3; ++j) {
    ASSERT_EQ(AppendAll(db, j, j + 1), 0);
    EXPECT_EQ(static_cast<int64_t>(ReadBytes(path_).size()), SlotsEnd(j + 1));
  }
  db.CerrarReg();
  ExpectRecords(path_, kRecords + 3);
}

}  // namespace
