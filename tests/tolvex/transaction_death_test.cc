// Deaths and power cuts in a transaction of positional changes on a file of
// several thousand slots.
//
// Deaths: a child process runs the transaction on the disk, through the
// file's mapping as users meet it, and a file system that kills it
// (SIGKILL) at its n-th write (or change of length), before the write or
// halfway through it, for every n up to the last write of the commit (the
// stores into the mapping are not counted; they lie in the file when the
// process dies). The next open must find exactly the file at Begin, byte
// for byte and its length included, or, once Commit was called, exactly
// the file the commit leaves. The commit's stores into the mapping are
// reached too: the child is killed at its first store into each page of the
// file during the commit. With every byte moved by call there are
// thousands of writes (each entry of a shift is one): the death of the
// process before each write of the commit and before a spread of the
// others is taken from the power-cut double's log instead.
//
// Power cuts: the same transactions in durable mode on the power-cut double;
// at points all through the commit (and some before it), every image the
// three models allow opens, is sound, and is the file at Begin or the
// committed file, byte for byte.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/power_cut_fs.h"
#include "fault_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::PowerCutFileSystem;

constexpr int32_t kSize = 8;
constexpr int32_t kLive = 4500;  // three blocks of about 2,048 slots and more
constexpr int32_t kFree = 200;

Bytes Record(uint32_t id) {
  Bytes r(kSize);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
  for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id * 131 + i);
  return r;
}
int ByKey(const void* a, const void* b) { return std::memcmp(a, b, 2); }

// A transaction's calls; each returns the engine's status.
using Calls = std::function<int(Tolvex&)>;

int Insert(Tolvex& db, int32_t pos, uint32_t id) { return db.InsReg(Record(id).data(), pos, 0); }

struct Script {
  const char* name;
  Calls calls;
};

std::vector<Script> Scripts() {
  return {
      {"insertions at random positions",
       [](Tolvex& db) {
         std::mt19937 rng(5);
         for (uint32_t i = 0; i < 40; ++i) {
           if (Insert(db, static_cast<int32_t>(rng() % (db.Registros() + 1)), 10000 + i) != 0) {
             return 1;
           }
         }
         return 0;
       }},
      {"changes at the front and the back",
       [](Tolvex& db) {
         for (uint32_t i = 0; i < 12; ++i) {
           if (Insert(db, 0, 20000 + i) != 0 || db.DelReg(i % 3 == 0 ? 0 : 1) != 0 ||
               Insert(db, db.Registros(), 20100 + i) != 0 || db.DelReg(db.Registros() - 2) != 0) {
             return 1;
           }
         }
         return 0;
       }},
      {"deletions, overwrites, an append, a sort of a range and a compaction",
       [](Tolvex& db) {
         std::mt19937 rng(9);
         Bytes buf(kSize);
         for (uint32_t i = 0; i < 15; ++i) {
           const auto pos = static_cast<int32_t>(rng() % db.Registros());
           if (db.DelReg(pos) != 0 || db.EscribeReg(Record(30000 + i).data(), pos / 2) != 0 ||
               db.LeeReg(buf.data(), pos / 3) != 0) {
             return 1;
           }
         }
         uint32_t id = 31000;
         if (db.AppendRegs(25, [&id](void* rec) {
               std::memcpy(rec, Record(id++).data(), kSize);
               return true;
             }) != 0) {
           return 1;
         }
         if (db.SortRegi(ByKey, 1000, 2600) != 0 || Insert(db, 7, 32000) != 0) return 1;
         return db.ShortReg() == 0 && Insert(db, 3000, 32001) == 0 ? 0 : 1;
       }},
  };
}

// The file every transaction starts from: live records in an order the
// sort changes, and free slots out of order.
void Build(Tolvex& db, const std::string& path) {
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  uint32_t i = 0;
  ASSERT_EQ(db.AppendRegs(kLive + kFree,
                          [&i](void* rec) {
                            std::memcpy(rec, Record((i++ * 2654435761u) >> 8).data(), kSize);
                            return true;
                          }),
            0);
  std::mt19937 rng(3);
  for (int32_t k = 0; k < kFree; ++k) {
    ASSERT_EQ(db.DelReg(static_cast<int32_t>(rng() % db.Registros())), 0);
  }
  db.CerrarReg();
}

