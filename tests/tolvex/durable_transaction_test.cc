// A durable transaction whose changes are deletions keeps them in its index
// in memory: nothing reaches the data file or the redo log before Commit,
// which appends one record and syncs once, then writes in place. A change
// the index alone cannot take (an insertion) sends the transaction to the
// journal mid-way, as before. A rollback drops memory only, and a commit
// whose writes in place fail leaves the file as at Begin. The power cuts of
// such commits and of the recovery after them are among the cases of
// power_cut_test.cc.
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
using tolvex_test::PowerCutFileSystem;
using tolvex_test::TempDir;

constexpr int32_t kSize = 40;
constexpr int32_t kRecords = 300;  // entries over several pages
constexpr const char* kPath = "db/tx.fil";

Bytes Rec(int32_t j) { return tolvex_test::NumberedRecord(kSize, j); }

// A durable object on the file system double, and the records it holds.
struct Filled {
  PowerCutFileSystem fs;
  Tolvex db{&fs};
  std::vector<Bytes> model;
};

// kRecords records and a few free slots, by single durable changes, so the
// redo log holds records; with `reopened` then closed and opened again: the
// log is gone, so the next record starts a new head (a sync of the data
// file and of the folder first, whatever the change) and images every entry
// its shifts move.
void Fill(Filled* f, bool view, bool reopened) {
  f->fs.set_offer_view(view);
  Tolvex& db = f->db;
  std::vector<Bytes>* model = &f->model;
  db.SetDurable(true);
  ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  for (int32_t j = 0; j < kRecords; ++j) {
    ASSERT_EQ(db.InsReg(Rec(j).data(), db.Registros(), 0), 0);
    model->push_back(Rec(j));
  }
  for (int32_t pos : {17, 40, 3}) {
    ASSERT_EQ(db.DelReg(pos), 0);
    model->erase(model->begin() + pos);
  }
  if (reopened) {
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  }
}

// The redo log's bytes; none when there is no log.
Bytes LogOf(PowerCutFileSystem& fs) {
  const Bytes* log = fs.Now(tolvex::RedoLogName(kPath));
  return log == nullptr ? Bytes{} : *log;
}

struct Call {
  enum class Kind { kDelete, kInsert } kind;
  int32_t pos;
};

void MakeCalls(Tolvex& db, const std::vector<Call>& calls, std::vector<Bytes>* model) {
  int32_t next = 10000;
  for (const Call& c : calls) {
    if (c.kind == Call::Kind::kDelete) {
      ASSERT_EQ(db.DelReg(c.pos), 0) << db.cError;
      model->erase(model->begin() + c.pos);
    } else {
      ASSERT_EQ(db.InsReg(Rec(next).data(), c.pos, 0), 0) << db.cError;
      model->insert(model->begin() + c.pos, Rec(next++));
    }
  }
}

std::vector<Bytes> RecordsOf(PowerCutFileSystem& fs) {
  return tolvex_test::LogicalRecords(*fs.Now(kPath));
}

TEST(DurableTransaction, DeletionsWriteNothingUntilACommitOfOneRecordAndOneSync) {
  using K = Call::Kind;
  struct Row {
    const char* name;
    std::vector<Call> calls;
    bool in_memory;  // whether the calls keep to the index in memory
  };
  const int32_t last = kRecords - 3 - 1;
  const std::vector<Row> rows = {
      {"one at the front", {{K::kDelete, 0}}, true},
      {"many at the front", std::vector<Call>(40, {K::kDelete, 0}), true},
      {"spread, the last among them",
       {{K::kDelete, 100}, {K::kDelete, last - 1}, {K::kDelete, 5}, {K::kDelete, 250}},
       true},
      {"then an insertion", {{K::kDelete, 0}, {K::kDelete, 9}, {K::kInsert, 4}}, false},
  };
  for (const bool view : {false, true}) {
    for (const bool reopened : {false, true}) {
      // What one deletion alone syncs in the same state: a transaction's
      // commit costs that.
      int64_t single = 0;
      {
        Filled f;
        Fill(&f, false, reopened);
        ASSERT_FALSE(HasFatalFailure());
        PowerCutFileSystem& fs = f.fs;
        Tolvex& db = f.db;
        const int64_t from = fs.now();
        ASSERT_EQ(db.DelReg(0), 0);
        single = fs.SyncsBetween(from, fs.now());
        EXPECT_EQ(single, reopened ? 3 : 1);
      }
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (view ? ", mapped" : ", by calls") +
                     (reopened ? ", reopened" : ""));
        Filled f;
        Fill(&f, view, reopened);
        ASSERT_FALSE(HasFatalFailure());
        PowerCutFileSystem& fs = f.fs;
        Tolvex& db = f.db;
        std::vector<Bytes>& model = f.model;
        const Bytes data = *fs.Now(kPath);
        const Bytes log = LogOf(fs);
        const size_t redos = tolvex::journal_record::ParseLog(log).redos.size();

        const int64_t begin = fs.now();
        ASSERT_EQ(db.Begin(), 0);
        MakeCalls(db, row.calls, &model);
        ASSERT_FALSE(HasFatalFailure());
        const int64_t calls_end = fs.now();
        if (row.in_memory) {
          EXPECT_EQ(fs.SyncsBetween(begin, calls_end), 0);
          EXPECT_EQ(*fs.Now(kPath), data) << "the data file was written before the commit";
          EXPECT_EQ(LogOf(fs), log);
          EXPECT_EQ(fs.Now(tolvex::JournalName(kPath)), nullptr);
        }
        ASSERT_EQ(db.Commit(), 0) << db.cError;
        const int64_t syncs = fs.SyncsBetween(calls_end, fs.now());
        if (row.in_memory) {
          EXPECT_EQ(syncs, single);
          const auto parsed = tolvex::journal_record::ParseLog(LogOf(fs));
          ASSERT_EQ(parsed.redos.size(), redos + 1);
          EXPECT_EQ(parsed.redos.back().shifts.size(), row.calls.size());
          EXPECT_NE(parsed.redos.back().mark, nullptr);
          // Each entry is imaged once, however many of the shifts move it.
          int64_t imaged = 0;
          for (const auto& g : parsed.images) imaged += g.count;
          EXPECT_LE(imaged, kRecords);
        } else {
          EXPECT_GT(syncs + fs.SyncsBetween(begin, calls_end), 1) << "the journal took it";
        }
        EXPECT_EQ(RecordsOf(fs), model);
        EXPECT_EQ(tolvex_test::InvariantFault(*fs.Now(kPath)), "");
        // Reads after the commit, and the file a later open leaves.
        Bytes rec(kSize);
        ASSERT_EQ(db.LeeReg(rec.data(), 0), 0);
        EXPECT_EQ(rec, model[0]);
        ASSERT_EQ(db.Close(), 0);
        EXPECT_EQ(RecordsOf(fs), model);
      }
    }
  }
}

