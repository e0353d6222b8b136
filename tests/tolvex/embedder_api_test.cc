// What an embedding program asks of the object beside the record calls: the
// file's record size, headers and free slots after a reopen; a close that
// reports; the system error and the failed call behind a failure, in
// English; a code written to a stream as a number; the version.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "../support/fault_fs.h"
#include "test_util.h"

namespace {

constexpr int32_t kSize = 10;

TEST(Queries, AReopenShowsTheStoredHeadersSizeAndFreeSlots) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("q.fil");
  {
    Tolvex db;
    std::memcpy(db.MyHeader.ProgName, "INVENTARIO", 11);
    db.MyHeader.VerHi = 3;
    db.MyHeader.VerLow = 7;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    char rec[kSize] = {};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(db.InsReg(rec, db.Registros(), 1), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  Tolvex db;
  EXPECT_EQ(db.RecordSize(), 0);
  EXPECT_FALSE(db.InUse());
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize, tolvex::OpenMode::kReadOnly), 0);
  EXPECT_TRUE(db.InUse());
  EXPECT_EQ(db.RecordSize(), kSize);
  EXPECT_EQ(db.FreeSlots(), 2);
  EXPECT_STREQ(db.StoredHeader().ProgName, "INVENTARIO");
  EXPECT_EQ(db.StoredHeader().VerHi, 3);
  EXPECT_EQ(db.StoredHeader().VerLow, 7);
  EXPECT_EQ(db.MyHeader.ProgName[0], '\0');  // this program's own, untouched
  const tolvex::Header& h = db.FileHeader();
  EXPECT_STREQ(h.NBD, "Tolvex::QN::");
  EXPECT_EQ(h.NRegistros, 3);
  EXPECT_EQ(h.NRegTotal, 5);
  EXPECT_EQ(h.SizeReg, kSize);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(db.RecordSize(), kSize);  // the file last used, as the counts
}

TEST(Close, ReportsAFailedSyncAndIsQuietWithNothingOpen) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("c.fil");
  tolvex_test::FaultFileSystem fs;
  Tolvex db(&fs);
  EXPECT_EQ(db.Close(), 0);  // nothing in use
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  char rec[kSize] = {};
  ASSERT_EQ(db.InsReg(rec, 0, 0), 0);
  fs.Arm(0, true);
  EXPECT_EQ(db.Close(), 1);
  EXPECT_EQ(db.lError, kTolvexIoError);
  EXPECT_FALSE(db.InUse());
  fs.Disarm();
  EXPECT_EQ(db.Close(), 0);
}

TEST(ErrorText, NamesTheCallAndTheSystemError) {
  tolvex_test::TempDir dir;
  Tolvex db;
  EXPECT_STREQ(db.ErrorText(), "");
  EXPECT_EQ(db.AbrirReg(dir.File("no/such/folder.fil").c_str(), kSize), 1);
  EXPECT_EQ(db.SystemError(), ENOENT);
  EXPECT_STREQ(db.ErrorText(),
               "AbrirReg: cannot open, create or lock the data file (No such file or directory)");
  // A refusal has no system error behind it; the text says the call.
  char rec[kSize];
  EXPECT_EQ(db.LeeReg(rec, 0), 1);
  EXPECT_EQ(db.SystemError(), 0);
  EXPECT_STREQ(db.ErrorText(), "LeeReg: no data file in use");

  // A custom file system's failed transfer: code 8 with the call's name, and
  // no system error, since none was behind it.
  tolvex_test::FaultFileSystem fs;
  Tolvex other(&fs);
  ASSERT_EQ(other.AbrirReg(dir.File("f.fil").c_str(), kSize), 0);
  fs.Arm(0, true);
  EXPECT_EQ(other.InsReg(rec, 0, 0), 1);
  fs.Disarm();
  EXPECT_EQ(other.lError, kTolvexIoError);
  EXPECT_EQ(other.SystemError(), 0);
  EXPECT_EQ(std::string(other.ErrorText()).rfind("InsReg: the data file could not be", 0), 0u)
      << other.ErrorText();
}

TEST(ErrorCode, AStreamShowsItsNumber) {
  Tolvex db;
  db.DelReg(0);
  std::ostringstream out;
  out << db.lError << ' ' << tolvex::kTolvexIoError;
  EXPECT_EQ(out.str(), "5 8");
}

TEST(Version, TheMacrosTheCallAndTheProjectAgree) {
  EXPECT_STREQ(TolvexVersion(), TOLVEX_VERSION_STRING);
  EXPECT_STREQ(TolvexVersion(), TOLVEX_PROJECT_VERSION);
  EXPECT_EQ(TolvexVersionNumber(), TOLVEX_VERSION_NUMBER);
  EXPECT_EQ(TOLVEX_VERSION_NUMBER,
            TOLVEX_VERSION_MAJOR * 10000 + TOLVEX_VERSION_MINOR * 100 + TOLVEX_VERSION_PATCH);
  EXPECT_EQ(std::to_string(TOLVEX_VERSION_MAJOR) + "." + std::to_string(TOLVEX_VERSION_MINOR) +
                "." + std::to_string(TOLVEX_VERSION_PATCH),
            TOLVEX_VERSION_STRING);
}

// What the manual says of the calls' codes and of the current record.
TEST(Documented, SortCodesAndTheCurrentRecordAfterADeletion) {
  tolvex_test::TempDir dir;
  Tolvex db;
  auto cmp = [](const void* a, const void* b) { return std::memcmp(a, b, kSize); };
  EXPECT_EQ(db.SortReg(cmp), 1);  // never opened: the record size is 0
  EXPECT_EQ(db.lError, kTolvexNoMemory);
  EXPECT_EQ(db.ShortReg(), 0);  // never opened: nothing to compact
  ASSERT_EQ(db.AbrirReg(dir.File("s.fil").c_str(), kSize), 0);
  EXPECT_EQ(db.SortReg(cmp), 1);  // no records
  EXPECT_EQ(db.lError, kTolvexBadPosition);
  EXPECT_STREQ(db.ErrorText(), "SortReg: no record at that position");  // not its LeeReg
  char rec[kSize] = {};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(db.InsReg(rec, db.Registros(), 1), 0);
  ASSERT_EQ(db.DelReg(1), 0);
  EXPECT_EQ(db.RegActual(), db.Registros() - 1);  // the last record, not the one deleted
  ASSERT_EQ(db.Close(), 0);
  EXPECT_EQ(db.SortReg(cmp), 1);  // closed: code 4, never 5
  EXPECT_EQ(db.lError, kTolvexBadPosition);
}

}  // namespace
