// Memory that cannot be had never escapes a public call: failing each
// allocation a call makes, one at a time, every call of the object returns
// 0 or fails with code 7, throws nothing, leaks no descriptor (so no lock
// either: another object opens the file at once) and leaves the file sound,
// as it was before the call or after it. Arguments the calls cannot use (a
// null file name, a null record source) are refused with a code.
//
// The test binary replaces the global operator new and delete
// (failing_new.h).
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "../support/beneath.h"
#include "../support/failing_new.h"
#include "../support/file_image.h"
#include "journal/journal.h"
#include "store/slot_file.h"
#include "test_util.h"
#include "tolvex/file.h"

using tolvex_test::g_countdown;
using tolvex_test::g_failed;

namespace {

using tolvex_test::Bytes;
using tolvex_test::InvariantFault;
using tolvex_test::LogicalRecords;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 16;

Bytes Rec(int32_t j) { return tolvex_test::NumberedRecord(kSize, j); }

int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d != nullptr && ::readdir(d) != nullptr) ++n;
  if (d != nullptr) ::closedir(d);
  return n;
}

enum class Start {
  kClosed,         // the object has no file; the file exists with five records
  kNew,            // the object has no file, and no file has the name
  kJournalLeft,    // as kClosed, with the journal of an insertion that died
  kOpen,           // the object has the file of five records (one free slot) open
  kOpenDurable,    // the same in durable mode
  kInTransaction,  // as kOpen, inside a transaction whose front insertion took the index
                   // into memory
};

struct Call {
  const char* what;
  Start start;
  std::function<int(Tolvex&, const std::string& path)> run;
};

int Compare(const void* a, const void* b) { return std::memcmp(a, b, kSize); }

// The record the calls write, made before any allocation is failed: the
// calls themselves allocate nothing of the test's.
const Bytes kOne = Rec(-1);

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      {"AbrirReg", Start::kClosed,
       [](Tolvex& db, const std::string& p) { return db.AbrirReg(p.c_str(), kSize); }},
      {"AbrirReg creating", Start::kNew,
       [](Tolvex& db, const std::string& p) { return db.AbrirReg(p.c_str(), kSize); }},
      {"AbrirReg recovering", Start::kJournalLeft,
       [](Tolvex& db, const std::string& p) { return db.AbrirReg(p.c_str(), kSize); }},
      {"LeeReg", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         uint8_t r[kSize];
         return db.LeeReg(r, 1);
       }},
      {"EscribeReg", Start::kOpen,
       [](Tolvex& db, const std::string&) { return db.EscribeReg(kOne.data(), 1); }},
      {"EscribeReg, durable", Start::kOpenDurable,
       [](Tolvex& db, const std::string&) { return db.EscribeReg(kOne.data(), 1); }},
      {"InsReg at the end", Start::kOpen,
       [](Tolvex& db, const std::string&) { return db.InsReg(kOne.data(), db.Registros(), 1); }},
      {"InsReg at the front", Start::kOpen,
       [](Tolvex& db, const std::string&) { return db.InsReg(kOne.data(), 0, 0); }},
      {"InsReg at the front, durable", Start::kOpenDurable,
       [](Tolvex& db, const std::string&) { return db.InsReg(kOne.data(), 0, 0); }},
      {"DelReg", Start::kOpen, [](Tolvex& db, const std::string&) { return db.DelReg(0); }},
      {"AppendRegs", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         return db.AppendRegs(3, [](void* r) {
           std::memcpy(r, kOne.data(), kSize);
           return true;
         });
       }},
      {"ShortReg", Start::kOpen, [](Tolvex& db, const std::string&) { return db.ShortReg(); }},
      {"SortReg", Start::kOpen, [](Tolvex& db, const std::string&) { return db.SortReg(Compare); }},
      {"SortReg with a callable", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         int calls = 0;
         return db.SortReg([&calls](const void* a, const void* b) {
           ++calls;
           return std::memcmp(b, a, kSize);
         });
       }},
      {"SortRegi", Start::kOpen,
       [](Tolvex& db, const std::string&) { return db.SortRegi(Compare, 1, 3); }},
      {"SetDurable", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         db.SetDurable(true);
         return 0;
       }},
      {"CerrarReg", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         db.CerrarReg();
         return db.lError == 0 ? 0 : 1;
       }},
      // The index in memory: the first positional change of a transaction,
      // which takes it (the transaction stays open, and the close rolls it
      // back), a change that must grow it, a read through it, and its
      // write-back before a sort and at the commit.
      {"InsReg at the front, first in a transaction", Start::kOpen,
       [](Tolvex& db, const std::string&) {
         return db.Begin() != 0 ? 1 : db.InsReg(kOne.data(), 0, 0);
       }},
      {"DelReg, first in a transaction", Start::kOpen,
       [](Tolvex& db, const std::string&) { return db.Begin() != 0 ? 1 : db.DelReg(1); }},
      {"InsReg at the front, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) { return db.InsReg(kOne.data(), 0, 0); }},
      {"InsReg in the middle, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) { return db.InsReg(kOne.data(), 3, 0); }},
      {"DelReg, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) { return db.DelReg(2); }},
      {"LeeReg, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) {
         uint8_t r[kSize];
         return db.LeeReg(r, 4);
       }},
      {"SortReg, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) { return db.SortReg(Compare); }},
      {"Commit, the index in memory", Start::kInTransaction,
       [](Tolvex& db, const std::string&) { return db.Commit(); }},
  };
  return calls;
}

// Five records, the third deleted (so one free slot), closed.
void MakeFile(const std::string& path) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (int32_t j : {4, 1, 3, 0, 2, 5}) ASSERT_EQ(db.InsReg(Rec(j).data(), db.Registros(), 1), 0);
  ASSERT_EQ(db.DelReg(2), 0);
}

