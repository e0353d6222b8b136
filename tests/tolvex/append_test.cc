// Appending many records as one operation: byte for byte what the same
// records appended one at a time leave (free slots taken first, most
// recently freed first), with the counts and the current record they set;
// the refusals; and a source that gives up part-way, which leaves the file
// exactly as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 5;

// Record j of an append: "a0000", "a0001", ...
std::string Nth(int32_t j) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "a%04d", j);
  return std::string(buf, kSize);
}

// A file of the letters, then the deletions at the positions given.
Bytes MakeBase(const std::string& path, const std::string& letters,
               const std::vector<int32_t>& deletions) {
  std::remove(path.c_str());
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char c : letters) EXPECT_EQ(db.InsReg(std::string(kSize, c).data(), db.Registros(), 1), 0);
  for (int32_t pos : deletions) EXPECT_EQ(db.DelReg(pos), 0);
  db.CerrarReg();
  return ReadBytes(path);
}

struct Base {
  const char* name;
  std::string letters;
  std::vector<int32_t> deletions;
};
const Base kBases[] = {
    {"an empty file", "", {}},
    {"no free slot", "ABCD", {}},
    {"two freed slots", "ABCDEF", {1, 3}},
    {"every record deleted", "ABC", {0, 0, 0}},
};

TEST(AppendRegs, LeavesWhatAppendingOneAtATimeLeaves) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  for (const Base& base : kBases) {
    for (int32_t count : {1, 2, 5}) {
      SCOPED_TRACE(std::string(base.name) + ", " + std::to_string(count) + " records");
      MakeBase(path, base.letters, base.deletions);
      Tolvex one;
      ASSERT_EQ(one.AbrirReg(path.c_str(), kSize), 0);
      for (int32_t j = 0; j < count; ++j) {
        ASSERT_EQ(one.InsReg(Nth(j).data(), one.Registros(), 1), 0);
      }
      one.CerrarReg();
      const Bytes want = ReadBytes(path);

      MakeBase(path, base.letters, base.deletions);
      Tolvex many;
      ASSERT_EQ(many.AbrirReg(path.c_str(), kSize), 0);
      int32_t asked = 0;
      ASSERT_EQ(many.AppendRegs(count,
                                [&](void* record) {
                                  std::memcpy(record, Nth(asked++).data(), kSize);
                                  return true;
                                }),
                0);
      EXPECT_EQ(asked, count);
      EXPECT_EQ(many.Registros(), one.Registros());
      EXPECT_EQ(many.NRegTotal(), one.NRegTotal());
      EXPECT_EQ(many.RegActual(), one.RegActual());
      many.CerrarReg();
      EXPECT_EQ(ReadBytes(path), want);
      EXPECT_EQ(tolvex_test::InvariantFault(want), "");
    }
  }
}

TEST(AppendRegs, RefusalsAndAGivingUpSourceChangeNothing) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes before = MakeBase(path, "ABCDEF", {1, 3});
  Tolvex db;
  auto never = [](void*) -> bool {
    ADD_FAILURE() << "no record may be asked for";
    return false;
  };
  EXPECT_EQ(db.AppendRegs(1, never), 1);
  EXPECT_EQ(db.lError, 5);

  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  char buf[kSize];
  ASSERT_EQ(db.LeeReg(buf, 2), 0);
  struct Case {
    const char* name;
    int32_t count;
    int32_t give_up_at;  // the record the source refuses, -1 for none
    int status, code;
  };
  const Case cases[] = {
      {"no records", 0, -1, 0, 0},
      {"a negative count", -1, -1, 1, 4},
      {"more than a count can hold", INT32_MAX - 3, -1, 1, 4},
      {"the first record refused", 3, 0, 1, 8},
      {"a free slot's record refused", 3, 1, 1, 8},
      {"a new slot's record refused", 5, 4, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.lError = kTolvexOk;
    int32_t asked = 0;
    const int status = db.AppendRegs(c.count, [&](void* record) {
      std::memcpy(record, Nth(asked).data(), kSize);
      return asked++ != c.give_up_at;
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(db.lError, c.code);
    EXPECT_EQ(asked, c.give_up_at + 1);
    EXPECT_EQ(db.Registros(), 4);
    EXPECT_EQ(db.NRegTotal(), 6);
    EXPECT_EQ(db.RegActual(), 2);
    EXPECT_EQ(ReadBytes(path), before);
  }
  db.CerrarReg();
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