// The file as the next open leaves it: opened, closed, read.
Bytes Reopened(const std::string& path) {
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0) << db.cError;
  db.CerrarReg();
  EXPECT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
  return tolvex_test::ReadBytes(path);
}

// Runs the transaction on `path` through `fs`; the status, and in
// *before_commit the changes made when Commit is called.
int RunTransaction(tolvex_test::FaultFileSystem& fs, const std::string& path, const Script& s,
                   int64_t* before_commit) {
  Tolvex db(&fs);
  if (db.AbrirReg(path.c_str(), kSize) != 0 || db.Begin() != 0 || s.calls(db) != 0) return 2;
  *before_commit = fs.changes();
  return db.Commit() == 0 ? 0 : 3;
}

// The transaction on the disk once without a death: the file at Begin
// (built at `path`, and left so), what the transaction commits, and where
// in its writes the commit begins and ends.
struct Outcome {
  Bytes at_begin, committed;
  int64_t commit_from = 0, writes = 0;
};

void Prepare(const std::string& path, const Script& s, Outcome* o) {
  {
    Tolvex db;
    Build(db, path);
  }
  o->at_begin = tolvex_test::ReadBytes(path);
  {
    tolvex_test::FaultFileSystem fs;
    fs.set_offer_view(true);
    fs.KillAt(-1);
    ASSERT_EQ(RunTransaction(fs, path, s, &o->commit_from), 0);
    o->writes = fs.changes();
  }
  o->committed = Reopened(path);
  ASSERT_NE(o->committed, o->at_begin);
  tolvex_test::WriteBytes(path, o->at_begin);
}

