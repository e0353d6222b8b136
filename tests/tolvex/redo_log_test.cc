// The redo log of durable mode, from the outside: what a writer that dies
// between checkpoints leaves is replayed by the next open and shown by a
// reader before that; a torn tail replays only its whole records; a log
// that is not this file's is left alone; the recovery itself survives a
// power cut anywhere; a change that fails in place leaves the file as
// before; the log's name fits wherever the journal's does.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../support/power_cut_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::FaultFileSystem;
using tolvex_test::MemoryFileSystem;
using tolvex_test::PowerCutFileSystem;
using Image = PowerCutFileSystem::Image;
using Model = PowerCutFileSystem::Model;
using States = std::vector<std::vector<Bytes>>;

// Records of several 4 KiB pages' worth, so that a cut keeps some pages of
// the data file and loses others.
constexpr int32_t kSize = 300;
constexpr const char* kPath = "db/r.fil";

Bytes Rec(uint32_t id) {
  Bytes r(kSize);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id * 131 + i * 7 + (id >> 3));
  return r;
}

// A durable session on the double: `count` records appended and closed
// (the checkpoint the log starts after), then reopened and changed by
// front insertions, overwrites, deletions and appends, every one returned;
// the writer dies there (*end: the point in the double's log), before its
// close. The records after each change, the first the checkpoint's.
States DurableSession(PowerCutFileSystem& fs, int count, int changes, int64_t* end) {
  Tolvex db(&fs);
  db.SetDurable(true);
  EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
  uint32_t next = 1;
  EXPECT_EQ(db.AppendRegs(count,
                          [&next](void* r) {
                            const Bytes b = Rec(next++);
                            std::memcpy(r, b.data(), b.size());
                            return true;
                          }),
            0);
  db.CerrarReg();
  EXPECT_EQ(db.AbrirReg(kPath, kSize), 0);
  States states{tolvex_test::LogicalRecords(fs.ProcessDeath(fs.now()).at(kPath))};
  std::vector<Bytes> model = states.back();
  for (int i = 0; i < changes; ++i) {
    const Bytes r = Rec(next++);
    switch (i % 4) {
      case 0:
        EXPECT_EQ(db.InsReg(r.data(), 0, 0), 0) << db.cError;
        model.insert(model.begin(), r);
        break;
      case 1:
        EXPECT_EQ(db.EscribeReg(r.data(), 2), 0) << db.cError;
        model[2] = r;
        break;
      case 2:
        EXPECT_EQ(db.DelReg(1), 0) << db.cError;
        model.erase(model.begin() + 1);
        break;
      case 3:
        EXPECT_EQ(db.InsReg(r.data(), db.Registros(), 0), 0) << db.cError;
        model.push_back(r);
        break;
    }
    states.push_back(model);
  }
  *end = fs.now();
  return states;
}

// A power cut right after the session that kept none of the data file's
// writes since the checkpoint: everything since lies in the log alone.
Image DataBehindItsLog(const PowerCutFileSystem& fs, int64_t cut) {
  std::mt19937_64 rng(3);
  const Image now = fs.ProcessDeath(cut);
  for (const Image& image : fs.PowerCut(cut, Model::kPages, 64, rng)) {
    if (image.count(tolvex::RedoLogName(kPath)) != 0 &&
        image.at(tolvex::RedoLogName(kPath)) == now.at(tolvex::RedoLogName(kPath)) &&
        image.at(kPath) != now.at(kPath)) {
      return image;
    }
  }
  ADD_FAILURE() << "no image keeps the log and loses the data file's writes";
  return now;
}

MemoryFileSystem Loaded(const Image& image) {
  MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  return mem;
}

// The records an open (for update, or to read only) shows, as the calls
// read them; empty when the open fails.
std::vector<Bytes> Shown(MemoryFileSystem& mem, tolvex::OpenMode mode) {
  Tolvex db(&mem);
  if (db.AbrirReg(kPath, kSize, mode) != 0) return {};
  std::vector<Bytes> out;
  for (int32_t i = 0; i < db.Registros(); ++i) {
    Bytes r(kSize);
    EXPECT_EQ(db.LeeReg(r.data(), i), 0);
    out.push_back(r);
  }
  db.CerrarReg();
  return out;
}

