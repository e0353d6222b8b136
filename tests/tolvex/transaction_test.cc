// Transactions: Begin, Commit and Rollback around the changing calls.
//
// A script of calls runs inside a transaction on a real file (so through the
// mapped view) and on a model of the records; reads must see the changes at
// once, Rollback (or a close, or the destructor) must put the file back byte
// for byte, length included, and Commit must keep all of it. A call that
// fails inside a transaction undoes itself alone. The journal saves each
// byte once per transaction, and a durable commit syncs the same few times
// whatever the transaction holds. (Deaths and power cuts at every point of a
// transaction are in the power-cut and kill tests.)
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/power_cut_fs.h"
#include "fault_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 40;
using Record = std::vector<uint8_t>;
using Records = std::vector<Record>;

Record MakeRecord(uint32_t id) {
  Record r(kSize);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
  for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id * 31 + i);
  return r;
}
int ByKey(const void* a, const void* b) { return std::memcmp(a, b, 4); }

// One call and what it does to the records in logical order.
struct Call {
  std::function<int(Tolvex&)> run;
  std::function<void(Records&)> model;
};
Call Insert(int32_t pos, uint32_t id) {
  return {[=](Tolvex& db) { return db.InsReg(MakeRecord(id).data(), pos, 0); },
          [=](Records& r) { r.insert(r.begin() + pos, MakeRecord(id)); }};
}
Call Delete(int32_t pos) {
  return {[=](Tolvex& db) { return db.DelReg(pos); },
          [=](Records& r) { r.erase(r.begin() + pos); }};
}
Call Overwrite(int32_t pos, uint32_t id) {
  return {[=](Tolvex& db) { return db.EscribeReg(MakeRecord(id).data(), pos); },
          [=](Records& r) { r[static_cast<size_t>(pos)] = MakeRecord(id); }};
}
Call AppendMany(int32_t count, uint32_t first) {
  return {[=](Tolvex& db) {
            uint32_t id = first;
            return db.AppendRegs(count, [&id](void* rec) {
              std::memcpy(rec, MakeRecord(id++).data(), kSize);
              return true;
            });
          },
          [=](Records& r) {
            for (int32_t i = 0; i < count; ++i) r.push_back(MakeRecord(first + i));
          }};
}
Call Compact() {
  return {[](Tolvex& db) { return db.ShortReg(); }, [](Records&) {}};
}
Call Sort() {
  return {[](Tolvex& db) { return db.SortReg(ByKey); },
          [](Records& r) {
            std::sort(r.begin(), r.end(), [](const Record& a, const Record& b) {
              return std::memcmp(a.data(), b.data(), 4) < 0;
            });
          }};
}

struct Script {
  const char* name;
  std::vector<Call> calls;
};

std::vector<Script> Scripts() {
  return {
      {"front insertions", {Insert(0, 500), Insert(0, 501), Insert(0, 502), Insert(3, 503)}},
      {"deletions", {Delete(0), Delete(0), Delete(10)}},
      {"overwrites, twice the same record",
       {Overwrite(2, 510), Overwrite(2, 511), Overwrite(7, 512)}},
      {"appends into free and new slots", {AppendMany(10, 520), Insert(0, 530)}},
      {"a compaction, then appends over the cut slots",
       {Compact(), AppendMany(12, 540), Delete(3)}},
      {"a sort, then a second sort over the same entries", {Sort(), Insert(0, 1), Sort()}},
      {"everything",
       {Insert(0, 550), Overwrite(4, 551), Delete(12), Sort(), AppendMany(3, 552), Compact(),
        Insert(5, 560), Delete(0), Sort()}},
  };
}

// The records the file at `path` holds, read from its bytes.
Records RecordsOf(const std::string& path) {
  return tolvex_test::LogicalRecords(tolvex_test::ReadBytes(path));
}

// 24 records in an order the sort changes, six of them deleted from the
// middle, so the file has free slots.
void Build(Tolvex& db, const std::string& path, Records* records) {
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (uint32_t i = 0; i < 24; ++i) {
    const uint32_t id = 100 + (i * 7) % 24;
    ASSERT_EQ(db.InsReg(MakeRecord(id).data(), db.Registros(), 0), 0);
    records->push_back(MakeRecord(id));
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(db.DelReg(8 + i), 0);
    records->erase(records->begin() + 8 + i);
  }
}

