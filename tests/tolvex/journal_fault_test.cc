// Faults injected through the file-access seam into every structural
// operation, at each of its transfers in turn: whether the device fails once
// or stays dead from there on, and whether the program then closes the file,
// dies on the spot or goes on once the device works again, the next open
// finds exactly the file the operation started from. The exceptions are the
// engine's own: a failed cut after compaction's header landed keeps the
// compacted file, and a sort that could not read a record keeps the
// exchanges it made. Also: a recovery cut short by a fault is taken up again
// by the next open, a torn or damaged journal is ignored, and a journal left
// beside a name whose data file is gone never reaches a new file there.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fault_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::FaultFileSystem;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 6;

// Faults injected by the tests that ran, reported when they are done.
int64_t g_faults = 0;
class FaultTally : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("journal faults: %lld injected\n", static_cast<long long>(g_faults));
  }
};
[[maybe_unused]] ::testing::Environment* const kTally =
    ::testing::AddGlobalTestEnvironment(new FaultTally);

int Ascending(const void* a, const void* b) { return std::memcmp(a, b, kSize); }

// Eight records in no order, then the deletions at the positions given, in
// turn. Two from the middle make an insertion reuse a slot and give
// compaction live data to move down; the last two as well leave free entries
// naming slots past the live count, so compaction also rewrites entries and
// data it is about to cut.
const std::vector<int32_t> kFull, kHoles = {2, 4}, kHolesAndTop = {7, 2, 5, 4};

void MakeBase(const std::string& path, const std::vector<int32_t>& deletions) {
  std::filesystem::remove(path);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char c : std::string("HCFAGBED")) {
    ASSERT_EQ(db.InsReg(std::string(kSize, c).data(), db.Registros(), 1), 0);
  }
  for (int32_t pos : deletions) ASSERT_EQ(db.DelReg(pos), 0);
  db.CerrarReg();
}

struct OpCase {
  const char* name;
  const std::vector<int32_t>& base;
  int (*run)(Tolvex&);
  // The last transfer is compaction's cut, made after the header landed.
  bool cut_last = false;
  // A step that cannot read a record gives up and keeps its exchanges.
  bool sort = false;
};

// Four records K, L, M, N in one call.
int AppendFour(Tolvex& db) {
  char next = 'K';
  return db.AppendRegs(4, [&](void* record) {
    std::memset(record, next++, kSize);
    return true;
  });
}

const OpCase kOps[] = {
    {"insertion at the front into a freed slot", kHoles,
     [](Tolvex& db) { return db.InsReg("XXXXXX", 0, 0); }, false},
    {"insertion at the front into a new slot", kFull,
     [](Tolvex& db) { return db.InsReg("XXXXXX", 0, 0); }, false},
    {"insertion in the middle into a freed slot", kHoles,
     [](Tolvex& db) { return db.InsReg("XXXXXX", 3, 1); }, false},
    {"deletion at the front", kHoles, [](Tolvex& db) { return db.DelReg(0); }, false},
    {"deletion of the last record", kFull, [](Tolvex& db) { return db.DelReg(7); }, false},
    {"compaction", kHoles, [](Tolvex& db) { return db.ShortReg(); }, true},
    {"compaction with free slots at the top", kHolesAndTop,
     [](Tolvex& db) { return db.ShortReg(); }, true},
    {"sort", kHoles, [](Tolvex& db) { return db.SortReg(Ascending); }, false, true},
    // Appends into new slots keep no journal: a failure cuts the new slots
    // away and puts the counts back.
    {"append into a new slot", kFull,
     [](Tolvex& db) { return db.InsReg("XXXXXX", db.Registros(), 1); }, false},
    {"append of many into new slots", kFull, AppendFour},
    {"append of many into freed slots and new ones", kHoles, AppendFour},
};

enum class Device { kFailsOnce, kStaysDead };
enum class Ending {
  kClose,  // the program closes the file
  kCrash,  // the process dies right after the failed call
  kRetry,  // the device works again and the program repeats the call
};

// What the faulted call did, as seen from the process that made it.
struct Observed {
  int status = -1;
  int code = -1;
  bool journal_written = false;  // a whole record reached the journal
  bool journal_made = false;     // the journal exists after the call
  bool file_as_before = false;   // the data file's bytes right after the call
  bool counts_as_before = false;
};

