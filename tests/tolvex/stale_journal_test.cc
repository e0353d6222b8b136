// A journal left by an operation that died belongs to the file as that
// operation left it, and to no other: a backup copied back over the name
// after the death (with the same counts, so the header and length look the
// same) keeps every byte, while the folder copied whole (file and journal
// together) still rolls back. Each case is built as a user would: a file,
// a backup by copy, later changes that keep the counts, an operation that
// dies just after its first write to the data file, then the backup put
// back in place; and a journal of the earlier layout is still recovered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/fault_fs.h"
#include "../support/power_cut_fs.h"
#include "inspect/journal_view.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::MemoryFileSystem;
using tolvex_test::PowerCutFileSystem;

constexpr int32_t kSize = 40;
constexpr const char* kPath = "d/stale.fil";

Bytes Rec(char c) { return Bytes(kSize, static_cast<uint8_t>(c)); }
void Put(Tolvex& db, char c, int32_t pos) { ASSERT_EQ(db.InsReg(Rec(c).data(), pos, 0), 0); }
void Append(Tolvex& db, const std::string& letters) {
  for (char c : letters) Put(db, c, db.Registros());
}
int ByFirstByte(const void* a, const void* b) {
  return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
}

struct Died {
  PowerCutFileSystem::Image image;  // the disk just after the first data write
  Bytes before;                     // the data file before the operation
  Bytes after;                      // and after it
  Bytes backup;
};

using Work = std::function<void(Tolvex&)>;

// Builds the file by `setup`, takes the backup, runs `later` and then
// `killed` in one session, and returns the disk as the death of the process
// just after `killed` first wrote to the data file leaves it.
Died DieAfterFirstWrite(bool durable, const Work& setup, const Work& later, const Work& killed) {
  PowerCutFileSystem fs;
  Died d;
  {
    Tolvex db(&fs);
    db.SetDurable(durable);
    EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
    setup(db);
    db.CerrarReg();
  }
  d.backup = fs.ProcessDeath(fs.now()).at(kPath);
  Tolvex db(&fs);
  db.SetDurable(durable);
  EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
  later(db);
  EXPECT_EQ(tolvex_test::NRegistrosOf(fs.ProcessDeath(fs.now()).at(kPath)),
            tolvex_test::NRegistrosOf(d.backup))
      << "the later changes must keep the counts";
  const int64_t from = fs.now();
  d.before = fs.ProcessDeath(from).at(kPath);
  killed(db);
  d.after = fs.ProcessDeath(fs.now()).at(kPath);
  for (int64_t cut = from + 1; cut <= fs.now(); ++cut) {
    PowerCutFileSystem::Image image = fs.ProcessDeath(cut);
    if (image.at(kPath) != d.before) {
      d.image = std::move(image);
      break;
    }
  }
  EXPECT_FALSE(d.image.empty()) << "the operation never wrote to the data file";
  EXPECT_EQ(d.image.count(tolvex::JournalName(kPath)) + d.image.count(tolvex::RedoLogName(kPath)),
            1u);
  return d;
}

// Opens and closes the image's data file with the real engine; the bytes it
// leaves, and whether the journal is gone.
Bytes OpenAndClose(const PowerCutFileSystem::Image& image, bool* journal_gone) {
  MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  {
    Tolvex db(&mem);
    EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
    db.CerrarReg();
  }
  *journal_gone = !mem.Exists(tolvex::JournalName(kPath));
  return mem.bytes(kPath);
}

struct Case {
  const char* name;
  bool durable;
  Work setup, later, killed;
  // The change killed is in the redo log whole before it writes: the open
  // finishes it rather than rolling it back.
  bool logged = false;
};

