// The file-size limit (RLIMIT_FSIZE) never kills the program that embeds the
// engine: with SIGXFSZ at its default disposition (which ends the process), a
// write or a growth the limit forbids fails the operation with code 8 and
// leaves the file as it was; the application's disposition and signal mask
// are the same afterwards. Each case runs in a child, under its own limit.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <string>

#include "../support/child.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::InvariantFault;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;

Bytes Rec(int32_t size, int32_t j) { return tolvex_test::NumberedRecord(size, j); }

struct Case {
  const char* what;
  int32_t size;
  int32_t records;
  int64_t limit_past_end;  // the limit, in bytes past the file's length (negative: below it)
  bool durable;
  // Runs the operation that meets the limit; 0 when it failed with code 8
  // and everything held, else a number saying what went wrong.
  std::function<int(Tolvex&, const std::string& path)> run;
};

// Appends one record at a time until one fails: it must fail with code 8,
// and the ones before it stay.
int AppendUntilRefused(Tolvex& db, const std::string& path) {
  const int32_t size = static_cast<int32_t>(tolvex_test::SizeRegOf(ReadBytes(path)));
  for (int32_t j = 0; j < 100000; ++j) {
    const int32_t before = db.Registros();
    if (db.InsReg(Rec(size, j).data(), db.Registros(), 1) != 0) {
      if (db.lError != 8) return 2;
      if (db.Registros() != before) return 3;
      db.CerrarReg();
      const Bytes after = ReadBytes(path);
      if (!InvariantFault(after).empty() || tolvex_test::NRegistrosOf(after) != before) return 4;
      return 0;
    }
  }
  return 5;  // the limit was never met
}

// The operation fails with code 8 and the file is byte for byte as before.
std::function<int(Tolvex&, const std::string&)> Refused(std::function<int(Tolvex&)> op) {
  return [op](Tolvex& db, const std::string& path) {
    const Bytes before = ReadBytes(path);
    if (op(db) != 1) return 6;
    if (db.lError != 8) return 7;
    if (ReadBytes(path) != before) return 8;
    return 0;
  };
}

int Many(Tolvex& db) {
  return db.AppendRegs(10000, [](void* r) { return std::memset(r, 'm', 71) != nullptr; });
}

const Case kCases[] = {
    {"appends to a small file, one slot at a time", 71, 50, 500, false, AppendUntilRefused},
    {"appends to a large file grown ahead", 100, 4000, 3000, false, AppendUntilRefused},
    {"durable appends", 71, 50, 500, true, AppendUntilRefused},
    {"an append of many", 71, 50, 500, false, Refused(Many)},
    {"an insertion whose journal passes the limit", 100, 4000, -410000, false,
     Refused([](Tolvex& db) { return db.InsReg(Rec(100, -1).data(), 0, 0); })},
    {"a durable overwrite past the limit", 100, 4000, -1000, true,
     Refused([](Tolvex& db) { return db.EscribeReg(Rec(100, -1).data(), db.Registros() - 1); })},
};

TEST(SizeLimit, NeverKillsTheProgramAndFailsWithCodeEight) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("f.fil");
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), c.size), 0);
      for (int32_t j = 0; j < c.records; ++j) {
        ASSERT_EQ(db.InsReg(Rec(c.size, j).data(), db.Registros(), 1), 0);
      }
    }
    const auto length = static_cast<int64_t>(ReadBytes(path).size());
    const int status = tolvex_test::InChild([&] {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      if (::sigaction(SIGXFSZ, &dfl, nullptr) != 0) return 90;
      sigset_t mask_before;
      ::sigprocmask(SIG_SETMASK, nullptr, &mask_before);
      const rlim_t limit = static_cast<rlim_t>(length + c.limit_past_end);
      const rlimit lim{limit, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 91;

      Tolvex db;
      db.SetDurable(c.durable);
      if (db.AbrirReg(path.c_str(), c.size) != 0) return 92;
      const int outcome = c.run(db, path);

      struct sigaction after {};
      ::sigaction(SIGXFSZ, nullptr, &after);
      sigset_t mask_after;
      ::sigprocmask(SIG_SETMASK, nullptr, &mask_after);
      if (after.sa_handler != SIG_DFL) return 93;
      if (::sigismember(&mask_after, SIGXFSZ) != ::sigismember(&mask_before, SIGXFSZ)) return 94;
      return outcome;
    });
    EXPECT_EQ(status, 0) << "-1: the child was killed (SIGXFSZ); 2-8: see the case's checks";
  }
}

}  // namespace