TEST(RedoLog, ADeadWritersChangesAreShownToReadersThenReplayedByTheNextOpen) {
  PowerCutFileSystem fs;
  int64_t end = 0;
  const States states = DurableSession(fs, 30, 9, &end);
  const Image image = DataBehindItsLog(fs, end);
  ASSERT_TRUE(tolvex_test::LogicalRecords(image.at(kPath)) != states.back());
  MemoryFileSystem mem = Loaded(image);
  // A reader sees the file as the next open will leave it, and changes
  // nothing beside it.
  EXPECT_TRUE(Shown(mem, tolvex::OpenMode::kReadOnly) == states.back());
  for (const auto& [path, bytes] : image) EXPECT_TRUE(mem.bytes(path) == bytes) << path;
  EXPECT_TRUE(Shown(mem, tolvex::OpenMode::kExisting) == states.back());
  const Bytes& data = mem.bytes(kPath);
  EXPECT_EQ(tolvex_test::InvariantFault(data), "");
  EXPECT_TRUE(tolvex_test::LogicalRecords(data) == states.back());
  EXPECT_FALSE(mem.Exists(tolvex::RedoLogName(kPath))) << "the close leaves no log";
}

// Every prefix of the log (a power cut that kept only so much of it, or a
// record torn): the open replays the records that are whole, in order, and
// ignores the rest; a byte flipped in the last record makes it torn.
TEST(RedoLog, ATornTailReplaysOnlyTheWholeRecords) {
  PowerCutFileSystem fs;
  int64_t end = 0;
  const States states = DurableSession(fs, 12, 6, &end);
  const Image image = DataBehindItsLog(fs, end);
  const Bytes& log = image.at(tolvex::RedoLogName(kPath));
  size_t last_whole = 0;
  for (size_t n = 0; n <= log.size(); ++n) {
    Image cut = image;
    cut[tolvex::RedoLogName(kPath)].resize(n);
    const size_t whole =
        tolvex::journal_record::ParseLog(cut[tolvex::RedoLogName(kPath)]).redos.size();
    ASSERT_GE(whole, last_whole);
    last_whole = whole;
    MemoryFileSystem mem = Loaded(cut);
    ASSERT_TRUE(Shown(mem, tolvex::OpenMode::kExisting) == states[whole])
        << n << " bytes of the log";
  }
  EXPECT_EQ(last_whole, states.size() - 1);
  Image flipped = image;
  flipped[tolvex::RedoLogName(kPath)][log.size() - 20] ^= 0x40;
  MemoryFileSystem mem = Loaded(flipped);
  EXPECT_TRUE(Shown(mem, tolvex::OpenMode::kExisting) == states[states.size() - 2]);
}

