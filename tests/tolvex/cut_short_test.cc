// A data file cut short by another process while an object has it open: an
// operation that begins on a file shorter than its slots fails with code 8
// and writes nothing, whatever the path (an append into the room grown ahead
// or a slot of its own, an insertion, a deletion, an overwrite, a sort, a
// compaction, durable or not), and the file is never lengthened again; a file
// whose room alone was cut away takes its appends as any other.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::InvariantFault;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

Bytes Rec(int32_t size, int32_t j) { return tolvex_test::NumberedRecord(size, j); }

void Fill(Tolvex& db, int32_t size, int32_t count) {
  for (int32_t j = db.Registros(); j < count; ++j) {
    ASSERT_EQ(db.InsReg(Rec(size, j).data(), db.Registros(), 1), 0);
  }
}

struct Op {
  const char* what;
  bool durable;
  std::function<int(Tolvex&, int32_t size)> run;
};

std::vector<Op> Ops() {
  auto append = [](Tolvex& db, int32_t size) {
    return db.InsReg(Rec(size, -1).data(), db.Registros(), 1);
  };
  auto many = [](Tolvex& db, int32_t size) {
    return db.AppendRegs(3, [size](void* r) {
      std::memset(r, 'm', static_cast<size_t>(size));
      return true;
    });
  };
  auto front = [](Tolvex& db, int32_t size) { return db.InsReg(Rec(size, -2).data(), 0, 0); };
  auto overwrite = [](Tolvex& db, int32_t size) { return db.EscribeReg(Rec(size, -3).data(), 0); };
  return {
      {"append", false, append},
      {"append, durable", true, append},
      {"append of many", false, many},
      {"insertion at the front", false, front},
      {"insertion at the front, durable", true, front},
      {"deletion", false, [](Tolvex& db, int32_t) { return db.DelReg(0); }},
      {"overwrite", false, overwrite},
      {"overwrite, durable", true, overwrite},
      {"sort", false,
       [](Tolvex& db, int32_t) {
         return db.SortReg([](const void* a, const void* b) { return std::memcmp(b, a, 4); });
       }},
      {"compaction", false, [](Tolvex& db, int32_t) { return db.ShortReg(); }},
  };
}

// Each operation on a file cut `cut` bytes short of its slots, with the
// object holding it open (and, for a large file, the room grown ahead).
void ExpectRefusedAfterACut(int32_t size, int32_t records, int64_t cut) {
  for (const Op& op : Ops()) {
    SCOPED_TRACE(op.what);
    TempDir dir;
    const std::string path = dir.File("f.fil");
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), size), 0);
    Fill(db, size, records);
    ASSERT_EQ(db.DelReg(records - 1), 0);  // a free slot, so compaction has work
    db.SetDurable(op.durable);
    const int64_t slots = tolvex::FileLength(db.NRegTotal(), size);
    ASSERT_EQ(::truncate(path.c_str(), slots - cut), 0);
    const Bytes before = ReadBytes(path);

    EXPECT_EQ(op.run(db, size), 1);
    EXPECT_EQ(db.lError, 8);
    EXPECT_TRUE(ReadBytes(path) == before) << "the operation wrote";
    EXPECT_EQ(op.run(db, size), 1) << "a second try";
    db.CerrarReg();
    EXPECT_TRUE(ReadBytes(path) == before) << "the close wrote";
  }
}

TEST(CutShort, ASmallFileTakesNoWriteOnAnyPath) { ExpectRefusedAfterACut(71, 50, 1000); }

TEST(CutShort, ALargeFileGrownAheadTakesNoWriteOnAnyPath) {
  ExpectRefusedAfterACut(100, 4000, 1000);
}

