// Objects on different files used from different threads at once, as the
// manual allows: each thread opens, changes, sorts, compacts and closes its
// own files over and over, so the process-wide pieces beneath (the SIGBUS
// guard's installation and its table of mappings, the default file system)
// are used from every thread together. The build under ThreadSanitizer runs
// this test; elsewhere it checks that every thread's file comes out right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

constexpr int32_t kSize = 12;
constexpr int kThreads = 4;
constexpr int kRounds = 6;
constexpr int kRecords = 300;
constexpr int kDeleted = 100;  // of each round's records

// One thread's work on its own file; "" when every step gave what it should.
std::string Work(const std::string& path, int thread) {
  for (int round = 0; round < kRounds; ++round) {
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize) != 0) return std::string("open: ") + db.ErrorText();
    int k = 0;
    const int32_t start = db.Registros();
    const int ok = db.AppendRegs(kRecords, [&](void* rec) {
      std::memset(rec, 0, kSize);
      std::snprintf(static_cast<char*>(rec), kSize, "%d-%05d", thread, (k++ * 7919) % 10007);
      return true;
    });
    if (ok != 0) return std::string("append: ") + db.ErrorText();
    for (int i = 0; i < kDeleted; ++i) {
      if (db.DelReg(start + 2 * i) != 0) return std::string("delete: ") + db.ErrorText();
    }
    if (db.ShortReg() != 0) return std::string("compact: ") + db.ErrorText();
    auto by_text = [](const void* a, const void* b) {
      return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    };
    if (db.SortReg(by_text) != 0) return std::string("sort: ") + db.ErrorText();
    char prev[kSize] = "", rec[kSize];
    for (int32_t pos = 0; pos < db.Registros(); ++pos) {
      if (db.LeeReg(rec, pos) != 0) return std::string("read: ") + db.ErrorText();
      if (std::strcmp(prev, rec) > 0) return "out of order at " + std::to_string(pos);
      std::memcpy(prev, rec, kSize);
    }
    if (db.Close() != 0) return std::string("close: ") + db.ErrorText();
  }
  return "";
}

TEST(Threads, ObjectsOnTheirOwnFilesRunTogether) {
  tolvex_test::TempDir dir;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(
        [&, t] { results[t] = Work(dir.File("t" + std::to_string(t) + ".fil"), t); });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], "") << "thread " << t;
    const tolvex_test::Bytes bytes =
        tolvex_test::ReadBytes(dir.File("t" + std::to_string(t) + ".fil"));
    EXPECT_EQ(tolvex_test::InvariantFault(bytes), "") << "thread " << t;
    EXPECT_EQ(tolvex_test::NRegistrosOf(bytes), kRounds * (kRecords - kDeleted));
  }
}

}  // namespace