// What lies at the log's name that this engine did not write for this file
// is left as it is and the file opened as it stands: bytes of some other
// program, the log of another file, the log of this file before a
// checkpoint (its head names a state the file has left). Durable changes
// then take the journal.
TEST(RedoLog, ALogThatIsNotThisFilesIsLeftAlone) {
  PowerCutFileSystem other;
  int64_t end = 0;
  DurableSession(other, 20, 3, &end);
  const Bytes others_log = DataBehindItsLog(other, end).at(tolvex::RedoLogName(kPath));
  PowerCutFileSystem fs;
  DurableSession(fs, 12, 5, &end);
  const Image died = DataBehindItsLog(fs, end);
  const Bytes own_log = died.at(tolvex::RedoLogName(kPath));
  // The file after the death, the log's changes in it, then changed again:
  // the old log, put back beside it, names a state it has left.
  MemoryFileSystem settled = Loaded(died);
  {
    Tolvex db(&settled);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    for (int32_t i = 0; i < db.Registros(); ++i) {
      ASSERT_EQ(db.EscribeReg(Rec(5000 + i).data(), i), 0);
    }
  }
  const Bytes later = settled.bytes(kPath);

  struct Row {
    const char* what;
    Bytes data, log;
  };
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'l', 'o', 'g', '\n'};
  for (const Row& row : {Row{"another program's bytes", died.at(kPath), text},
                         Row{"another file's log", died.at(kPath), others_log},
                         Row{"a log from before the last checkpoint", later, own_log}}) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem mem;
    mem.bytes(kPath) = row.data;
    mem.bytes(tolvex::RedoLogName(kPath)) = row.log;
    const std::vector<Bytes> records = tolvex_test::LogicalRecords(row.data);
    EXPECT_TRUE(Shown(mem, tolvex::OpenMode::kReadOnly) == records);
    {
      Tolvex db(&mem);
      db.SetDurable(true);
      ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
      EXPECT_TRUE(mem.bytes(kPath) == row.data);
      const Bytes r = Rec(7777);
      ASSERT_EQ(db.InsReg(r.data(), 0, 0), 0) << db.cError;
      db.CerrarReg();
    }
    EXPECT_TRUE(mem.bytes(tolvex::RedoLogName(kPath)) == row.log) << "left as it was";
    EXPECT_EQ(tolvex_test::LogicalRecords(mem.bytes(kPath)).size(), records.size() + 1);
  }
}

// The recovery of a log itself cut by a power cut at any point of its
// writes, under each model: the file opens to the state after the last
// change, every time. For a small file every image where they are few, up
// to 512 a point; a seeded sample of 4 a point for a larger.
TEST(RedoLog, TheRecoveryIsItselfSafeFromAPowerCutAnywhere) {
  struct Row {
    int count, changes, images;
  };
  for (const Row& row : {Row{10, 8, 1 << 9}, Row{300, 8, 4}}) {
    SCOPED_TRACE(std::to_string(row.count) + " records");
    PowerCutFileSystem first;
    int64_t end = 0;
    const States states = DurableSession(first, row.count, row.changes, &end);
    PowerCutFileSystem fs;
    fs.Load(DataBehindItsLog(first, end));
    fs.MakeDurable();
    {
      Tolvex db(&fs);
      db.SetDurable(true);
      ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    }
    std::mt19937_64 rng(11);
    int64_t images = 0, bad = 0;
    std::string first_bad;
    for (int64_t cut = 0; cut <= fs.now(); ++cut) {
      for (Model m : {Model::kPages, Model::kWrites, Model::kPrefix}) {
        for (const Image& image : fs.PowerCut(cut, m, row.images, rng)) {
          ++images;
          MemoryFileSystem mem = Loaded(image);
          if (Shown(mem, tolvex::OpenMode::kExisting) != states.back() && bad++ == 0) {
            first_bad = "cut before event " + std::to_string(cut);
          }
        }
      }
    }
    EXPECT_EQ(bad, 0) << bad << " of " << images << " images fail, first: " << first_bad;
  }
}

// Each transfer of a durable change made to fail in turn: the change fails
// with code 8 and leaves the records as they were (the object's and, after
// a close, the file's), or, where a checkpoint made room for a log that
// could not grow, succeeds; the object goes on.
TEST(RedoLog, AChangeThatFailsInPlaceLeavesTheFileAsBefore) {
  int failures = 0;
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE("transfer " + std::to_string(k));
    MemoryFileSystem mem;
    FaultFileSystem fs(&mem);
    std::vector<Bytes> model;
    Tolvex db(&fs);
    db.SetDurable(true);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    for (uint32_t id = 1; id <= 20; ++id) {
      ASSERT_EQ(db.InsReg(Rec(id).data(), 0, 0), 0);
      model.insert(model.begin(), Rec(id));
    }
    fs.Arm(k);
    const bool failed = db.InsReg(Rec(99).data(), 3, 0) != 0;
    fs.Disarm();
    if (!fs.failed()) break;  // past the change's last transfer
    if (failed) {
      ++failures;
      EXPECT_EQ(db.lError, 8);
    } else {
      model.insert(model.begin() + 3, Rec(99));
    }
    ASSERT_EQ(db.Registros(), static_cast<int32_t>(model.size()));
    for (int32_t i = 0; i < db.Registros(); ++i) {
      Bytes r(kSize);
      ASSERT_EQ(db.LeeReg(r.data(), i), 0);
      ASSERT_TRUE(r == model[static_cast<size_t>(i)]) << "record " << i;
    }
    ASSERT_EQ(db.InsReg(Rec(100).data(), 0, 0), 0) << db.cError;
    model.insert(model.begin(), Rec(100));
    db.CerrarReg();
    EXPECT_TRUE(tolvex_test::LogicalRecords(mem.bytes(kPath)) == model);
  }
  EXPECT_GE(failures, 3) << "the log's write and sync, the data's writes";
}

