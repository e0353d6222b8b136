// A call made on an object from inside one of its own callbacks (the record
// source of AppendRegs, the comparison of a sort) is refused with code 8 and
// changes nothing, whatever the call; the operation that called back goes on
// and completes as if the call had never been made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::InvariantFault;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

constexpr int32_t kSize = 8;

// The text is padded with zeros to the full size, so whole records can be compared with memcmp.
// That is text order, not number order: r100 sorts before r2.
Bytes Rec(int32_t j) {
  const std::string s = "r" + std::to_string(j);
  Bytes r(kSize, 0);
  std::memcpy(r.data(), s.data(), std::min(s.size(), r.size()));
  return r;
}

struct Call {
  const char* what;
  // Returns the call's status (1 for a void call that set a code).
  std::function<int(Tolvex&, const std::string& other)> run;
};

// The arguments would be good outside a callback, position 0 existing in these tests, so a refusal
// comes from the moment of the call and not from what was asked. A new public call on the object
// needs a row here to be covered by both tests.
const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      {"LeeReg",
       [](Tolvex& db, const std::string&) {
         Bytes r(kSize);
         return db.LeeReg(r.data(), 0);
       }},
      {"EscribeReg",
       [](Tolvex& db, const std::string&) { return db.EscribeReg(Rec(-1).data(), 0); }},
      {"InsReg at the end",
       [](Tolvex& db, const std::string&) { return db.InsReg(Rec(-2).data(), db.Registros(), 1); }},
      {"InsReg at the front",
       [](Tolvex& db, const std::string&) { return db.InsReg(Rec(-3).data(), 0, 0); }},
      {"DelReg", [](Tolvex& db, const std::string&) { return db.DelReg(0); }},
      {"ShortReg", [](Tolvex& db, const std::string&) { return db.ShortReg(); }},
      {"SortReg",
       [](Tolvex& db, const std::string&) {
         return db.SortReg([](const void* a, const void* b) { return std::memcmp(a, b, kSize); });
       }},
      {"SortRegi",
       [](Tolvex& db, const std::string&) {
         return db.SortRegi([](const void* a, const void* b) { return std::memcmp(a, b, kSize); },
                            0, 1);
       }},
      {"AppendRegs",
       [](Tolvex& db, const std::string&) {
         return db.AppendRegs(1, [](void* r) { return std::memset(r, 'x', kSize) != nullptr; });
       }},
      {"AbrirReg of another file",
       [](Tolvex& db, const std::string& other) { return db.AbrirReg(other.c_str(), kSize); }},
      {"CerrarReg",
       [](Tolvex& db, const std::string&) {
         // A void call has no status to return, so the refusal is read from lError and turned into
         // the 1 that the other calls give.
         db.CerrarReg();
         return db.lError == 8 ? 1 : 0;
       }},
      {"SetDurable",
       [](Tolvex& db, const std::string&) {
         db.SetDurable(true);
         return db.lError == 8 ? 1 : 0;
       }},
  };
  return calls;
}

class Reentry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db_.AbrirReg(path_.c_str(), kSize), 0);
    // The records go in falling order, r9 down to r0, so that the first sort has something to
    // move.
    for (int32_t j = 9; j >= 0; --j) ASSERT_EQ(db_.InsReg(Rec(j).data(), db_.Registros(), 1), 0);
  }
  // The records in logical order, read through the object.
  std::vector<Bytes> Records() {
    std::vector<Bytes> out;
    Bytes r(kSize);
    for (int32_t k = 0; k < db_.Registros(); ++k) {
      EXPECT_EQ(db_.LeeReg(r.data(), k), 0);
      out.push_back(r);
    }
    return out;
  }
  TempDir dir_;
  std::string path_ = dir_.File("f.fil");
  // Only the path is made here. The file must never appear, which shows that a refused AbrirReg
  // did not create it.
  std::string other_ = dir_.File("other.fil");
  Tolvex db_;
};

TEST_F(Reentry, ACallFromTheRecordSourceIsRefusedAndTheAppendCompletes) {
  // The rounds share one object and its file, which grows by three records each time, so the
  // expected order is built anew from what the round finds.
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.what);
    const std::vector<Bytes> before = Records();
    std::vector<int> inner;
    int32_t given = 0;
    const int status = db_.AppendRegs(3, [&](void* r) {
      inner.push_back(call.run(db_, other_));
      // The code is taken inside the callback, before the append goes on and can set its own.
      inner.push_back(db_.lError);
      std::memcpy(r, Rec(100 + given++).data(), kSize);
      return true;
    });
    EXPECT_EQ(status, 0) << db_.cError;
    // Three records mean three callbacks, each leaving a status of 1 and a code of 8.
    EXPECT_EQ(inner, (std::vector<int>{1, 8, 1, 8, 1, 8}));
    std::vector<Bytes> expected = before;
    for (int32_t j = 100; j < 103; ++j) expected.push_back(Rec(j));
    EXPECT_EQ(Records(), expected);
    EXPECT_FALSE(std::filesystem::exists(other_)) << "the other file was made";
  }
  // The file is closed before its bytes are checked, so that they are in their final state.
  db_.CerrarReg();
  EXPECT_EQ(InvariantFault(ReadBytes(path_)), "");
}

TEST_F(Reentry, ACallFromTheComparisonIsRefusedAndTheSortCompletes) {
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.what);
    std::vector<Bytes> expected = Records();
    // Comparing vectors of unsigned bytes of equal length gives the same order as memcmp, so this
    // is the result the sort must reach.
    std::sort(expected.begin(), expected.end());
    int refused = 0, calls = 0;
    const int status = db_.SortReg([&](const void* a, const void* b) {
      ++calls;
      // How often the sort compares is its own affair, so refusals are counted against calls
      // instead of a fixed number. The check that calls is above zero keeps the test from passing
      // with no comparison made.
      if (call.run(db_, other_) == 1 && db_.lError == 8) ++refused;
      return std::memcmp(a, b, kSize);
    });
    EXPECT_EQ(status, 0) << db_.cError;
    EXPECT_GT(calls, 0);
    EXPECT_EQ(refused, calls);
    EXPECT_EQ(Records(), expected);
    // The next sort has work again: the records in falling order.
    ASSERT_EQ(db_.SortReg([](const void* a, const void* b) { return std::memcmp(b, a, kSize); }),
              0);
  }
  db_.CerrarReg();
  EXPECT_EQ(InvariantFault(ReadBytes(path_)), "");
}

}  // namespace