Records ReadAll(Tolvex& db) {
  Records out;
  for (int32_t k = 0; k < db.Registros(); ++k) {
    Record r(kSize);
    EXPECT_EQ(db.LeeReg(r.data(), k), 0);
    out.push_back(r);
  }
  return out;
}

TEST(Transaction, MisuseIsRefusedAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("t.fil");
  Tolvex db;
  EXPECT_EQ(db.Begin(), 1);
  EXPECT_EQ(db.lError, kTolvexNotInUse);
  Records records;
  Build(db, path, &records);
  const Bytes before = tolvex_test::ReadBytes(path);
  const std::vector<std::pair<const char*, std::function<int()>>> refused = {
      {"Commit with none open", [&] { return db.Commit(); }},
      {"Rollback with none open", [&] { return db.Rollback(); }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    db.lError = kTolvexOk;
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(db.lError, kTolvexIoError);
  }
  ASSERT_EQ(db.Begin(), 0);
  ASSERT_EQ(Insert(0, 9).run(db), 0);
  EXPECT_EQ(db.Begin(), 1) << "a second Begin";
  EXPECT_EQ(db.lError, kTolvexIoError);
  EXPECT_EQ(db.Registros(), 19) << "the open transaction goes on";
  ASSERT_EQ(db.Rollback(), 0);
  EXPECT_EQ(tolvex_test::ReadBytes(path), before);
}

// A file built as Build does, on a file system that counts the transfers
// made to it.
struct Watched {
  TempDir dir;
  std::string path = dir.File("t.fil");
  tolvex_test::FaultFileSystem fs;
  Tolvex db{&fs};
  Records records;
  Watched() {
    fs.Watch(path);
    Build(db, path, &records);
  }
};

// Begin reads and writes nothing: the state the transaction began from is
// taken by its first change, after that change's checks. So a file cut short
// underneath between Begin and the first change is refused by that change
// (code 8), and the rollback leaves it as it was found.
TEST(Transaction, BeginTouchesNoFileAndTheFirstChangeMakesTheChecks) {
  Watched w;
  auto& [dir, path, fs, db, records] = w;
  const Bytes before = tolvex_test::ReadBytes(path);
  fs.Arm(-1);
  for (const bool commit : {true, false}) {
    ASSERT_EQ(db.Begin(), 0);
    ASSERT_EQ(commit ? db.Commit() : db.Rollback(), 0);
    EXPECT_EQ(db.Registros(), static_cast<int32_t>(records.size()));
  }
  EXPECT_EQ(fs.transfers(), 0);
  EXPECT_EQ(tolvex_test::ReadBytes(path), before);

  ASSERT_EQ(db.Begin(), 0);
  std::filesystem::resize_file(path, before.size() - 100);
  const Bytes cut = tolvex_test::ReadBytes(path);
  EXPECT_EQ(Insert(0, 900).run(db), 1);
  EXPECT_EQ(db.lError, kTolvexIoError);
  EXPECT_EQ(db.Registros(), static_cast<int32_t>(records.size()));
  EXPECT_EQ(db.Rollback(), 0);
  EXPECT_EQ(db.Registros(), static_cast<int32_t>(records.size()));
  EXPECT_EQ(tolvex_test::ReadBytes(path), cut);
}

TEST(Transaction, RollbackPutsTheFileBackByteForByte) {
  for (const bool durable : {false, true}) {
    for (const Script& s : Scripts()) {
      SCOPED_TRACE(std::string(s.name) + (durable ? ", durable" : ""));
      TempDir dir;
      const std::string path = dir.File("t.fil");
      Tolvex db;
      db.SetDurable(durable);
      Records records;
      Build(db, path, &records);
      const int32_t actual = db.RegActual();
      const Bytes before = tolvex_test::ReadBytes(path);
      ASSERT_EQ(db.Begin(), 0);
      Records model = records;
      for (const Call& c : s.calls) {
        ASSERT_EQ(c.run(db), 0) << db.cError;
        c.model(model);
        ASSERT_EQ(ReadAll(db), model) << "reads see the transaction";
      }
      ASSERT_EQ(db.Rollback(), 0) << db.cError;
      EXPECT_EQ(tolvex_test::ReadBytes(path), before);
      EXPECT_EQ(db.Registros(), static_cast<int32_t>(records.size()));
      EXPECT_EQ(db.RegActual(), actual);
      EXPECT_EQ(ReadAll(db), records);
      // The object goes on, in a transaction or not.
      ASSERT_EQ(Insert(0, 7000).run(db), 0);
      db.CerrarReg();
      EXPECT_EQ(tolvex_test::InvariantFault(tolvex_test::ReadBytes(path)), "");
    }
  }
}

TEST(Transaction, CommitKeepsAllOfIt) {
  for (const bool durable : {false, true}) {
    for (const Script& s : Scripts()) {
      SCOPED_TRACE(std::string(s.name) + (durable ? ", durable" : ""));
      TempDir dir;
      const std::string path = dir.File("t.fil");
      Records model;
      {
        Tolvex db;
        db.SetDurable(durable);
        Build(db, path, &model);
        ASSERT_EQ(db.Begin(), 0);
        for (const Call& c : s.calls) {
          ASSERT_EQ(c.run(db), 0) << db.cError;
          c.model(model);
        }
        ASSERT_EQ(db.Commit(), 0) << db.cError;
        EXPECT_EQ(ReadAll(db), model);
        const Bytes now = tolvex_test::ReadBytes(path);
        EXPECT_EQ(tolvex_test::InvariantFault(now), "") << "the file is sound before the close";
        EXPECT_EQ(tolvex_test::LogicalRecords(now), model);
      }
      EXPECT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
      EXPECT_EQ(RecordsOf(path), model);
    }
  }
}

// A connection closed with a transaction pending rolls it back: so do
// CerrarReg and the destructor, and a second AbrirReg on the object.
TEST(Transaction, ClosingWithATransactionOpenRollsItBack) {
  const std::vector<std::pair<const char*, std::function<void(Tolvex*&)>>> ends = {
      {"CerrarReg", [](Tolvex*& db) { db->CerrarReg(); }},
      {"the destructor",
       [](Tolvex*& db) {
         delete db;
         db = nullptr;
       }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.File("t.fil");
    Tolvex* db = new Tolvex;
    Records records;
    Build(*db, path, &records);
    const Bytes before = tolvex_test::ReadBytes(path);
    ASSERT_EQ(db->Begin(), 0);
    const Script everything = Scripts().back();
    for (const Call& c : everything.calls) ASSERT_EQ(c.run(*db), 0);
    end(db);
    EXPECT_EQ(tolvex_test::ReadBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
    if (db != nullptr) {
      EXPECT_EQ(db->Registros(), static_cast<int32_t>(records.size()));
      EXPECT_EQ(db->Commit(), 1) << "nothing is left to commit";
      delete db;
    }
  }
}

// A call whose record source gives up undoes its own appends, and only
// them: what the transaction did before stays, and commits.
TEST(Transaction, AFailedCallUndoesItselfAndTheTransactionGoesOn) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "default");
    TempDir dir;
    const std::string path = dir.File("t.fil");
    Tolvex db;
    db.SetDurable(durable);
    Records model;
    Build(db, path, &model);
    ASSERT_EQ(db.Begin(), 0);
    for (const Call& c : {Insert(0, 800), AppendMany(9, 810), Delete(2)}) {
      ASSERT_EQ(c.run(db), 0);
      c.model(model);
    }
    int given = 0;
    EXPECT_EQ(db.AppendRegs(20,
                            [&](void* rec) {
                              std::memcpy(rec, MakeRecord(900 + given).data(), kSize);
                              return ++given < 15;  // gives up at the 15th record
                            }),
              1);
    EXPECT_EQ(db.lError, kTolvexIoError);
    EXPECT_EQ(ReadAll(db), model);
    for (const Call& c : {Insert(1, 820), Sort()}) {
      ASSERT_EQ(c.run(db), 0) << db.cError;
      c.model(model);
    }
    ASSERT_EQ(db.Commit(), 0);
    db.CerrarReg();
    EXPECT_EQ(RecordsOf(path), model);
    EXPECT_EQ(tolvex_test::InvariantFault(tolvex_test::ReadBytes(path)), "");
  }
}

