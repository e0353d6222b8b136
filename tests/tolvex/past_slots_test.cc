// What lies past a file's slots: the open cuts only what the engine itself
// left there (the zeros of the room an append grew ahead, the slots of an
// append that died before its counts landed), left by a writer that was
// killed or copied while it ran, and leaves every other byte as it is (a
// header whose count is one flipped bit too low, bytes another program
// added), for the next append to write over. The check calls the engine's
// own leftovers sound, and the rest a note, never damage; a failed append
// over such bytes gives them back byte for byte.
#include <cstring>
#include <string>

#include "../support/file_image.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 20;

Bytes Rec(char c) { return Bytes(kSize, static_cast<uint8_t>(c)); }

// A sound file of records 'a', 'b', ... in slot order.
Bytes SoundFile(int32_t n) {
  Bytes b = tolvex_test::FileImage(kSize, n, tolvex_test::InOrder(n, 0));
  for (int32_t k = 0; k < n; ++k) {
    tolvex_test::PutData(&b, kSize, k, Rec(static_cast<char>('a' + k)).data());
  }
  return b;
}

Bytes WithCounts(Bytes b, int32_t live, int32_t total) {
  tolvex::PutInt32(b.data() + tolvex::kOffNRegistros, live);
  tolvex::PutInt32(b.data() + tolvex::kOffNRegTotal, total);
  return b;
}

Bytes Append(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Slot k of an append that died before its counts landed: its entry, live
// and naming slot k, and its record.
Bytes AppendedSlot(int32_t k, char c) {
  Bytes s(static_cast<size_t>(tolvex::SlotSize(kSize)), static_cast<uint8_t>(c));
  tolvex::EncodeEntry(tolvex_test::Live(k), s.data());
  return s;
}

const Bytes kRoom(3000, 0);  // zeros of room grown ahead

struct Case {
  const char* what;
  Bytes file;
  int64_t after_open;  // the length the open and close leave
  bool room;           // the check calls the excess room, not a note
};

std::vector<Case> Cases() {
  const Bytes six = SoundFile(6);
  const int64_t six_slots = tolvex::FileLength(6, kSize);
  // Two live records and four deleted ones, whose slot count 6 lost its bit 2.
  Bytes flipped = tolvex_test::FileImage(kSize, 2, tolvex_test::InOrder(2, 4));
  for (int32_t k = 0; k < 6; ++k) {
    tolvex_test::PutData(&flipped, kSize, k, Rec(static_cast<char>('a' + k)).data());
  }
  flipped = WithCounts(flipped, 2, 2);
  const int64_t two_slots = tolvex::FileLength(2, kSize);
  const int64_t slot = tolvex::SlotSize(kSize);
  const auto room = static_cast<int64_t>(kRoom.size());
  return {
      {"room grown ahead, the writer killed", Append(six, kRoom), six_slots, true},
      {"an append cut short inside the room",
       Append(Append(Append(six, AppendedSlot(6, 'g')), AppendedSlot(7, 'h')), kRoom), six_slots,
       true},
      {"an append into a slot of its own cut short", Append(six, AppendedSlot(6, 'g')), six_slots,
       true},
      {"a slot count one bit too low", flipped, two_slots + 4 * slot, false},
      {"a count too low, then room", Append(flipped, kRoom), two_slots + 4 * slot + room, false},
      {"bytes another program added", Append(six, Bytes{'x', 'y', 'z', 0, 0}), six_slots + 5,
       false},
      {"a slot naming another after the last", Append(six, AppendedSlot(7, 'g')), six_slots + slot,
       false},
  };
}

TEST(PastTheSlots, TheOpenCutsOnlyWhatTheEngineLeftThere) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("f.fil");
    WriteBytes(path, c.file);
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0) << db.cError;
    }
    const Bytes after = ReadBytes(path);
    ASSERT_EQ(static_cast<int64_t>(after.size()), c.after_open);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), c.file.begin())) << "a byte changed";
  }
}

TEST(PastTheSlots, TheCheckCallsTheEnginesRoomSoundAndOtherBytesANote) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const tolvex::CheckReport r = tolvex::CheckBytes(c.file);
    EXPECT_TRUE(r.sound()) << (r.violations.empty() ? "" : r.violations[0].what);
    const int64_t excess =
        static_cast<int64_t>(c.file.size()) - tolvex::FileLength(r.header.NRegTotal, kSize);
    if (c.room) {
      EXPECT_EQ(r.reserve, excess);
      EXPECT_TRUE(r.notes.empty());
    } else {
      EXPECT_EQ(r.reserve, 0);
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_NE(r.notes[0].find(std::to_string(excess) + " bytes"), std::string::npos)
          << r.notes[0];
    }
  }
}

TEST(PastTheSlots, TheNextAppendWritesOverOtherBytesAndAFailedOneGivesThemBack) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes tail(100, 'x');
  const Bytes file = Append(SoundFile(3), tail);
  WriteBytes(path, file);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);

  // Appends that fail part-way, one of them over more slots than the bytes
  // past the old ones: the file is byte for byte as before.
  for (int32_t count : {2, 9}) {
    int32_t given = 0;
    EXPECT_EQ(db.AppendRegs(count,
                            [&](void* rec) {
                              std::memset(rec, 'N', kSize);
                              return ++given < count;
                            }),
              1);
    EXPECT_EQ(ReadBytes(path), file) << count << " records";
  }

  // An append takes the slot after the last one, over the bytes there; the
  // rest stay.
  ASSERT_EQ(db.InsReg(Rec('d').data(), db.Registros(), 1), 0);
  db.CerrarReg();
  const Bytes after = ReadBytes(path);
  ASSERT_EQ(after.size(), file.size());
  const auto slot_end = static_cast<size_t>(tolvex::FileLength(4, kSize));
  EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(slot_end), after.end(),
                         file.begin() + static_cast<std::ptrdiff_t>(slot_end)));
  EXPECT_EQ(tolvex_test::LogicalRecords(Bytes(after.begin(), after.begin() + slot_end)),
            (std::vector<Bytes>{Rec('a'), Rec('b'), Rec('c'), Rec('d')}));
}

}  // namespace