// The journal of an insertion at the front of the file that died after
// its first data write, left beside it.
void LeaveJournal(const std::string& dir, const std::string& path) {
  tolvex_test::Beneath file;
  ASSERT_TRUE(file.Open(dir, "f.fil", kSize));
  const Header& h = file.header;
  tolvex::Journal j(file.folder.get(), tolvex::JournalName("f.fil"));
  Header next = h;
  next.NRegistros += 1;
  ASSERT_TRUE(j.Begin(h, file.length) && j.SaveEntries(*file.data, 0, h.NRegistros + 1) &&
              j.SaveBytes(*file.data, 0, tolvex::kHeaderSize) && j.Seal(&next, -1));
  ASSERT_TRUE(file.WriteEntry(0, tolvex_test::Live(9)));
  (void)path;
}

TEST(AllocationFailure, NoCallThrowsLeaksOrDamagesAndEachFailsWithCodeSeven) {
  for (const Call& call : Calls()) {
    bool reached_the_end = false;
    for (int64_t k = 0; k < 10000 && !reached_the_end; ++k) {
      SCOPED_TRACE(std::string(call.what) + ", allocation " + std::to_string(k));
      TempDir dir;
      const std::string path = dir.File("f.fil");
      if (call.start != Start::kNew) MakeFile(path);
      if (call.start == Start::kJournalLeft) LeaveJournal(dir.path().string(), path);
      if (HasFatalFailure()) return;
      const Bytes before = call.start == Start::kNew ? Bytes{} : ReadBytes(path);
      const int fds = OpenDescriptors();
      Tolvex db;
      if (call.start == Start::kOpen || call.start == Start::kOpenDurable ||
          call.start == Start::kInTransaction) {
        db.SetDurable(call.start == Start::kOpenDurable);
        ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      }
      // Inside the transaction, what the object shows before the call.
      std::vector<Bytes> shown;
      const auto show = [&db] {
        std::vector<Bytes> records;
        for (int32_t k = 0; k < db.Registros(); ++k) {
          Bytes r(kSize);
          if (db.LeeReg(r.data(), k) != 0) r.clear();
          records.push_back(r);
        }
        return records;
      };
      if (call.start == Start::kInTransaction) {
        ASSERT_EQ(db.Begin(), 0);
        ASSERT_EQ(db.InsReg(kOne.data(), 0, 0), 0);
        shown = show();
      }

      g_failed = false;
      g_countdown = k;
      int status = -1;
      bool threw = false;
      try {
        status = call.run(db, path);
      } catch (...) {
        threw = true;
      }
      g_countdown = -1;
      reached_the_end = !g_failed;
      const int code = db.lError;

      ASSERT_FALSE(threw);
      if (status != 0) {
        EXPECT_EQ(code, 7) << db.cError;
      }
      // A failed call inside the transaction took back what it did; a
      // failed commit rolled the transaction back, which the close checks.
      if (status != 0 && call.start == Start::kInTransaction && db.InUse() &&
          std::string(call.what) != "Commit, the index in memory") {
        EXPECT_EQ(show(), shown) << "the transaction changed";
      }
      db.CerrarReg();
      EXPECT_EQ(OpenDescriptors(), fds) << "a descriptor leaked";
      Tolvex other;
      ASSERT_EQ(other.AbrirReg(path.c_str(), kSize), 0) << "the file stayed locked";
      other.CerrarReg();
      const Bytes after = ReadBytes(path);
      EXPECT_EQ(InvariantFault(after), "");
      if (status != 0 && call.start != Start::kJournalLeft && call.start != Start::kNew) {
        EXPECT_EQ(LogicalRecords(after), LogicalRecords(before)) << "not as before";
      }
    }
    EXPECT_TRUE(reached_the_end) << call.what << " allocates without end";
  }
}

