// The read-only view through a journal against the engine's own recovery:
// an operation whose every transfer from some point on fails, its rollback
// included, leaves the file half-changed and its journal sealed, as a death
// there would. At every such point of an insertion at the front, a
// compaction and an append of many records, the view must hold exactly the
// bytes a real open then leaves, and a journal the view says the open leaves
// alone must leave the file byte for byte.
#include "inspect/journal_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "../support/fault_fs.h"
#include "../tolvex/test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 9;

// 300 records, then the ones at positions 5 and 100 deleted (two free slots).
Bytes BaseFile(const std::string& path) {
  {
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    int k = 0;
    EXPECT_EQ(db.AppendRegs(300,
                            [&](void* rec) {
                              std::memset(rec, 'a' + k % 26, kSize);
                              tolvex::PutInt32(static_cast<uint8_t*>(rec), k++);
                              return true;
                            }),
              0);
    EXPECT_EQ(db.DelReg(5), 0);
    EXPECT_EQ(db.DelReg(100), 0);
    db.CerrarReg();
  }
  return ReadBytes(path);
}

// All the bytes of `file`.
Bytes Whole(tolvex::File& file) {
  int64_t length = 0;
  EXPECT_TRUE(file.Length(&length));
  Bytes b(static_cast<size_t>(length));
  EXPECT_TRUE(file.ReadAt(0, b.data(), b.size()));
  return b;
}

struct Case {
  const char* name;
  std::function<void(Tolvex&)> work;
};

TEST(JournalView, HoldsWhatTheNextOpenLeavesAtEveryPointOfAnOperation) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("v.fil"), journal = path + "-journal";
  const Bytes base = BaseFile(path);
  uint8_t rec[kSize];
  std::memset(rec, 'z', sizeof rec);
  const Case cases[] = {
      {"insertion at the front", [&](Tolvex& db) { db.InsReg(rec, 0, 0); }},
      {"compaction", [](Tolvex& db) { db.ShortReg(); }},
      {"append of 50",
       [&](Tolvex& db) {
         db.AppendRegs(50, [&](void* r) {
           std::memcpy(r, rec, kSize);
           return true;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the operation with transfer `fail_from` and all after it failing
    // (none when negative); the transfers it made.
    auto run = [&](int64_t fail_from) {
      std::filesystem::remove(journal);
      WriteBytes(path, base);
      tolvex_test::FaultFileSystem fs;
      Tolvex db(&fs);
      EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      fs.Watch(path);
      fs.Arm(fail_from, true);
      c.work(db);
      const int64_t made = fs.transfers();
      fs.Disarm();
      db.CerrarReg();
      return made;
    };
    int rolled_back = 0;
    for (int64_t n = run(-1) - 1; n >= 0; --n) {
      SCOPED_TRACE("failing from transfer " + std::to_string(n));
      run(n);
      const Bytes now = ReadBytes(path);
      std::unique_ptr<tolvex::File> view;
      ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(path, &view), tolvex::OpenStatus::kOk);
      const tolvex::JournalVerdict v = tolvex::ViewThroughJournal(journal, &view);
      const Bytes shown = Whole(*view);
      EXPECT_EQ(ReadBytes(path), now);  // the view wrote nothing
      rolled_back += v.kind == tolvex::JournalVerdict::Kind::kRollBack;
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      db.CerrarReg();
      EXPECT_EQ(ReadBytes(path), shown);
      if (!v.changes()) {
        EXPECT_EQ(shown, now);
      }
    }
    EXPECT_GT(rolled_back, 0);
  }
}

}  // namespace
