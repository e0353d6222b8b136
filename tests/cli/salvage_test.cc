// Salvage and the sound reading on files made byte by byte: which records
// come out, in what order, marked how, and what is said about the rest, for
// each kind of damage; a garbage header costs no more than the file's size.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "byte_file.h"
#include "inspect/byte_file.h"
#include "inspect/check.h"
#include "inspect/entry_reader.h"
#include "records.h"

namespace {

using cli_test::Bytes;
using cli_test::MakeFile;
using cli_test::SetInt32;
using cli_test::SoundMade;

// What a reading gave: "state slot:first byte", and the notes.
struct Got {
  std::vector<std::string> records;
  std::string notes;
  tolvex_cli::SalvageResult result;
};

Got Salvaged(const Bytes& b, bool deleted, int32_t size_reg = 3, size_t stop_after = 1000) {
  tolvex::ByteFile file(b);
  Header h{};
  // The header is passed on as read, damaged or not, since Salvage has to hold its counts against
  // the file itself.
  tolvex::ReadFileHeader(file, &h);
  Got g;
  std::ostringstream notes;
  g.result = tolvex_cli::Salvage(
      file, h, size_reg, deleted,
      [&](const tolvex_cli::Mark& m, const uint8_t* rec) {
        // In a file from SoundMade the number after the colon equals the slot, so "live 2:2" shows
        // that the bytes came from the slot the mark names.
        g.records.push_back(std::string(tolvex_cli::StateName(m.state)) + " " +
                            std::to_string(m.slot) + ":" + std::to_string(rec[0]));
        // Returning false asks Salvage to stop: with stop_after 2 the second record is still kept
        // and no third one is taken. The default of 1000 is more than these files hold.
        return g.records.size() < stop_after;
      },
      notes);
  g.notes = notes.str();
  return g;
}

using Lines = std::vector<std::string>;

// Live records come in the order of their entries, which is not the order of the slots, and the
// deleted ones follow when asked for.
TEST(Salvage, ASoundFileGivesItsLiveRecordsAndSaysNothing) {
  // Live slots 2, 0, 4; free 1 then 3. Each slot's bytes hold its number.
  const Got g = Salvaged(MakeFile(SoundMade()), false);
  EXPECT_EQ(g.records, (Lines{"live 2:2", "live 0:0", "live 4:4"}));
  EXPECT_EQ(g.notes, "");
  EXPECT_EQ(g.result.faults, 0);
  const Got d = Salvaged(MakeFile(SoundMade()), true);
  EXPECT_EQ(d.records, (Lines{"live 2:2", "live 0:0", "live 4:4", "deleted 1:1", "deleted 3:3"}));
}

TEST(Salvage, EachDamageSkipsWhatItMustAndKeepsTheRest) {
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    Lines records;
    std::string notes;
  } cases[] = {
      // Both free slots are named by their entries: the slot no entry
      // names held the lost live record.
      {"a live entry names a slot twice",
       [](Bytes& b) { SetInt32(b, tolvex::EntryOffset(1, 3) + 1, 2); },
       {"live 2:2", "live 4:4", "live 0:0"},
       "salvage: entry 1: pos 2 names a slot an earlier entry named; skipped\n"
       "salvage: 2 live entries seen, the header counts 3 and 2 free slots, all named by free "
       "entries: this unnamed record was live; given as live\n"},
      {"a live entry names no slot",
       [](Bytes& b) { SetInt32(b, tolvex::EntryOffset(0, 3) + 1, -7); },
       {"live 0:0", "live 4:4", "live 2:2"},
       "salvage: entry 0: pos -7 names no whole slot of the file; skipped\n"
       "salvage: 2 live entries seen, the header counts 3 and 2 free slots, all named by free "
       "entries: this unnamed record was live; given as live\n"},
      // Every live record is seen: the slot whose free entry broke was free.
      {"a free entry broken",
       [](Bytes& b) { b[tolvex::EntryOffset(3, 3)] = 'x'; },
       {"live 2:2", "live 0:0", "live 4:4"},
       "salvage: 3 live entries seen, the header counts 3: this unnamed record was not live; "
       "left out as deleted\n"},
      {"a live entry and a free one broken",
       [](Bytes& b) {
         SetInt32(b, tolvex::EntryOffset(0, 3) + 1, -7);
         b[tolvex::EntryOffset(3, 3)] = 'x';
       },
       {"live 0:0", "live 4:4", "unnamed 1:1", "unnamed 2:2"},
       "salvage: entry 0: pos -7 names no whole slot of the file; skipped\n"
       "salvage: 2 live entries seen, the header counts 3: at most 1 of these 2 unnamed records "
       "was live\n"},
      {"NRegistros below 0",
       [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, -1); },
       {"unnamed 0:0", "unnamed 2:2", "unnamed 4:4"},
       "salvage: NRegistros is -1, below 0\n"
       "salvage: 3 slots named by no usable entry, given as unnamed\n"},
      {"NRegistros beyond the file",
       [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, 9); },
       {"live 2:2", "live 0:0", "live 4:4", "unnamed 1:1", "unnamed 3:3"},
       "salvage: the header counts 9 live records; the entries 5 to 8 are not in the file\n"
       "salvage: entry 3: code 0x2A '*' where a live entry has 0x20 ' '; skipped\n"
       "salvage: entry 4: code 0x2A '*' where a live entry has 0x20 ' '; skipped\n"
       "salvage: 2 slots named by no usable entry, given as unnamed\n"},
      // The cut slot's entry still frees slot 3: both free slots stay deleted.
      {"cut inside the last slot's record",
       [](Bytes& b) { b.resize(b.size() - 1); },
       {"live 2:2", "live 0:0"},
       "salvage: the header counts 5 slots; the file holds 4 whole slots and 7 bytes of slot 4\n"
       "salvage: slot 4: cut short by the end of the file (7 of 8 bytes); skipped\n"
       "salvage: entry 2: pos 4 names no whole slot of the file; skipped\n"},
      // A live entry names a free slot: either may be the wrong one, so the
      // counts tell nothing of the slot that lost its live entry.
      {"a live entry names a free slot",
       [](Bytes& b) { SetInt32(b, tolvex::EntryOffset(0, 3) + 1, 1); },
       {"live 1:1", "live 0:0", "live 4:4", "unnamed 2:2"},
       "salvage: 3 live entries seen, the header counts 3, but 1 of them names a slot a free "
       "entry names too: this unnamed record cannot be told live or deleted\n"},
      // The free entry of slot 3 is cut off with slot 4, whose live record
      // went too: slot 3 may have held it, or been free.
      {"cut inside the last slot's entry",
       [](Bytes& b) { b.resize(b.size() - 7); },
       {"live 2:2", "live 0:0", "unnamed 3:3"},
       "salvage: the header counts 5 slots; the file holds 4 whole slots and 1 bytes of slot 4\n"
       "salvage: slot 4: cut short by the end of the file (1 of 8 bytes); skipped\n"
       "salvage: entry 2: pos 4 names no whole slot of the file; skipped\n"
       "salvage: 2 live entries seen, the header counts 3: this unnamed record may have been "
       "live\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = MakeFile(SoundMade());
    c.damage(b);
    const Got g = Salvaged(b, false);
    EXPECT_EQ(g.records, c.records);
    EXPECT_EQ(g.notes, c.notes);
    EXPECT_GT(g.result.faults, 0);
  }
}

