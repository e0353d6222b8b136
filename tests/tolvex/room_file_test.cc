// The room grown ahead of the slots, as the file wrapper promises it: the
// room is zeros, never counted in the length the format sees and never more
// than a growth step, within the bound the open reads zeros for (MostRoom);
// every cut is exact, a
// cut that fails is assumed until the trim, and no cut lengthens a file found
// shorter; a batch of new slots longer than that bound, killed after its
// growth, leaves the file as it was.
#include "store/room_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/fault_fs.h"
#include "../support/power_cut_fs.h"
#include "test_util.h"

namespace {

using tolvex::RoomFile;
using tolvex_test::Bytes;

// Slots of 76 bytes after a 245-byte head, as a file of 71-byte records.
constexpr int64_t kHead = 245;
constexpr int64_t kSlot = 76;

std::unique_ptr<tolvex::File> Create(tolvex::FileSystem& fs, const Bytes& initial) {
  std::unique_ptr<tolvex::Folder> folder;
  std::unique_ptr<tolvex::File> file;
  EXPECT_EQ(fs.OpenFolder(".", &folder), tolvex::OpenStatus::kOk);
  EXPECT_EQ(folder->CreateLocked("f", initial.data(), initial.size(), &file),
            tolvex::OpenStatus::kOk);
  return file;
}

int64_t Format(RoomFile& room) {
  int64_t length = -1;
  EXPECT_TRUE(room.Length(&length));
  return length;
}

// Appends slots one at a time through the view, as appends of records do,
// and holds the file against the promises every few hundred slots.
TEST(RoomFile, TheRoomIsZerosUncountedAndWithinTheBoundTheOpenReads) {
  tolvex_test::PowerCutFileSystem fs;
  fs.set_offer_view(true);
  const int64_t first = 4000;  // about 300 KiB: past the size that grows ahead
  Bytes initial(static_cast<size_t>(kHead + first * kSlot), 0x11);
  RoomFile room(Create(fs, initial));
  ASSERT_NE(room.view().data, nullptr);
  const auto real = [&fs] { return fs.ProcessDeath(fs.now()).at("f"); };

  Bytes slot(kSlot, 0);
  bool grew = false;
  for (int64_t k = first; k < first + 30000; ++k) {
    const int64_t end = kHead + k * kSlot;
    ASSERT_TRUE(room.AtEnd(end)) << "slot " << k;
    std::memset(slot.data(), static_cast<int>(k % 251) + 1, 5);
    ASSERT_TRUE(room.WriteNewSlot(end, slot.data(), slot.size()));
    const Bytes rec(kSlot - 5, static_cast<uint8_t>(k % 253 + 1));
    ASSERT_TRUE(room.Write(end + 5, rec.data(), rec.size()));
    ASSERT_EQ(Format(room), end + kSlot);
    if (k % 500 != 0 && k != first) continue;
    const Bytes b = real();
    const auto length = static_cast<int64_t>(b.size());
    grew = grew || length > end + kSlot;
    // Never more than a step, which the bound the open reads holds.
    EXPECT_LE(length - (end + kSlot), RoomFile::GrowthStep(end + kSlot)) << "slot " << k;
    EXPECT_LE(RoomFile::GrowthStep(end + kSlot), RoomFile::MostRoom(end + kSlot));
    for (int64_t i = end + kSlot; i < length; ++i) {
      ASSERT_EQ(b[static_cast<size_t>(i)], 0) << "room byte " << i << " after slot " << k;
    }
    EXPECT_EQ(b[static_cast<size_t>(end + 5)], rec[0]);
  }
  EXPECT_TRUE(grew) << "no room was grown ahead";

  // A cut is exact, the room going with it; the room grows again, and the
  // trim leaves the file at its slots.
  const int64_t end = Format(room);
  ASSERT_TRUE(room.SetLength(end - kSlot));
  EXPECT_EQ(static_cast<int64_t>(real().size()), end - kSlot);
  ASSERT_TRUE(room.AtEnd(end - kSlot));
  ASSERT_TRUE(room.WriteNewSlot(end - kSlot, slot.data(), slot.size()));
  EXPECT_GT(static_cast<int64_t>(real().size()), end);
  ASSERT_TRUE(room.DropRoom());
  EXPECT_EQ(static_cast<int64_t>(real().size()), end);
  EXPECT_EQ(Format(room), end);
}

// CutOrAssume on a file with no view, in memory, whose cut may be made to fail.
TEST(RoomFile, ACutIsExactOrAssumedAndNeverLengthensAFileFoundShorter) {
  struct Case {
    const char* what;
    int64_t length;  // of the file when CutOrAssume is called
    int64_t cut;     // asked for
    bool fail;       // the cut itself fails
    bool cut_made;   // CutOrAssume's answer
    int64_t seen;    // the length the format sees afterwards
    int64_t real;    // the file's length afterwards
    int64_t after_trim;
  };
  const Case cases[] = {
      {"longer: cut", 1000, 600, false, true, 600, 600, 600},
      {"as long: nothing to do", 600, 600, true, true, 600, 600, 600},
      {"the cut fails: assumed, cut at the trim", 1000, 600, true, false, 600, 1000, 600},
      {"found shorter: left so, not lengthened", 400, 600, false, true, 400, 400, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tolvex_test::MemoryFileSystem memory;
    tolvex_test::FaultFileSystem fs(&memory);
    RoomFile room(Create(fs, Bytes(static_cast<size_t>(c.length), 0x22)));
    if (c.fail) fs.Arm(0);  // the next counted transfer: the cut
    EXPECT_EQ(room.CutOrAssume(c.cut), c.cut_made);
    EXPECT_EQ(Format(room), c.seen);
    EXPECT_EQ(static_cast<int64_t>(memory.bytes("f").size()), c.real);
    fs.Disarm();
    EXPECT_TRUE(room.DropRoom());
    EXPECT_EQ(static_cast<int64_t>(memory.bytes("f").size()), c.after_trim);
    EXPECT_EQ(Format(room), c.after_trim);
  }
}

// A batch of new slots that would grow the file by more than the bound the
// open reads zeros for: killed after the growth, it must leave the file as
// it was (the open cuts what it grew), and completed, every record is there.
class LongBatch : public ::testing::Test {
 protected:
  static constexpr int32_t kSize = 4096;
  static constexpr int32_t kBefore = 3;
  // Past the bound by a few hundred slots.
  static constexpr int32_t kCount =
      static_cast<int32_t>(RoomFile::kMostBatch / tolvex::SlotSize(kSize)) + 300;
  static Bytes Rec(int32_t j) { return tolvex_test::NumberedRecord(kSize, j); }

  int Append(Tolvex& db, int32_t die_at = -1) {
    int32_t j = kBefore;
    return db.AppendRegs(kCount, [&](void* r) {
      if (j - kBefore == die_at) _exit(0);
      std::memcpy(r, Rec(j++).data(), kSize);
      return true;
    });
  }
  void StartFile() {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    for (int32_t j = 0; j < kBefore; ++j) ASSERT_EQ(db.InsReg(Rec(j).data(), j, 0), 0);
  }

  tolvex_test::TempDir dir_;
  std::string path_ = dir_.File("b.fil");
};

TEST_F(LongBatch, KilledAfterItsGrowthLeavesTheFileAsItWas) {
  StartFile();
  const Bytes before = tolvex_test::ReadBytes(path_);
  ASSERT_EQ(tolvex_test::InChild([&] {
              Tolvex db;
              if (db.AbrirReg(path_.c_str(), kSize) != 0) return 1;
              Append(db, 10);
              return 2;
            }),
            0);
  ASSERT_GT(tolvex_test::ReadBytes(path_).size(), before.size() + (size_t{1} << 20));
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
  const Bytes after = tolvex_test::ReadBytes(path_);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before);
}

TEST_F(LongBatch, CompletedHoldsEveryRecordInEitherMode) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "default mode");
    std::remove(path_.c_str());
    StartFile();
    Tolvex db;
    db.SetDurable(durable);
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    ASSERT_EQ(Append(db), 0) << db.cError;
    db.CerrarReg();
    EXPECT_EQ(static_cast<int64_t>(tolvex_test::ReadBytes(path_).size()),
              tolvex::FileLength(kBefore + kCount, kSize));
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    ASSERT_EQ(db.Registros(), kBefore + kCount);
    Bytes out(kSize);
    for (int32_t k = 0; k < kBefore + kCount; k += 97) {
      ASSERT_EQ(db.LeeReg(out.data(), k), 0);
      ASSERT_EQ(out, Rec(k)) << "position " << k;
    }
    ASSERT_EQ(db.LeeReg(out.data(), kBefore + kCount - 1), 0);
    EXPECT_EQ(out, Rec(kBefore + kCount - 1));
  }
}

}  // namespace
