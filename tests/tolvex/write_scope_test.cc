// Every write to the data file is made inside a writer's scope (an
// operation, the short overwrite, a transaction's end, the file's own
// housekeeping at open and close). The compiler keeps the write calls to
// the scopes and the journal (refused/slot_write.cc); the test builds also
// abort a write a friend makes with no scope open, here a journal's
// rollback run bare instead of through the open's recovery.
#include <memory>
#include <string>

#include "../support/beneath.h"
#include "journal/journal.h"
#include "ops/file_lifetime.h"
#include "store/slot_file.h"
#include "test_util.h"
#include "tolvex/file.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 12;

// A file of four records (its bytes in *before) with a sealed journal
// record of its entries beside it and its first entry overwritten, as a
// death in the middle of an operation leaves them; run(j, data) then undoes
// it.
template <class Run>
void UndoLeftRecord(const TempDir& dir, Bytes* before, Run&& run) {
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(dir.File("f.fil").c_str(), kSize), 0);
    for (int32_t j = 0; j < 4; ++j) {
      ASSERT_EQ(db.InsReg(tolvex_test::NumberedRecord(kSize, j).data(), j, 0), 0);
    }
  }
  *before = tolvex_test::ReadBytes(dir.File("f.fil"));
  tolvex_test::Beneath file;
  ASSERT_TRUE(file.Open(dir.path().string(), "f.fil", kSize));
  tolvex::Journal j(file.folder.get(), tolvex::JournalName("f.fil"));
  ASSERT_TRUE(j.Begin(file.header, file.length) &&
              j.SaveEntries(*file.data, 0, file.header.NRegistros) && j.Seal(nullptr, -1));
  ASSERT_TRUE(file.WriteEntry(0, {tolvex::kLiveCode, 3}));
  run(j, *file.data);
}

TEST(WriteScope, TheOpensRecoveryUndoesALeftRecordInsideItsScope) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  Bytes before;
  UndoLeftRecord(dir, &before, [&](tolvex::Journal& j, tolvex::SlotFile& data) {
    ASSERT_NE(tolvex_test::ReadBytes(path), before);
    EXPECT_TRUE(tolvex::FileLifetime::Recover(j, data));
  });
  EXPECT_EQ(tolvex_test::ReadBytes(path), before);
}

#ifdef TOLVEX_CHECK_SAVES
TEST(WriteScopeDeathTest, AWriteWithNoScopeOpenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  Bytes before;
  UndoLeftRecord(dir, &before, [](tolvex::Journal& j, tolvex::SlotFile& data) {
    EXPECT_DEATH(j.RollBack(data), "written outside a writer's scope");
  });
}
#endif

}  // namespace
