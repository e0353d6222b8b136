// Failed transfers: a read or write that fails at any point of an insertion,
// deletion, read or overwrite is reported as code 8, and the object's counts
// and current record stay as they were, so they still agree with the header
// on disk; once the device works again the object goes on correctly.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fault_fs.h"
#include "format/format.h"
#include "journal/journal.h"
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

namespace {

// Faults through the mapping production uses: each page of the data file and
// of its journal in turn fails at its next access (a real SIGBUS, as from a
// device that cannot read or store it) during each structural operation. An
// operation that never touched the page succeeds; one that did fails with
// code 8, keeps its counts and leaves the file byte for byte as it was; and
// the next open finds exactly one of the two states.
TEST(MappedFault, EveryPageOfTheFileAndItsJournal) {
  constexpr int32_t kBig = 300;  // a slot of 305 bytes: a page holds about 13
  auto ascending = [](const void* a, const void* b) { return std::memcmp(a, b, kBig); };
  const std::vector<std::pair<const char*, std::function<int(Tolvex&)>>> ops = {
      {"insertion at the front",
       [](Tolvex& db) { return db.InsReg(std::string(kBig, 'X').data(), 0, 0); }},
      {"deletion at the front", [](Tolvex& db) { return db.DelReg(0); }},
      {"compaction", [](Tolvex& db) { return db.ShortReg(); }},
      {"sort", [&](Tolvex& db) { return db.SortReg(ascending); }},
      {"append of many",
       [](Tolvex& db) {
         return db.AppendRegs(30, [](void* r) {
           std::memset(r, 'Z', kBig);
           return true;
         });
       }},
  };
  tolvex_test::TempDir dir;
  const std::string path = dir.File("m.fil");
  const std::string journal = tolvex::JournalName(path);
  // Sixty records in ascending order, ten of them deleted from the middle.
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kBig), 0);
    for (int k = 0; k < 60; ++k) {
      ASSERT_EQ(db.InsReg(std::string(kBig, static_cast<char>('0' + k)).data(), db.Registros(), 1),
                0);
    }
    for (int k = 0; k < 10; ++k) ASSERT_EQ(db.DelReg(20), 0);
  }
  const Bytes base = tolvex_test::ReadBytes(path);
  int64_t faulted = 0;
  for (const auto& [name, op] : ops) {
    // The state the operation leaves. A sort of the records, already in
    // order, leaves them as they are and makes the journal, so it is mapped.
    tolvex_test::WriteBytes(path, base);
    Bytes after;
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kBig), 0);
      ASSERT_EQ(db.SortReg(ascending), 0);
      ASSERT_EQ(op(db), 0) << name;
    }
    after = tolvex_test::ReadBytes(path);
    for (const std::string& target : {path, journal}) {
      for (int64_t page = 0;; ++page) {
        SCOPED_TRACE(std::string(name) + ", page " + std::to_string(page) + " of " + target);
        tolvex_test::WriteBytes(path, base);
        FaultFileSystem fs;
        fs.set_offer_view(true);
        Tolvex db(&fs);
        ASSERT_EQ(db.AbrirReg(path.c_str(), kBig), 0);
        ASSERT_EQ(db.SortReg(ascending), 0);
        const Counters before = Of(db);
        if (!fs.PoisonPage(target, page)) break;
        const int status = op(db);
        if (status != 0) {
          ++faulted;
          EXPECT_EQ(db.lError, 8);
          EXPECT_EQ(Of(db), before);
          EXPECT_EQ(tolvex_test::ReadBytes(path), base) << "rolled back at once";
        }
        db.CerrarReg();
        Tolvex again;
        ASSERT_EQ(again.AbrirReg(path.c_str(), kBig), 0);
        again.CerrarReg();
        EXPECT_EQ(tolvex_test::ReadBytes(path), status == 0 ? after : base);
      }
    }
  }
  EXPECT_GT(faulted, 0);
}

// A read whose record lies across two pages, the second of which the device
// cannot supply: the fault strikes part-way through the copy, the read fails
// with code 8 and the caller's buffer and the current record are as they
// were; the next read, made through the file's calls, gets the record.
TEST(MappedFault, AReadCutShortPartWayLeavesTheCallersBufferUntouched) {
  constexpr int32_t kBig = 300;
  tolvex_test::TempDir dir;
  const std::string path = dir.File("r.fil");
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kBig), 0);
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(db.InsReg(std::string(kBig, static_cast<char>('A' + k)).data(), k, 0), 0);
    }
  }
  // Position p names slot p; the first one from 2 on whose record crosses a
  // page boundary.
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  int32_t p = 2;
  while (tolvex::DataOffset(p, kBig) / page == (tolvex::DataOffset(p, kBig) + kBig - 1) / page) ++p;
  ASSERT_LT(p, 40);

  FaultFileSystem fs;
  fs.set_offer_view(true);
  Tolvex db(&fs);
  ASSERT_EQ(db.AbrirReg(path.c_str(), kBig), 0);
  std::string buf(kBig, '?');
  ASSERT_EQ(db.LeeReg(buf.data(), 0), 0);
  ASSERT_TRUE(fs.PoisonPage(path, (tolvex::DataOffset(p, kBig) + kBig - 1) / page));
  buf.assign(kBig, '?');
  EXPECT_EQ(db.LeeReg(buf.data(), p), 1);
  EXPECT_EQ(db.lError, 8);
  EXPECT_EQ(buf, std::string(kBig, '?'));
  EXPECT_EQ(db.RegActual(), 0);
  EXPECT_EQ(db.LeeReg(buf.data(), p), 0) << db.cError;
  EXPECT_EQ(buf, std::string(kBig, static_cast<char>('A' + p)));
  EXPECT_EQ(db.RegActual(), p);
}

}  // namespace