TEST(Salvage, AHugeHeaderCostsOnlyWhatTheFileHolds) {
  Bytes b = MakeFile(SoundMade());
  SetInt32(b, tolvex::kOffNRegTotal, INT32_MAX);
  SetInt32(b, tolvex::kOffNRegistros, INT32_MAX);
  const Got g = Salvaged(b, true);
  EXPECT_EQ(g.records, (Lines{"live 2:2", "live 0:0", "live 4:4", "unnamed 1:1", "unnamed 3:3"}));
  // The header claims 2147483647 live entries and the file has 5, so the rest count as skipped,
  // plus entries 3 and 4, whose code is '*'. With such a count no entry is left to be read as
  // free, which is why slots 1 and 3 are unnamed here and not deleted.
  EXPECT_EQ(g.result.skipped, int64_t{INT32_MAX} - 5 + 2);
}

TEST(Salvage, StopsWhenTheOutputFails) {
  const Got g = Salvaged(MakeFile(SoundMade()), true, 3, 2);
  EXPECT_EQ(g.records.size(), 2u);
  EXPECT_TRUE(g.result.stopped);
}

TEST(Salvage, AFailedReadIsSaid) {
  // Claims a length of 1000 bytes but fails on any read, so the one entry the header counts seems
  // to be in the file and the failure comes from the read itself.
  class Failing final : public tolvex::File {
   public:
    bool ReadAt(int64_t, void*, size_t) override { return false; }
    bool WriteAt(int64_t, const void*, size_t) override { return false; }
    bool SetLength(int64_t) override { return false; }
    bool Sync() override { return true; }
    bool Length(int64_t* l) override {
      *l = 1000;
      return true;
    }
  } file;
  Header h{};
  h.NRegistros = 1;
  h.NRegTotal = 1;
  std::ostringstream notes;
  const auto r = tolvex_cli::Salvage(
      file, h, 3, false, [](const auto&, const auto*) { return true; }, notes);
  EXPECT_TRUE(r.read_failed);
  std::string error;
  // Salvage was handed the record size as an argument; ReadSound has no such parameter, so the
  // header must carry it before this call.
  h.SizeReg = 3;
  EXPECT_FALSE(tolvex_cli::ReadSound(
      file, h, false, [](const auto&, const auto*) { return true; }, &error));
  EXPECT_EQ(error, "read failed at entry 0");
}

}  // namespace