// Inside a transaction a failed allocation may strike the bookkeeping of
// what the chain holds after a call's record is sealed (merging its runs
// with an earlier call's): the call goes on, the next calls save what was
// not remembered again, and the transaction commits or rolls back whole.
// The check build proves every write of the calls saved (it aborts else).
TEST(AllocationFailure, InATransactionACallAfterADeletionCommitsOrRollsBackWhole) {
  // The logical records after `calls` inside one transaction, committed.
  const auto model = [](const std::string& path, int calls) {
    MakeFile(path);
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    EXPECT_EQ(db.Begin(), 0);
    EXPECT_EQ(db.DelReg(1), 0);
    for (int i = 0; i < calls; ++i) EXPECT_EQ(db.InsReg(kOne.data(), 0, 0), 0);
    EXPECT_EQ(db.Commit(), 0);
    db.CerrarReg();
    return LogicalRecords(ReadBytes(path));
  };
  for (const bool commit : {true, false}) {
    bool reached_the_end = false;
    for (int64_t k = 0; k < 10000 && !reached_the_end; ++k) {
      SCOPED_TRACE(std::string(commit ? "commit" : "rollback") + ", allocation " +
                   std::to_string(k));
      TempDir dir;
      const std::string path = dir.File("f.fil");
      MakeFile(path);
      if (HasFatalFailure()) return;
      const Bytes before = ReadBytes(path);
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      ASSERT_EQ(db.Begin(), 0);
      ASSERT_EQ(db.DelReg(1), 0);
      g_failed = false;
      g_countdown = k;
      const int status = db.InsReg(kOne.data(), 0, 0);
      g_countdown = -1;
      reached_the_end = !g_failed;
      if (status != 0) {
        EXPECT_EQ(db.lError, 7) << db.cError;
      }
      // A second insertion at the front saves again whatever the first one's
      // bookkeeping forgot.
      ASSERT_EQ(db.InsReg(kOne.data(), 0, 0), 0) << db.cError;
      ASSERT_EQ(commit ? db.Commit() : db.Rollback(), 0) << db.cError;
      db.CerrarReg();
      const Bytes after = ReadBytes(path);
      EXPECT_EQ(InvariantFault(after), "");
      EXPECT_EQ(LogicalRecords(after), commit ? model(dir.File("model.fil"), status == 0 ? 2 : 1)
                                              : LogicalRecords(before));
    }
    EXPECT_TRUE(reached_the_end);
  }
}

TEST(Arguments, ANullFileNameOrRecordSourceIsRefusedWithACode) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  MakeFile(path);
  const Bytes before = ReadBytes(path);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(nullptr, kSize), 1);
  EXPECT_EQ(db.lError, 1);
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  EXPECT_EQ(db.AppendRegs(3, nullptr), 1);
  EXPECT_EQ(db.lError, 4);
  EXPECT_EQ(db.AppendRegs(0, Tolvex::RecordSource()), 1);
  EXPECT_EQ(db.lError, 4);
  db.CerrarReg();
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