bool JournalWritten(FaultFileSystem& fs, const std::string& path) {
  for (const auto& w : fs.WritesTo(tolvex::JournalName(path))) {
    if (w.offset == 0 && w.bytes.size() > 8) return true;
  }
  return false;
}

// Opens `path` through `fs`, fails transfer k of `op` (and every later one on
// a dead device) and leaves the object open.
Observed Attempt(const OpCase& op, int64_t k, Device device, const std::string& path,
                 const Bytes& before, FaultFileSystem& fs, Tolvex& db) {
  Observed o;
  if (db.AbrirReg(path.c_str(), kSize) != 0) return o;
  const int32_t n = db.Registros(), total = db.NRegTotal();
  fs.set_logging(true);
  fs.Arm(k, device == Device::kStaysDead);
  o.status = op.run(db);
  o.code = db.lError;
  o.journal_written = JournalWritten(fs, path);
  o.journal_made = std::filesystem::exists(tolvex::JournalName(path));
  o.counts_as_before = db.Registros() == n && db.NRegTotal() == total;
  // Read through a second descriptor: that drops this process's lock, which
  // no other process contends for here.
  o.file_as_before = ReadBytes(path) == before;
  return o;
}

// The same in a child process that dies right after the call, without
// closing; the parent gets what the child saw.
Observed AttemptAndDie(const OpCase& op, int64_t k, Device device, const std::string& path,
                       const Bytes& before) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FaultFileSystem fs;
    Tolvex* db = new Tolvex(&fs);  // never destroyed: the process just dies
    const Observed o = Attempt(op, k, device, path, before, fs, *db);
    const bool sent = write(fds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Observed o;
  const bool got = read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
  return o;
}

// Opens and closes `path` with the real file system, as a program started
// after the failure would, and returns the file's bytes.
Bytes Reopened(const std::string& path) {
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0) << db.cError;
  db.CerrarReg();
  EXPECT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
  return ReadBytes(path);
}

// Records of kSize bytes in byte order (compared as blocks: GCC 12 warns
// falsely about the vectors' own ordering in optimized builds).
std::vector<Bytes> Sorted(std::vector<Bytes> v) {
  std::sort(v.begin(), v.end(), [](const Bytes& x, const Bytes& y) {
    return std::memcmp(x.data(), y.data(), kSize) < 0;
  });
  return v;
}

void CheckOneFault(const OpCase& op, int64_t k, int64_t transfers, Device device, Ending ending,
                   const std::string& path, const Bytes& after) {
  MakeBase(path, op.base);
  const Bytes before = ReadBytes(path);
  const bool dead = device == Device::kStaysDead;
  const bool cut = op.cut_last && k == transfers - 1;

  ++g_faults;

  FaultFileSystem fs;
  Tolvex db(&fs);
  Observed o;
  if (ending == Ending::kCrash) {
    o = AttemptAndDie(op, k, device, path, before);
  } else {
    o = Attempt(op, k, device, path, before, fs, db);
  }
  ASSERT_EQ(o.status, 1);
  // A sort step that cannot read a record gives up (code 4) and keeps the
  // exchanges made so far; every other failed transfer is code 8.
  const bool kept = op.sort && o.code == 4 && !dead;
  ASSERT_EQ(o.code, kept ? 4 : 8);
  EXPECT_EQ(o.counts_as_before, !cut);
  if (!dead && !kept && !cut) {
    EXPECT_TRUE(o.file_as_before) << "not rolled back at once";
  }

  if (ending == Ending::kRetry) {
    fs.Disarm();
    EXPECT_EQ(op.run(db), 0) << "the call after the device came back: " << db.cError;
    db.CerrarReg();
    // A compaction whose cut failed makes the cut it owes when called again,
    // and then finds nothing left to move.
    EXPECT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
    EXPECT_EQ(ReadBytes(path), after);
    return;
  }
  if (ending == Ending::kClose) {
    db.CerrarReg();
    // Only a record that still has something to undo, or a cut to make,
    // outlives the close; on a dead device the sync fails and the journal
    // stays with whatever it holds.
    EXPECT_EQ(std::filesystem::exists(tolvex::JournalName(path)), (dead && o.journal_made) || cut);
    EXPECT_EQ(db.lError, dead ? 8 : o.code);
  }
  const Bytes left = ReadBytes(path);
  const Bytes reopened = Reopened(path);
  EXPECT_EQ(tolvex_test::InvariantFault(reopened), "");
  if (kept) {
    // A permutation of the same records, journal done with: left as it is.
    EXPECT_EQ(reopened, left);
    EXPECT_EQ(Sorted(tolvex_test::LogicalRecords(reopened)),
              Sorted(tolvex_test::LogicalRecords(before)));
  } else if (cut) {
    // The header had landed: compacted. The journal outlives a crash or a
    // close, and the next open makes the cut.
    EXPECT_EQ(reopened, after);
  } else {
    EXPECT_EQ(reopened, before);
  }
}