// A transfer that fails in the middle of a call inside a transaction: the
// call reports code 8 and its own writes are undone, so the transaction
// holds what it held before the call and commits that; or, where the call
// cannot be undone alone (the shift of entries broke off part-way), the
// whole transaction is rolled back and every change is refused until it
// ends. Either way the file is whole.
TEST(Transaction, AFailedTransferInsideACallUndoesThatCall) {
  const std::vector<std::pair<const char*, Call>> calls = {
      {"front insertion", Insert(0, 700)},
      {"deletion", Delete(1)},
      {"overwrite", Overwrite(3, 701)},
      {"compaction", Compact()},
      {"sort", Sort()},
      {"append", AppendMany(6, 710)},
  };
  // On the file's path (a sort budget of 0) and with the index in memory,
  // where a deletion makes no transfer at all.
  for (const int64_t budget : {int64_t{0}, int64_t{-1}})
    for (const auto& [name, call] : calls) {
      int alone = 0, whole = 0;
      int64_t transfers = 0;
      for (int64_t k = 0;; ++k) {
        SCOPED_TRACE(std::string(name) + ", transfer " + std::to_string(k));
        Watched w;
        auto& [dir, path, fs, db, model] = w;
        db.SetSortMemory(budget);
        const Bytes at_begin = tolvex_test::ReadBytes(path);
        ASSERT_EQ(db.Begin(), 0);
        // The same records saved before, so the call meets both what the
        // transaction saved already and what it has not.
        for (const Call& c : {Insert(0, 600), Overwrite(3, 601), Delete(5)}) {
          ASSERT_EQ(c.run(db), 0);
          c.model(model);
        }
        fs.Arm(k);
        const int status = call.run(db);
        fs.Disarm();
        if (!fs.failed()) {
          ASSERT_EQ(status, 0);
          transfers = k;
          break;
        }
        ASSERT_EQ(status, 1);
        EXPECT_EQ(db.lError, kTolvexIoError);
        if (Insert(0, 602).run(db) == 0) {
          ++alone;
          Insert(0, 602).model(model);
          EXPECT_EQ(ReadAll(db), model);
          ASSERT_EQ(db.Commit(), 0) << db.cError;
          db.CerrarReg();
          EXPECT_EQ(RecordsOf(path), model);
        } else {
          ++whole;
          EXPECT_EQ(db.lError, kTolvexIoError);
          EXPECT_EQ(db.Commit(), 1) << "a transaction rolled back whole cannot commit";
          db.CerrarReg();
          EXPECT_EQ(tolvex_test::ReadBytes(path), at_begin);
        }
        EXPECT_EQ(tolvex_test::InvariantFault(tolvex_test::ReadBytes(path)), "");
      }
      SCOPED_TRACE(name);
      if (transfers > 0) {
        EXPECT_GT(alone, 0) << "no failure was undone alone";
      }
      std::printf("%s, %s: %d failed transfers undone alone, %d rolled the transaction back\n",
                  budget == 0 ? "on the file" : "in memory", name, alone, whole);
    }
}