std::vector<Case> Cases() {
  return {
      // A front insertion into a freed slot: the record names the shift up,
      // the new entry and the record's bytes.
      {"reuse", false,
       [](Tolvex& db) {
         Append(db, "abc");
         ASSERT_EQ(db.DelReg(1), 0);  // b's slot is free
       },
       [](Tolvex& db) {
         Put(db, 'x', 0);             // into b's slot
         ASSERT_EQ(db.DelReg(1), 0);  // a's slot is free
       },
       [](Tolvex& db) { Put(db, 'y', 0); }},
      // The same in a longer file, where the record names the shift by one
      // place instead of saving the entries.
      {"reuse, the shift named", false,
       [](Tolvex& db) {
         Append(db, "abcdefgh");
         ASSERT_EQ(db.DelReg(1), 0);
       },
       [](Tolvex& db) {
         Put(db, 'x', 0);
         ASSERT_EQ(db.DelReg(1), 0);
       },
       [](Tolvex& db) { Put(db, 'y', 0); }},
      // A sort: the backup is sorted; later a record goes and another comes
      // into another slot, so the live entries name other slots.
      {"sort", false,
       [](Tolvex& db) {
         Append(db, "edcbaf");
         ASSERT_EQ(db.DelReg(5), 0);
         ASSERT_EQ(db.SortReg(ByFirstByte), 0);
       },
       [](Tolvex& db) {
         Put(db, 'z', 0);
         ASSERT_EQ(db.DelReg(1), 0);
       },
       [](Tolvex& db) { db.SortReg(ByFirstByte); }},
      // A durable overwrite: the redo log's record names the old bytes and
      // the new. The log starts after a checkpoint (the reopen), so its head
      // names a later state than the backup's.
      {"overwrite", true, [](Tolvex& db) { Append(db, "abc"); },
       [](Tolvex& db) {
         ASSERT_EQ(db.EscribeReg(Rec('q').data(), 1), 0);
         db.CerrarReg();
         ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
         ASSERT_EQ(db.EscribeReg(Rec('s').data(), 2), 0);
       },
       [](Tolvex& db) { db.EscribeReg(Rec('r').data(), 1); }, true},
      // A deletion at the front: the shift down and the freed entry.
      {"deletion", false, [](Tolvex& db) { Append(db, "abcd"); },
       [](Tolvex& db) {
         ASSERT_EQ(db.DelReg(0), 0);
         Put(db, 'e', db.Registros());  // into a's slot
       },
       [](Tolvex& db) { db.DelReg(0); }},
      // A compaction: the entries it repoints and the records it moves.
      {"compaction", false,
       [](Tolvex& db) {
         Append(db, "abcdef");
         ASSERT_EQ(db.DelReg(1), 0);
         ASSERT_EQ(db.DelReg(2), 0);
       },
       [](Tolvex& db) {
         Put(db, 'x', 0);
         ASSERT_EQ(db.DelReg(4), 0);
       },
       [](Tolvex& db) { db.ShortReg(); }},
      // An append of many into freed slots: the free entries it turns live.
      {"append into freed slots", false,
       [](Tolvex& db) {
         Append(db, "abcd");
         ASSERT_EQ(db.DelReg(0), 0);
         ASSERT_EQ(db.DelReg(0), 0);
       },
       [](Tolvex& db) {
         Put(db, 'x', 0);
         ASSERT_EQ(db.DelReg(2), 0);
       },
       [](Tolvex& db) {
         db.AppendRegs(2, [](void* r) {
           std::memset(r, 'n', kSize);
           return true;
         });
       }},
  };
}

TEST(StaleJournal, ABackupCopiedBackAfterADeathKeepsEveryByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Died d = DieAfterFirstWrite(c.durable, c.setup, c.later, c.killed);
    ASSERT_FALSE(d.image.empty());
    ASSERT_NE(d.backup, d.before) << "the later changes must show in the file";
    PowerCutFileSystem::Image restored = d.image;
    restored[kPath] = d.backup;
    bool gone = false;
    EXPECT_EQ(OpenAndClose(restored, &gone), d.backup);
    EXPECT_TRUE(gone);
  }
}