TEST(DurableTransaction, ARollbackDropsMemoryAndTouchesNoFile) {
  Filled f;
  Fill(&f, false, false);
  ASSERT_FALSE(HasFatalFailure());
  PowerCutFileSystem& fs = f.fs;
  Tolvex& db = f.db;
  std::vector<Bytes>& model = f.model;
  const int64_t from = fs.now();
  ASSERT_EQ(db.Begin(), 0);
  std::vector<Bytes> scratch = model;
  MakeCalls(db, {{Call::Kind::kDelete, 0}, {Call::Kind::kDelete, 50}}, &scratch);
  ASSERT_FALSE(HasFatalFailure());
  Bytes rec(kSize);
  ASSERT_EQ(db.LeeReg(rec.data(), 0), 0);
  EXPECT_EQ(rec, scratch[0]) << "the transaction reads its own deletions";
  ASSERT_EQ(db.Rollback(), 0);
  EXPECT_EQ(fs.now(), from) << "a rollback wrote, cut or synced something";
  EXPECT_EQ(db.Registros(), static_cast<int32_t>(model.size()));
  ASSERT_EQ(db.LeeReg(rec.data(), 0), 0);
  EXPECT_EQ(rec, model[0]);
  // The next transaction commits as ever.
  ASSERT_EQ(db.Begin(), 0);
  MakeCalls(db, {{Call::Kind::kDelete, 1}}, &model);
  ASSERT_EQ(db.Commit(), 0);
  ASSERT_EQ(db.Close(), 0);
  EXPECT_EQ(RecordsOf(fs), model);
}

// Each transfer of the commit failed in turn, on the real disk: the commit
// either succeeds whole or reports code 8 with the file as at Begin, to the
// object and to the next open.
TEST(DurableTransaction, ACommitWhoseWritesFailLeavesTheFileAsAtBegin) {
  TempDir dir;
  const std::string path = dir.File("t.fil");
  std::vector<Bytes> start;
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    for (int32_t j = 0; j < 200; ++j) {
      ASSERT_EQ(db.InsReg(Rec(j).data(), db.Registros(), 0), 0);
      start.push_back(Rec(j));
    }
    ASSERT_EQ(db.Close(), 0);
  }
  const Bytes file = tolvex_test::ReadBytes(path);
  for (const bool view : {false, true}) {
    int failed = 0;
    for (int64_t k = 0;; ++k) {
      SCOPED_TRACE(std::string(view ? "mapped" : "by calls") + ", transfer " + std::to_string(k));
      std::filesystem::remove(tolvex::RedoLogName(path));
      std::filesystem::remove(tolvex::JournalName(path));
      tolvex_test::WriteBytes(path, file);
      tolvex_test::FaultFileSystem fs;
      fs.set_offer_view(view);
      Tolvex db(&fs);
      db.SetDurable(true);
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      std::vector<Bytes> model = start;
      const std::vector<Bytes> at_begin = model;
      ASSERT_EQ(db.Begin(), 0);
      MakeCalls(db,
                {{Call::Kind::kDelete, 0}, {Call::Kind::kDelete, 120}, {Call::Kind::kDelete, 0}},
                &model);
      ASSERT_FALSE(HasFatalFailure());
      fs.Arm(k);
      const int status = db.Commit();
      const bool struck = fs.failed();
      fs.Disarm();
      const std::vector<Bytes>& expected = status == 0 ? model : at_begin;
      if (status != 0) {
        ++failed;
        EXPECT_EQ(db.lError, kTolvexIoError);
      }
      EXPECT_EQ(db.Registros(), static_cast<int32_t>(expected.size()));
      db.CerrarReg();
      Tolvex again;
      ASSERT_EQ(again.AbrirReg(path.c_str(), kSize), 0);
      ASSERT_EQ(again.Close(), 0);
      const Bytes bytes = tolvex_test::ReadBytes(path);
      EXPECT_EQ(tolvex_test::InvariantFault(bytes), "");
      EXPECT_EQ(tolvex_test::LogicalRecords(bytes), expected);
      if (!struck) break;
    }
    EXPECT_GT(failed, 2);
  }
}

}  // namespace
