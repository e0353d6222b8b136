// A null record buffer, result pointer or comparison handed to a public call
// is refused as a bad argument (code 4) once the object's state has been
// checked (code 5 with no file in use), and changes nothing: not the file,
// not the counts, not the current record. It used to crash the caller.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 71;

struct NullCase {
  const char* call;
  std::function<int(Tolvex&)> run;
};

const std::vector<NullCase>& NullCases() {
  static const std::vector<NullCase> cases = {
      {"LeeReg", [](Tolvex& db) { return db.LeeReg(nullptr, 1); }},
      {"EscribeReg", [](Tolvex& db) { return db.EscribeReg(nullptr, 1); }},
      {"InsReg at the front", [](Tolvex& db) { return db.InsReg(nullptr, 0, 0); }},
      {"InsReg at the end", [](Tolvex& db) { return db.InsReg(nullptr, db.Registros(), 1); }},
      {"SlotReg", [](Tolvex& db) { return db.SlotReg(1, nullptr); }},
      {"SortReg, a null function",
       [](Tolvex& db) { return db.SortReg(static_cast<Tolvex::Compare>(nullptr)); }},
      {"SortRegi, a null function",
       [](Tolvex& db) { return db.SortRegi(static_cast<Tolvex::Compare>(nullptr), 0, 2); }},
      {"SortReg, an empty std::function",
       [](Tolvex& db) { return db.SortReg(std::function<int(const void*, const void*)>()); }},
      {"SortRegi, an empty std::function",
       [](Tolvex& db) {
         return db.SortRegi(std::function<int(const void*, const void*)>(), 0, 2);
       }},
      {"AppendRegs, an empty source",
       [](Tolvex& db) { return db.AppendRegs(2, Tolvex::RecordSource()); }},
  };
  return cases;
}

// Four records, the third deleted, so a free slot is there to be taken; the
// object that opens it makes position 1 its current record.
std::string MakeFile(TempDir& dir) {
  const std::string path = dir.File("n.fil");
  std::filesystem::remove(path);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (int32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(db.InsReg(tolvex_test::NumberedRecord(kSize, j).data(), db.Registros(), 1), 0);
  }
  EXPECT_EQ(db.DelReg(2), 0);
  Bytes rec(kSize);
  EXPECT_EQ(db.LeeReg(rec.data(), 1), 0);
  db.CerrarReg();
  return path;
}

TEST(NullArguments, AreRefusedWithCodeFourAndChangeNothing) {
  TempDir dir;
  for (const NullCase& c : NullCases()) {
    SCOPED_TRACE(c.call);
    const std::string path = MakeFile(dir);
    const Bytes before = ReadBytes(path);
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    Bytes rec(kSize);
    ASSERT_EQ(db.LeeReg(rec.data(), 1), 0);
    EXPECT_EQ(c.run(db), 1);
    EXPECT_EQ(db.lError, kTolvexBadPosition);
    EXPECT_STREQ(db.cError, "No se pudo acceder a esa posici\xA2n.");
    EXPECT_EQ(db.Registros(), 3);
    EXPECT_EQ(db.NRegTotal(), 4);
    EXPECT_EQ(db.RegActual(), 1);
    // The object goes on as before.
    EXPECT_EQ(db.LeeReg(rec.data(), 2), 0);
    EXPECT_EQ(rec, tolvex_test::NumberedRecord(kSize, 3));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }
}

TEST(NullArguments, WithNoFileInUseAreCodeFiveAsAnyCallWouldBe) {
  TempDir dir;
  const std::string path = MakeFile(dir);
  for (const NullCase& c : NullCases()) {
    SCOPED_TRACE(c.call);
    // The sorts report a file not in use as a record they cannot read.
    const bool sort = std::strncmp(c.call, "Sort", 4) == 0;
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    db.CerrarReg();
    EXPECT_EQ(c.run(db), 1);
    EXPECT_EQ(db.lError, sort ? kTolvexBadPosition : kTolvexNotInUse);
  }
}

}  // namespace