// A change whose log append failed (each of its syncs in turn) is not in
// the log: whatever the failed append may have left there is cut before the
// file is written without the log, so a later crash never replays it over
// what came after.
TEST(RedoLog, AFailedAppendIsNeverReplayedOverLaterChanges) {
  int failed = 0;
  for (int64_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k));
    PowerCutFileSystem fs;
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_EQ(db.InsReg(Rec(id).data(), 0, 0), 0);
    db.SetDurable(true);
    fs.FailSync(k);
    if (db.EscribeReg(Rec(50).data(), 2) == 0) continue;
    ++failed;
    fs.FailSync(-1);
    db.SetDurable(false);
    Bytes kept(kSize);
    ASSERT_EQ(db.LeeReg(kept.data(), 2), 0);
    ASSERT_EQ(db.EscribeReg(Rec(60).data(), 3), 0);
    MemoryFileSystem mem = Loaded(fs.ProcessDeath(fs.now()));
    const std::vector<Bytes> now = Shown(mem, tolvex::OpenMode::kExisting);
    ASSERT_EQ(now.size(), 5u);
    EXPECT_TRUE(now[2] == kept) << "the failed change came back";
    EXPECT_TRUE(now[3] == Rec(60));
  }
  EXPECT_GE(failed, 2);
}

// The log is checkpointed once its records pass 8 MiB: however many
// changes a session makes, it never holds much more, and the file holds
// every change after each checkpoint.
TEST(RedoLog, ItStaysBoundedByItsCheckpoints) {
  MemoryFileSystem mem;
  Tolvex db(&mem);
  db.SetDurable(true);
  ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  for (uint32_t id = 1; id <= 20; ++id) ASSERT_EQ(db.InsReg(Rec(id).data(), 0, 0), 0);
  size_t most = 0, checkpoints = 0, last = 0;
  for (uint32_t i = 0; i < 30000; ++i) {
    ASSERT_EQ(db.EscribeReg(Rec(1000 + i).data(), static_cast<int32_t>(i % 20)), 0);
    const size_t now = mem.bytes(tolvex::RedoLogName(kPath)).size();
    most = std::max(most, now);
    if (now < last) {
      ++checkpoints;
      ASSERT_TRUE(tolvex_test::LogicalRecords(mem.bytes(kPath))[i % 20] == Rec(1000 + i));
    }
    last = now;
  }
  EXPECT_GE(checkpoints, 1u);
  EXPECT_LE(most, (size_t{8} << 20) + (size_t{64} << 10));
}

// A data file whose journal's name is as long as a name may be: the log's
// name is no longer, and durable changes keep working on the real disk.
TEST(RedoLog, ItsNameFitsWhereverTheJournalsDoes) {
  tolvex_test::TempDir dir;
  const std::string name(NAME_MAX - std::string("-journal").size(), 'n');
  ASSERT_LE(tolvex::RedoLogName(name).size(), tolvex::JournalName(name).size());
  const std::string path = dir.File(name);
  {
    Tolvex db;
    db.SetDurable(true);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_EQ(db.InsReg(Rec(id).data(), 0, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(tolvex::RedoLogName(path)));
    db.CerrarReg();
  }
  EXPECT_FALSE(std::filesystem::exists(tolvex::RedoLogName(path)));
  EXPECT_EQ(tolvex_test::LogicalRecords(tolvex_test::ReadBytes(path)).size(), 5u);
}

}  // namespace