// A death at any write of a transaction leaves the file byte for byte as it
// was at Begin, its length included, also where the transaction wrote only
// past the old length: appends, then changes among the appended records.
TEST(Transaction, ADeathAnywhereLeavesTheFileAsAtBeginByteForByte) {
  const std::vector<std::pair<const char*, std::vector<Call>>> scripts = {
      {"appends only (no journal)", {AppendMany(5, 900), Insert(25, 905)}},
      {"appends, and an insertion among them", {AppendMany(5, 910), Insert(21, 915)}},
      {"appends, then changes among them",
       {AppendMany(5, 920), Delete(21), Overwrite(20, 930), Sort()}},
      {"everything", Scripts().back().calls},
  };
  for (const auto& [name, calls] : scripts) {
    SCOPED_TRACE(name);
    tolvex_test::PowerCutFileSystem fs;
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg("t.fil", kSize), 0);
    ASSERT_EQ(AppendMany(20, 1).run(db), 0);  // no free slot: appends take new ones
    const Bytes at_begin = fs.ProcessDeath(fs.now()).at("t.fil");
    fs.MakeDurable();
    ASSERT_EQ(db.Begin(), 0);
    for (const Call& c : calls) ASSERT_EQ(c.run(db), 0) << db.cError;
    const int64_t before_commit = fs.now();
    int bad = 0;
    for (int64_t cut = 0; cut <= before_commit; ++cut) {
      tolvex_test::MemoryFileSystem mem;
      for (const auto& [path, bytes] : fs.ProcessDeath(cut)) mem.bytes(path) = bytes;
      Tolvex again(&mem);
      ASSERT_EQ(again.AbrirReg("t.fil", kSize), 0);
      again.CerrarReg();
      bad += mem.bytes("t.fil") != at_begin;
    }
    EXPECT_EQ(bad, 0) << "of " << before_commit + 1 << " deaths";
    ASSERT_EQ(db.Commit(), 0);
  }
}

