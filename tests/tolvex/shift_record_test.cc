// A single insertion or deletion in the default mode journals the shift of
// entries by one place instead of the entries themselves; the next open finds
// in the file where a death stopped it and undoes exactly that much. Here a
// death comes before every write of such an operation and inside every copy
// of an entry, torn at each byte in either order, on a file whose entries
// name slots in shuffled order (so a torn entry shows); every image must open
// as the file was before the operation, byte for byte. The journal stays
// small however many entries move, and a file changed since is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../support/fault_fs.h"
#include "../support/power_cut_fs.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::MemoryFileSystem;
using tolvex_test::PowerCutFileSystem;

constexpr int32_t kSize = 30;  // four entries of the file lie across a page boundary
constexpr const char* kPath = "s/shift.fil";
constexpr int kRecords = 600;  // slot numbers past 255: entries differ in two bytes

Bytes Record(int32_t id) {
  Bytes r(kSize, static_cast<uint8_t>(id));
  tolvex::PutInt32(r.data(), id);
  return r;
}
int ByKey(const void* a, const void* b) {
  return std::memcmp(static_cast<const uint8_t*>(a) + 4, static_cast<const uint8_t*>(b) + 4, 4);
}

// The file: kRecords records, sorted by a key that shuffles their slots,
// with `free` of them deleted from the front.
void Build(Tolvex& db, int free) {
  ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  std::mt19937 rng(3);
  for (int32_t i = 0; i < kRecords; ++i) {
    Bytes r = Record(i);
    tolvex::PutInt32(r.data() + 4, static_cast<int32_t>(rng() >> 1));
    ASSERT_EQ(db.InsReg(r.data(), db.Registros(), 1), 0);
  }
  ASSERT_EQ(db.SortReg(ByKey), 0);
  for (int i = 0; i < free; ++i) ASSERT_EQ(db.DelReg(0), 0);
}

// Opens `image` with the real engine and returns the data file it leaves.
Bytes Recovered(const PowerCutFileSystem::Image& image) {
  MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  {
    Tolvex db(&mem);
    EXPECT_EQ(db.AbrirReg(kPath, kSize), 0) << db.cError;
    db.CerrarReg();
  }
  return mem.bytes(kPath);
}

struct Case {
  const char* name;
  int free;
  int moves;  // entries the shift moves, at least
  std::function<int(Tolvex&)> op;
};

TEST(ShiftRecord, EveryDeathAndEveryTornEntryIsUndoneExactly) {
  const Case cases[] = {
      {"insertion at the front, into a new slot", 0, kRecords,
       [](Tolvex& db) { return db.InsReg(Record(9000).data(), 0, 0); }},
      {"insertion in the middle, into a freed slot", 3, kRecords - 3 - 200,
       [](Tolvex& db) { return db.InsReg(Record(9001).data(), 200, 0); }},
      {"deletion at the front", 0, kRecords - 1, [](Tolvex& db) { return db.DelReg(0); }},
      {"deletion near the end", 2, 7, [](Tolvex& db) { return db.DelReg(kRecords - 10); }},
  };
  int64_t split_writes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    Tolvex db(&fs);
    Build(db, c.free);
    const int64_t from = fs.now();
    const Bytes before = fs.ProcessDeath(from).at(kPath);
    ASSERT_EQ(c.op(db), 0);
    const int64_t to = fs.now();
    const Bytes after = fs.ProcessDeath(to).at(kPath);
    int64_t entry_writes = 0;
    for (int64_t cut = from; cut <= to; ++cut) {
      const PowerCutFileSystem::Image image = fs.ProcessDeath(cut);
      // Once the header is written the operation is complete.
      const Bytes recovered = Recovered(image);
      EXPECT_TRUE(recovered == before || recovered == after) << "death before event " << cut;
      if (cut == to) break;
      // The event itself, torn: a write of one entry to the data file.
      const PowerCutFileSystem::Event& e = fs.log()[static_cast<size_t>(cut)];
      if (e.kind != PowerCutFileSystem::Kind::kWrite || e.bytes.size() != tolvex::kEntrySize ||
          image.at(kPath).size() < static_cast<size_t>(e.at) + tolvex::kEntrySize) {
        continue;
      }
      ++entry_writes;
      // Only a write across a page boundary can be split by a death.
      if (e.at / 4096 == (e.at + tolvex::kEntrySize - 1) / 4096) continue;
      ++split_writes;
      const Bytes& now = image.at(kPath);
      for (size_t split = 1; split < tolvex::kEntrySize; ++split) {
        for (const bool new_first : {true, false}) {
          PowerCutFileSystem::Image torn = image;
          Bytes& b = torn.at(kPath);
          for (size_t i = 0; i < tolvex::kEntrySize; ++i) {
            const bool is_new = (i < split) == new_first;
            b[static_cast<size_t>(e.at) + i] =
                is_new ? e.bytes[i] : now[static_cast<size_t>(e.at) + i];
          }
          EXPECT_EQ(Recovered(torn), before)
              << "entry write at " << e.at << " torn at byte " << split
              << (new_first ? " (new bytes first)" : " (old bytes first)");
        }
      }
    }
    EXPECT_GE(entry_writes, c.moves) << "the shift moves that many entries";
    // The record names the shift: a few hundred bytes, not every entry.
    PowerCutFileSystem::Image died = fs.ProcessDeath(from + 1);
    for (int64_t cut = from; cut <= to; ++cut) {
      if (fs.ProcessDeath(cut).at(kPath) != before) {
        died = fs.ProcessDeath(cut);
        break;
      }
    }
    const Bytes& record = died.at(tolvex::JournalName(kPath));
    ASSERT_GE(record.size(), tolvex::journal_record::kFixed);
    EXPECT_LT(tolvex::journal_record::GetU64(record.data() + tolvex::journal_record::kOffTotal),
              1024u);
  }
  EXPECT_GT(split_writes, 0) << "some entry written lies across a page boundary";
}

}  // namespace