TEST(JournalFault, EveryTransferOfEveryOperation) {
  const Device devices[] = {Device::kFailsOnce, Device::kStaysDead};
  const Ending endings[] = {Ending::kClose, Ending::kCrash, Ending::kRetry};
  for (const OpCase& op : kOps) {
    TempDir dir;
    const std::string path = dir.File("f.fil");
    MakeBase(path, op.base);
    FaultFileSystem fs;
    int64_t transfers = 0;
    Bytes after;
    {
      Tolvex db(&fs);
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      fs.Arm(-1);
      fs.set_logging(true);
      ASSERT_EQ(op.run(db), 0) << op.name;
      // The transfers up to the header write, or to the cut after it: the
      // ones after those only end the journal's record.
      transfers = fs.transfers();
      const auto& log = fs.log();
      for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].path == path && ((log[i].write && log[i].offset == 0) || log[i].cut)) {
          transfers = static_cast<int64_t>(i) + 1;
        }
      }
      db.CerrarReg();
      after = ReadBytes(path);
    }
    // The fewest: an append of many into new slots grows the file in one
    // call, and its stores go through the view.
    ASSERT_GE(transfers, 1) << op.name;
    for (int64_t k = 0; k < transfers; ++k) {
      for (Device device : devices) {
        for (Ending ending : endings) {
          SCOPED_TRACE(std::string(op.name) + ", transfer " + std::to_string(k) + " of " +
                       std::to_string(transfers) +
                       (device == Device::kStaysDead ? ", dead device" : ", one failure") +
                       ", ending " + std::to_string(static_cast<int>(ending)));
          CheckOneFault(op, k, transfers, device, ending, path, after);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A deletion that a dead device stopped just before its header write, closed
// afterwards: the entries are shifted, the header is old, and the journal
// holds what undoes it. Returns the file as it was before the deletion.
Bytes LeaveHalfDone(const std::string& path) {
  MakeBase(path, kHoles);
  const Bytes before = ReadBytes(path);
  FaultFileSystem fs;
  Tolvex db(&fs);
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  fs.Arm(-1);
  fs.set_logging(true);
  EXPECT_EQ(db.DelReg(0), 0);
  int64_t header_write = -1;
  for (size_t i = 0; i < fs.log().size(); ++i) {
    const auto& t = fs.log()[i];
    if (t.path == path && t.write && t.offset == 0) header_write = static_cast<int64_t>(i);
  }
  db.CerrarReg();
  WriteBytes(path, before);
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  fs.Arm(header_write, /*sticky=*/true);  // the header write and all after it
  EXPECT_EQ(db.DelReg(0), 1);
  db.CerrarReg();
  EXPECT_NE(ReadBytes(path), before);
  EXPECT_TRUE(std::filesystem::exists(tolvex::JournalName(path)));
  return before;
}

// A half-done deletion and its journal, as a dead device or process left them.
class JournalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = LeaveHalfDone(path_);
    half_ = ReadBytes(path_);
    journal_ = ReadBytes(jpath_);
  }

  TempDir dir_;
  const std::string path_ = dir_.File("f.fil");
  const std::string jpath_ = tolvex::JournalName(path_);
  Bytes before_, half_, journal_;
};

TEST_F(JournalRecovery, ARecoveryCutShortIsTakenUpByTheNextOpen) {
  FaultFileSystem fs;
  int64_t transfers = 0;
  {
    Tolvex db(&fs);
    fs.Arm(-1);
    ASSERT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    transfers = fs.transfers();
    db.CerrarReg();
    ASSERT_EQ(ReadBytes(path_), before_);
  }
  for (int64_t k = 0; k < transfers; ++k) {
    for (bool dead : {false, true}) {
      SCOPED_TRACE("open transfer " + std::to_string(k) + (dead ? ", dead device" : ""));
      ++g_faults;
      WriteBytes(path_, half_);
      WriteBytes(jpath_, journal_);
      Tolvex db(&fs);
      fs.Arm(k, dead);
      if (db.AbrirReg(path_.c_str(), kSize) == 0) {
        // An open that succeeds works on the file as it was, never on the
        // half-changed one.
        EXPECT_EQ(ReadBytes(path_), before_);
        db.CerrarReg();
      } else {
        EXPECT_EQ(db.lError, 1);
        EXPECT_TRUE(std::filesystem::exists(jpath_));
      }
      fs.Disarm();
      EXPECT_EQ(Reopened(path_), before_);
    }
  }
}

TEST_F(JournalRecovery, ATornOrDamagedJournalIsIgnored) {
  // Whole, and whole with stale bytes of a longer record behind it: applied.
  Bytes longer = journal_;
  longer.insert(longer.end(), 300, 0xA5);
  for (const Bytes& j : {journal_, longer}) {
    WriteBytes(path_, half_);
    WriteBytes(jpath_, j);
    EXPECT_EQ(Reopened(path_), before_);
  }

  // Cut at every length, or with any one byte changed: the record was never
  // complete, so it is not applied and the data file stays as it is. (Here
  // the data file is the half-changed one, so applying anything would show.)
  std::vector<Bytes> torn;
  for (size_t len = 0; len < journal_.size(); ++len) {
    torn.emplace_back(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(len));
  }
  for (size_t at = 0; at < journal_.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80}) {
      torn.push_back(journal_);
      torn.back()[at] ^= flip;
    }
  }
  for (size_t i = 0; i < torn.size(); ++i) {
    SCOPED_TRACE("damaged journal " + std::to_string(i));
    ++g_faults;
    WriteBytes(path_, half_);
    WriteBytes(jpath_, torn[i]);
    ASSERT_EQ(Reopened(path_), half_);
  }
}