// 200 insertions at the front in one transaction save the entries once,
// where one operation each would have written them 200 times: on the
// file's path (a sort budget of 0) as the calls go, with the index in
// memory at the commit.
TEST(Transaction, EachByteIsSavedOncePerTransaction) {
  for (const int64_t budget : {int64_t{0}, int64_t{-1}}) {
    SCOPED_TRACE(budget == 0 ? "on the file" : "in memory");
    TempDir dir;
    const std::string path = dir.File("t.fil");
    Tolvex db;
    db.SetSortMemory(budget);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(AppendMany(2000, 1).run(db), 0);
    ASSERT_EQ(db.Begin(), 0);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(Insert(0, 5000 + i).run(db), 0);
    ASSERT_EQ(db.Commit(), 0);
    EXPECT_EQ(db.Registros(), 2200);
    // The records stay in the journal, voided, until the close.
    const auto journal = std::filesystem::file_size(tolvex::JournalName(path));
    EXPECT_GE(journal, 2000u * tolvex::kEntrySize);
    EXPECT_LT(journal, 2 * 2000u * tolvex::kEntrySize);
  }
}

// The syncs of a durable transaction: each record sealed before its writes,
// once per call that saves something new, and a commit of the same few
// syncs whatever the transaction holds.
TEST(Transaction, ADurableCommitSyncsTheSameWhateverTheTransactionHolds) {
  auto syncs = [](int deletions, int64_t* commit) {
    tolvex_test::PowerCutFileSystem fs;
    Tolvex db(&fs);
    db.SetDurable(true);
    EXPECT_EQ(db.AbrirReg("t.fil", kSize), 0);
    EXPECT_EQ(AppendMany(300, 1).run(db), 0);
    const int64_t from = fs.now();
    EXPECT_EQ(db.Begin(), 0);
    for (int i = 0; i < deletions; ++i) EXPECT_EQ(db.DelReg(0), 0);
    const int64_t before_commit = fs.now();
    EXPECT_EQ(db.Commit(), 0);
    *commit = fs.SyncsBetween(before_commit, fs.now());
    return fs.SyncsBetween(from, fs.now());
  };
  int64_t commit_one = 0, commit_many = 0;
  const int64_t one = syncs(1, &commit_one);
  const int64_t many = syncs(100, &commit_many);
  EXPECT_EQ(commit_one, commit_many);
  EXPECT_LE(commit_many, 4);
  EXPECT_EQ(many, one) << "100 front deletions save the entries once, with one sync";
}

// The mode a transaction began in holds to its end: records sealed without
// a sync cannot be made durable afterwards, so a switch half-way is refused
// (code 8) and takes effect only once the transaction has ended.
TEST(Transaction, TheDurableModeCannotChangeWhileATransactionIsOpen) {
  for (const bool began_durable : {false, true}) {
    SCOPED_TRACE(began_durable ? "began durable" : "began in the default mode");
    tolvex_test::PowerCutFileSystem fs;
    Tolvex db(&fs);
    db.SetDurable(began_durable);
    ASSERT_EQ(db.AbrirReg("t.fil", kSize), 0);
    ASSERT_EQ(AppendMany(50, 1).run(db), 0);
    ASSERT_EQ(db.Begin(), 0);
    ASSERT_EQ(db.DelReg(0), 0);
    db.lError = kTolvexOk;
    db.SetDurable(began_durable);  // no change: allowed
    EXPECT_EQ(db.lError, kTolvexOk);
    db.SetDurable(!began_durable);
    EXPECT_EQ(db.lError, kTolvexIoError);
    const int64_t before_commit = fs.now();
    ASSERT_EQ(db.Commit(), 0);
    // The commit keeps the mode the transaction began in.
    EXPECT_EQ(fs.SyncsBetween(before_commit, fs.now()) > 0, began_durable);
    EXPECT_EQ(db.Registros(), 49);

    db.lError = kTolvexOk;
    db.SetDurable(!began_durable);  // between transactions: taken
    EXPECT_EQ(db.lError, kTolvexOk);
    const int64_t before_delete = fs.now();
    ASSERT_EQ(db.DelReg(0), 0);
    EXPECT_EQ(fs.SyncsBetween(before_delete, fs.now()) > 0, !began_durable);
  }
}

}  // namespace