// Runs `body(script, path, outcome)` for each script, on a file of its own
// prepared as above.
template <class Body>
void OnEachScript(Body body) {
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    tolvex_test::TempDir dir;
    const std::string path = dir.File("d.fil");
    Outcome o;
    Prepare(path, s, &o);
    if (::testing::Test::HasFatalFailure()) return;
    body(s, path, o);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(TransactionDeath, KilledAtEveryWriteTheFileIsAsAtBeginOrCommitted) {
  OnEachScript([](const Script& s, const std::string& path, const Outcome& o) {
    const Bytes& at_begin = o.at_begin;
    const Bytes& committed = o.committed;
    const int64_t writes = o.writes, commit_from = o.commit_from;

    int as_begin = 0, as_committed = 0;
    for (int64_t n = 0; n <= writes; ++n) {
      for (const bool torn : {false, true}) {
        SCOPED_TRACE("killed at write " + std::to_string(n) + (torn ? ", halfway" : ""));
        tolvex_test::WriteBytes(path, at_begin);
        const int status = tolvex_test::InChild([&] {
          tolvex_test::FaultFileSystem fs;
          fs.set_offer_view(true);
          fs.KillAt(n, torn);
          int64_t from = 0;
          return RunTransaction(fs, path, s, &from);
        });
        ASSERT_EQ(status, n < writes ? -1 : 0) << "the child was not killed where it was meant to";
        const Bytes found = Reopened(path);
        if (status == 0) {  // Commit returned
          ASSERT_TRUE(found == committed) << "the commit returned and is not there";
          ++as_committed;
        } else if (found == at_begin) {
          ++as_begin;
        } else {
          ASSERT_GE(n, commit_from) << "a death before Commit left a changed file";
          ASSERT_TRUE(found == committed) << "neither the file at Begin nor the committed one";
          ++as_committed;
        }
        if (n == writes) break;  // no write left to tear
      }
    }
    std::printf(
        "%s: %lld writes, the commit from write %lld; %d deaths left the file at Begin, "
        "%d the committed one\n",
        s.name, static_cast<long long>(writes), static_cast<long long>(commit_from), as_begin,
        as_committed);
    EXPECT_GT(as_begin, 0);
    EXPECT_GT(as_committed, 0);
  });
}

// ---- Deaths among the commit's stores into the mapping ---------------------

// The page armed in the child: read-only, so the first store into it
// faults, and the fault kills the process before the store is made.
uint8_t* g_armed = nullptr;
size_t g_page_size = 0;

void DieAtTheStore(int, siginfo_t* info, void*) {
  const auto* at = static_cast<uint8_t*>(info->si_addr);
  if (g_armed != nullptr && at >= g_armed && at < g_armed + g_page_size) raise(SIGKILL);
  signal(SIGSEGV, SIG_DFL);  // not ours: fault again, and die of it
}

// Through the mapping, the commit's stores are no writes the file system
// counts: the child is killed at its first store into each page of the
// file in turn, made read-only once the calls before Commit are done. A
// page the commit does not store into lets the commit return.
TEST(TransactionDeath, KilledAtTheCommitsFirstStoreIntoEachPage) {
  g_page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  OnEachScript([](const Script& s, const std::string& path, const Outcome& o) {
    const Bytes& at_begin = o.at_begin;
    const Bytes& committed = o.committed;
    int killed = 0;
    for (size_t page = 0; page * g_page_size < committed.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      tolvex_test::WriteBytes(path, at_begin);
      const int status = tolvex_test::InChild([&] {
        tolvex_test::FaultFileSystem fs;
        fs.set_offer_view(true);
        Tolvex db(&fs);
        if (db.AbrirReg(path.c_str(), kSize) != 0 || db.Begin() != 0 || s.calls(db) != 0) return 2;
        const tolvex::FileView v = fs.ViewOf(path);
        if (v.data == nullptr || static_cast<int64_t>(page * g_page_size) >= v.length) return 0;
        struct sigaction sa {};
        sa.sa_flags = SA_SIGINFO;
        sa.sa_sigaction = DieAtTheStore;
        sigaction(SIGSEGV, &sa, nullptr);
        g_armed = v.data + page * g_page_size;
        if (mprotect(g_armed, g_page_size, PROT_READ) != 0) return 3;
        return db.Commit() == 0 ? 0 : 4;
      });
      ASSERT_TRUE(status == 0 || status == -1) << "the child ended with " << status;
      const Bytes found = Reopened(path);
      if (status == 0) {
        ASSERT_TRUE(found == committed) << "the commit returned and is not there";
      } else {
        ++killed;
        ASSERT_TRUE(found == at_begin || found == committed)
            << "neither the file at Begin nor the committed one";
      }
    }
    std::printf("%s: %d of the file's pages stored into by the commit\n", s.name, killed);
  });
}

// ---- On the power-cut double -----------------------------------------------

using Image = PowerCutFileSystem::Image;
constexpr const char* kPath = "cut.fil";

// The data file of `image` as the next open leaves it; what is wrong, if
// anything, in *fault.
Bytes ReopenedImage(const Image& image, bool durable, std::string* fault) {
  tolvex_test::MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  if (!mem.Exists(kPath)) {
    *fault = "the data file is gone";
    return {};
  }
  Tolvex db(&mem);
  db.SetDurable(durable);
  if (db.AbrirReg(kPath, kSize) != 0) {
    *fault = "the open fails with code " + std::to_string(db.lError);
    return {};
  }
  db.CerrarReg();
  if (mem.Exists(tolvex::JournalName(kPath))) *fault = "a journal is left";
  const Bytes b = mem.bytes(kPath);
  const std::string unsound = tolvex_test::InvariantFault(b);
  if (!unsound.empty()) *fault = "unsound: " + unsound;
  return b;
}

// A transaction run on the double: the file at Begin and the committed
// one, as the next open leaves them, and where in the log the transaction
// begins, its commit begins and the commit ends.
struct Logged {
  Bytes at_begin, committed;
  int64_t begin = 0, commit = 0, end = 0;
};

void RunLogged(PowerCutFileSystem& fs, const Script& s, bool durable, Logged* out) {
  {
    Tolvex db(&fs);
    Build(db, kPath);
  }
  fs.MakeDurable();
  std::string fault;
  out->at_begin = ReopenedImage(fs.ProcessDeath(0), durable, &fault);
  ASSERT_EQ(fault, "");
  Tolvex db(&fs);
  db.SetDurable(durable);
  ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  out->begin = fs.now();
  ASSERT_EQ(db.Begin(), 0);
  ASSERT_EQ(s.calls(db), 0) << db.cError;
  out->commit = fs.now();
  ASSERT_EQ(db.Commit(), 0) << db.cError;
  out->end = fs.now();
  out->committed = ReopenedImage(fs.ProcessDeath(out->end), durable, &fault);
  ASSERT_EQ(fault, "");
  ASSERT_NE(out->committed, out->at_begin);
}

// The points a cut is tried at: every one of the commit's while there are
// at most `most`, else that many spread evenly with the first and last few
// always in; and `before` spread over the calls before the commit.
std::vector<int64_t> CutPoints(const Logged& l, int64_t most, int64_t before) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < before; ++i) out.push_back(l.begin + (l.commit - l.begin) * i / before);
  const int64_t span = l.end - l.commit;
  for (int64_t cut = l.commit; cut <= l.end; ++cut) {
    const int64_t k = cut - l.commit;
    if (span <= most || k < 8 || l.end - cut < 8 || k % (span / most) == 0) out.push_back(cut);
  }
  return out;
}