TEST_F(JournalRecovery, AJournalWithoutItsDataFileNeverReachesANewFile) {
  const Bytes fresh = [&] {
    std::filesystem::remove(path_);
    std::filesystem::remove(jpath_);
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path_.c_str(), kSize), 0);
    db.CerrarReg();
    return ReadBytes(path_);
  }();
  ASSERT_EQ(fresh.size(), static_cast<size_t>(tolvex::kHeaderSize));

  // The new file's own state is what the next open finds, whether its
  // creator closed it or died before closing, with or without an insertion.
  const Bytes one(kSize, 'Q');
  struct Case {
    const char* what;
    bool dies;
    bool inserts;
  };
  for (const Case& c : {Case{"closed", false, false}, Case{"died", true, false},
                        Case{"died after an insertion", true, true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    WriteBytes(jpath_, journal_);
    const pid_t pid = c.dies ? fork() : 0;
    if (pid == 0) {
      Tolvex* db = new Tolvex;
      const bool made =
          db->AbrirReg(path_.c_str(), kSize) == 0 && db->Registros() == 0 && db->NRegTotal() == 0;
      const bool inserted = !c.inserts || db->InsReg(one.data(), 0, 0) == 0;
      if (c.dies) _exit(made && inserted ? 0 : 1);  // without closing
      EXPECT_TRUE(made);
      delete db;
    } else {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Bytes b = Reopened(path_);
    EXPECT_EQ(tolvex_test::InvariantFault(b), "");
    if (c.inserts) {
      EXPECT_EQ(tolvex_test::LogicalRecords(b), std::vector<Bytes>{one});
    } else {
      EXPECT_EQ(b, fresh);
    }
  }
}

}  // namespace
