// Failed transfers: a read or write that fails at any point of an insertion,
// deletion, read or overwrite is reported as code 8, and the object's counts
// and current record stay as they were, so they still agree with the header
// on disk; once the device works again the object goes on correctly.
#include <cstring>

#include "fault_fs.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::FaultFileSystem;

constexpr int32_t kSize = 6;

struct Counters {
  int32_t n, total, actual;
  bool operator==(const Counters&) const = default;
};
Counters Of(const Tolvex& db) { return {db.Registros(), db.NRegTotal(), db.RegActual()}; }

// Five records, and one free slot unless `full`: an insertion then reuses a
// slot or grows the file.
void Fill(Tolvex& db, bool full) {
  for (char c : std::string(full ? "ABCDE" : "ABCDEF")) {
    ASSERT_EQ(db.InsReg(std::string(kSize, c).data(), db.Registros(), 1), 0);
  }
  if (!full) {
    ASSERT_EQ(db.DelReg(5), 0);
  }
  char buf[kSize];
  ASSERT_EQ(db.LeeReg(buf, 2), 0);
}

// Runs `op` once with no fault to count its transfers up to its header
// write (those after it only end the journal's record), then once per
// transfer with that one failing.
template <typename Op>
void FailEachTransfer(const char* name, Op op, bool full = false) {
  int64_t transfers;
  {
    tolvex_test::TempDir dir;
    const std::string path = dir.File("f.fil");
    FaultFileSystem fs;
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    Fill(db, full);
    fs.Arm(-1);
    fs.set_logging(true);
    ASSERT_EQ(op(db), 0) << name;
    transfers = fs.transfers();
    const auto& log = fs.log();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].path == path && log[i].write && log[i].offset == 0) {
        transfers = static_cast<int64_t>(i) + 1;
      }
    }
  }
  ASSERT_GE(transfers, 2) << name;
  for (int64_t k = 0; k < transfers; ++k) {
    SCOPED_TRACE(std::string(name) + ", transfer " + std::to_string(k));
    tolvex_test::TempDir dir;
    std::string path = dir.File("f.fil");
    FaultFileSystem fs;
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    Fill(db, full);
    Counters before = Of(db);
    fs.Arm(k);
    EXPECT_EQ(op(db), 1);
    EXPECT_TRUE(fs.failed());
    EXPECT_EQ(db.lError, 8);
    EXPECT_STREQ(db.cError, "Acceso de operacion no permitida.");
    EXPECT_EQ(Of(db), before);
    // The header on disk was not written (it is always the last write), so it
    // still agrees with the object.
    fs.Disarm();
    db.CerrarReg();
    Bytes b = tolvex_test::ReadBytes(path);
    EXPECT_EQ(tolvex_test::NRegistrosOf(b), before.n);
    EXPECT_EQ(tolvex_test::NRegTotalOf(b), before.total);
  }
}

TEST(IoFault, InsertionAtTheFront) {
  FailEachTransfer("insert", [](Tolvex& db) { return db.InsReg("XXXXXX", 0, 0); });
}

TEST(IoFault, InsertionIntoANewSlot) {
  FailEachTransfer(
      "insert new slot", [](Tolvex& db) { return db.InsReg("XXXXXX", 1, 0); }, /*full=*/true);
}

TEST(IoFault, DeletionAtTheFront) {
  FailEachTransfer("delete", [](Tolvex& db) { return db.DelReg(0); });
}

TEST(IoFault, ReadAndOverwrite) {
  FailEachTransfer("read", [](Tolvex& db) {
    char buf[kSize];
    std::memset(buf, '?', kSize);
    int r = db.LeeReg(buf, 0);
    if (r != 0 && std::memcmp(buf, "??????", kSize) != 0) return 3;  // buffer untouched
    return r;
  });
  FailEachTransfer("overwrite", [](Tolvex& db) { return db.EscribeReg("ZZZZZZ", 4); });
}

TEST(IoFault, ObjectWorksOnAfterTheDeviceRecovers) {
  tolvex_test::TempDir dir;
  std::string path = dir.File("f.fil");
  FaultFileSystem fs;
  Tolvex db(&fs);
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  Fill(db, false);
  fs.Arm(0, /*sticky=*/true);
  EXPECT_EQ(db.InsReg("XXXXXX", 2, 0), 1);
  EXPECT_EQ(db.DelReg(1), 1);
  fs.Disarm();
  ASSERT_EQ(db.InsReg("XXXXXX", 2, 0), 0);
  db.CerrarReg();
  Bytes b = tolvex_test::ReadBytes(path);
  EXPECT_EQ(tolvex_test::InvariantFault(b), "");
  std::string order;
  for (const Bytes& r : tolvex_test::LogicalRecords(b)) order.push_back(static_cast<char>(r[0]));
  EXPECT_EQ(order, "ABXCDE");
}

}  // namespace