TEST(StaleJournal, AFolderCopiedWholeAfterADeathStillRollsBack) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Died d = DieAfterFirstWrite(c.durable, c.setup, c.later, c.killed);
    ASSERT_FALSE(d.image.empty());
    bool gone = false;
    const Bytes after = OpenAndClose(d.image, &gone);
    EXPECT_EQ(tolvex_test::InvariantFault(after), "");
    EXPECT_EQ(tolvex_test::LogicalRecords(after),
              tolvex_test::LogicalRecords(c.logged ? d.after : d.before));
    EXPECT_TRUE(gone);
  }
}

// The read-only view names the case and leaves the file as it is; for the
// folder copied whole it shows the rollback.
TEST(StaleJournal, TheViewNamesAFileThatChangedSince) {
  const Case c = Cases().front();
  const Died d = DieAfterFirstWrite(c.durable, c.setup, c.later, c.killed);
  ASSERT_FALSE(d.image.empty());
  tolvex_test::TempDir dir;
  const std::string path = dir.File("v.fil"), journal = tolvex::JournalName(path);
  tolvex_test::WriteBytes(journal, d.image.at(tolvex::JournalName(kPath)));
  struct View {
    const Bytes* file;
    tolvex::JournalVerdict::Kind kind;
  };
  for (const View& v : {View{&d.backup, tolvex::JournalVerdict::Kind::kChanged},
                        View{&d.image.at(kPath), tolvex::JournalVerdict::Kind::kRollBack}}) {
    tolvex_test::WriteBytes(path, *v.file);
    std::unique_ptr<tolvex::File> file;
    ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(path, &file), tolvex::OpenStatus::kOk);
    EXPECT_EQ(tolvex::ViewThroughJournal(journal, &file).kind, v.kind);
    EXPECT_EQ(tolvex_test::ReadBytes(path), *v.file);
  }
}

// A record of the earlier layout (region heads without a kind), as a build
// before this one left it: still rolled back, by its header and length.
TEST(StaleJournal, ARecordOfTheEarlierLayoutIsStillRecovered) {
  namespace jr = tolvex::journal_record;
  PowerCutFileSystem fs;
  {
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    Append(db, "abc");
    db.CerrarReg();
  }
  const Bytes file = fs.ProcessDeath(fs.now()).at(kPath);
  // An interrupted deletion at the front: entry 0 saved, then overwritten
  // with entry 1's value.
  const int64_t at = tolvex::EntryOffset(0, kSize);
  Bytes fixed(jr::kFixed, 0);
  std::memcpy(fixed.data(), jr::kPlainRecordMagic, 8);
  jr::PutU64(fixed.data() + jr::kOffOld, file.size());
  jr::PutU64(fixed.data() + jr::kOffCut, static_cast<uint64_t>(-1));
  std::memcpy(fixed.data() + jr::kOffOldHeader, file.data(), tolvex::kHeaderSize);
  tolvex::PutInt32(fixed.data() + jr::kOffRegions, 1);
  Bytes body(jr::kRegionHead, 0);
  jr::EncodeRegionHead({at, tolvex::SlotSize(kSize), tolvex::kEntrySize, 1}, false, body.data());
  body.insert(body.end(), file.begin() + at, file.begin() + at + tolvex::kEntrySize);
  jr::PutU64(fixed.data() + jr::kOffTotal, jr::kFixed + body.size() + jr::kSum);
  jr::Hasher h;
  h.Update(body.data(), body.size());
  Bytes record = fixed;
  record.insert(record.end(), body.begin(), body.end());
  record.resize(record.size() + jr::kSum);
  jr::PutU64(record.data() + record.size() - jr::kSum, jr::RecordSum(fixed.data(), h.Final()));

  PowerCutFileSystem::Image image{{kPath, file}, {tolvex::JournalName(kPath), record}};
  std::copy(file.begin() + tolvex::EntryOffset(1, kSize),
            file.begin() + tolvex::EntryOffset(1, kSize) + tolvex::kEntrySize,
            image[kPath].begin() + at);
  ASSERT_NE(image[kPath], file);
  bool gone = false;
  EXPECT_EQ(OpenAndClose(image, &gone), file);
  EXPECT_TRUE(gone);
}

}  // namespace