// What a cut before event `cut` left, reopened: "" when it is the file at
// Begin or, once the commit had begun, the committed file.
std::string Judge(const Logged& l, int64_t cut, const Bytes& found, std::string fault) {
  if (!fault.empty()) return fault;
  if (found == l.at_begin || (found == l.committed && cut > l.commit)) return "";
  return found == l.committed ? "committed before the commit" : "neither state";
}

// Every cut of one test, counted, with the first few described.
struct Findings {
  int64_t images = 0, bad = 0, committed = 0;
  std::string first;
  void Add(const std::string& what, int64_t cut, bool is_committed) {
    ++images;
    committed += what.empty() && is_committed;
    if (!what.empty() && ++bad <= 5) {
      first += "\n  cut before event " + std::to_string(cut) + ": " + what;
    }
  }
  // None may fail, and some must hold the committed file.
  void Report(const char* name, const Logged& l) const {
    EXPECT_EQ(bad, 0) << bad << " of " << images << " cuts fail:" << first;
    EXPECT_GT(committed, 0) << "no cut left the committed file";
    std::printf("%s: the commit is events %lld to %lld; %lld cuts, %lld committed\n", name,
                static_cast<long long>(l.commit - l.begin), static_cast<long long>(l.end - l.begin),
                static_cast<long long>(images), static_cast<long long>(committed));
  }
};

// By calls (no mapping) a shift writes each entry on its own: the death of
// the process before every write of the commit, and before a spread of the
// thousands of writes that come before it.
TEST(TransactionDeath, ByCallsEveryWriteOfTheCommitLeavesBeginOrCommitted) {
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    PowerCutFileSystem fs;
    Logged l;
    RunLogged(fs, s, false, &l);
    if (HasFatalFailure()) return;
    Findings f;
    for (const int64_t cut : CutPoints(l, 2000, 200)) {
      std::string fault;
      const Bytes found = ReopenedImage(fs.ProcessDeath(cut), false, &fault);
      f.Add(Judge(l, cut, found, fault), cut, found == l.committed);
    }
    f.Report(s.name, l);
  }
}

// The parameter: whether the files offer their view.
class CommitPowerCut : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Files, CommitPowerCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithView" : "ByCalls";
                         });

TEST_P(CommitPowerCut, EveryImageIsTheFileAtBeginOrTheCommittedFile) {
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    PowerCutFileSystem fs;
    fs.set_offer_view(GetParam());
    Logged l;
    RunLogged(fs, s, true, &l);
    if (HasFatalFailure()) return;
    std::mt19937_64 rng(11);
    Findings f;
    // About 1,500 images a transaction, at most 16 a point and model.
    const std::vector<int64_t> cuts = CutPoints(l, 120, 8);
    const int per_point = std::clamp(1500 / (static_cast<int>(cuts.size()) * 3), 4, 16);
    for (const int64_t cut : cuts) {
      for (const auto model :
           {PowerCutFileSystem::Model::kPages, PowerCutFileSystem::Model::kWrites,
            PowerCutFileSystem::Model::kPrefix}) {
        for (const Image& image : fs.PowerCut(cut, model, per_point, rng)) {
          std::string fault;
          const Bytes found = ReopenedImage(image, true, &fault);
          f.Add(Judge(l, cut, found, fault), cut, found == l.committed);
        }
      }
    }
    f.Report(s.name, l);
  }
}

}  // namespace