// The check at the edges of a page, on a large file with the room grown by
// its appends and on one reopened without room, whose first operation has
// checked the length by asking and left a sentinel page past the slots: a
// cut by one byte (inside the slots' last page), to the start of that page,
// far below, each refused on every path; a cut of only what lies past the
// slots is no cut of the slots, and the operation goes through.
TEST(CutShort, ACutAtAnyPlaceBelowTheSlotsIsSeenWithOrWithoutRoom) {
  constexpr int32_t kSize = 100, kRecords = 4000;
  const int64_t slots = tolvex::FileLength(kRecords, kSize);
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  struct Cut {
    const char* what;
    int64_t to;
  };
  const Cut cuts[] = {
      {"by one byte", slots - 1},
      {"by less than a page", slots - 100},
      {"to the start of the slots' last page", (slots - 1) / page * page},
      {"far below", slots - 100000},
      {"of what lies past the slots only", slots},
  };
  auto overwrite = [](Tolvex& db) { return db.EscribeReg(Rec(kSize, -3).data(), 1); };
  auto append = [](Tolvex& db) { return db.InsReg(Rec(kSize, -1).data(), db.Registros(), 1); };
  auto front = [](Tolvex& db) { return db.InsReg(Rec(kSize, -2).data(), 0, 0); };
  const std::pair<const char*, std::function<int(Tolvex&)>> ops[] = {
      {"overwrite", overwrite}, {"append", append}, {"insertion at the front", front}};
  for (const bool reopened : {false, true}) {
    for (const Cut& cut : cuts) {
      for (const auto& [what, op] : ops) {
        SCOPED_TRACE(std::string(reopened ? "reopened, " : "with room, ") + cut.what + ", " + what);
        TempDir dir;
        const std::string path = dir.File("f.fil");
        Tolvex db;
        ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
        Fill(db, kSize, kRecords);
        if (reopened) {
          db.CerrarReg();
          ASSERT_EQ(static_cast<int64_t>(ReadBytes(path).size()), slots);
          ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
          ASSERT_EQ(db.EscribeReg(Rec(kSize, 0).data(), 0), 0);
        }
        ASSERT_GT(static_cast<int64_t>(ReadBytes(path).size()), slots) << "nothing past the slots";
        ASSERT_EQ(::truncate(path.c_str(), cut.to), 0);
        const Bytes before = ReadBytes(path);
        if (cut.to >= slots) {
          ASSERT_EQ(op(db), 0);
          db.CerrarReg();
          EXPECT_EQ(InvariantFault(ReadBytes(path)), "");
          continue;
        }
        EXPECT_EQ(op(db), 1);
        EXPECT_EQ(db.lError, 8);
        EXPECT_TRUE(ReadBytes(path) == before) << "the operation wrote";
        EXPECT_EQ(op(db), 1) << "a second try";
        db.CerrarReg();
        EXPECT_TRUE(ReadBytes(path) == before) << "the close wrote";
      }
    }
  }
}

// The room cut anywhere, the slots left whole: every append after it is
// kept, through the next growths too (none lands past the real end).
TEST(CutShort, AFileWhoseRoomAloneWasCutTakesEveryAppend) {
  constexpr int32_t kSize = 100, kRecords = 4000, kMore = 15000;
  const int64_t slots = tolvex::FileLength(kRecords, kSize);
  struct Cut {
    const char* what;
    std::function<int64_t(int64_t room_end)> to;
  };
  const Cut cuts[] = {
      {"to the slots", [&](int64_t) { return slots; }},
      {"to a page past the slots", [&](int64_t) { return slots + 4096 + 10; }},
      {"by a few bytes", [](int64_t room_end) { return room_end - 100; }},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    TempDir dir;
    const std::string path = dir.File("f.fil");
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      Fill(db, kSize, kRecords);
      const auto room_end = static_cast<int64_t>(ReadBytes(path).size());
      ASSERT_GT(room_end, slots) << "no room grown ahead";
      ASSERT_EQ(::truncate(path.c_str(), cut.to(room_end)), 0);
      Fill(db, kSize, kRecords + kMore);
    }
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(InvariantFault(after), "");
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.Registros(), kRecords + kMore);
    Bytes rec(kSize);
    for (int32_t k = kRecords - 2; k < kRecords + kMore; ++k) {
      ASSERT_EQ(db.LeeReg(rec.data(), k), 0) << k;
      ASSERT_EQ(rec, Rec(kSize, k)) << k;
    }
  }
}

}  // namespace
