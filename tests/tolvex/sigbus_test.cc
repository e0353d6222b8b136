// The SIGBUS guard inside an application that has its own SIGBUS handling.
// A fault in the application's own mapping must reach the application's
// handler (or, with none, end the process as it would without us), and the
// guard must stay: a data file cut short by another process afterwards
// still fails the read with code 8 instead of ending the program.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../support/child.h"
#include "test_util.h"

namespace {

constexpr int32_t kSize = 64;

sigjmp_buf g_back;
volatile sig_atomic_t g_foreign_expected = 0;
volatile sig_atomic_t g_foreign_seen = 0;

// The application's handler: a fault it expects in its own mapping is
// caught and jumped out of; any other SIGBUS reaching it is one it should
// never have seen.
void AppHandler(int, siginfo_t*, void*) {
  if (!g_foreign_expected) _exit(40);
  g_foreign_seen = g_foreign_seen + 1;
  siglongjmp(g_back, 1);
}

// A mapping of the application's own: a page of a file then cut to nothing,
// so touching it raises SIGBUS.
volatile char* ForeignFaultingPage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, 4096) != 0) return nullptr;
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) return nullptr;
  return static_cast<volatile char*>(p);
}

// Opens a data file of 200 records (so it is mapped), then runs the foreign
// faults; the file is then cut short behind the object's back and read.
// Returns 0 when every fault went where it belongs.
int ForeignFaultsThenOurs(const tolvex_test::TempDir& dir, int foreign_faults) {
  const std::string path = dir.File("guarded.fil");
  Tolvex db;
  if (db.AbrirReg(path.c_str(), kSize) != 0) return 10;
  std::string rec(kSize, 'r');
  if (db.AppendRegs(200, [&](void* out) {
        std::memcpy(out, rec.data(), kSize);
        return true;
      }) != 0) {
    return 11;
  }
  volatile char* page = ForeignFaultingPage(dir.File("own.map"));
  if (page == nullptr) return 12;
  for (int i = 0; i < foreign_faults; ++i) {
    g_foreign_expected = 1;
    if (sigsetjmp(g_back, 1) == 0) page[0] = 1;
    g_foreign_expected = 0;
  }
  if (g_foreign_seen != foreign_faults) return 13;
  // Another process cuts the file to its header: every record is gone.
  if (::truncate(path.c_str(), tolvex::kHeaderSize) != 0) return 14;
  char out[kSize];
  if (db.LeeReg(out, 150) != 1) return 15;
  if (db.lError != kTolvexIoError) return 16;
  return 0;
}

TEST(SigbusGuard, ChainsForeignFaultsToTheApplicationAndStaysInstalled) {
  for (int faults : {1, 3}) {
    SCOPED_TRACE(std::to_string(faults) + " foreign faults");
    tolvex_test::TempDir dir;
    EXPECT_EQ(tolvex_test::InChild([&] {
                struct sigaction sa = {};
                sa.sa_sigaction = AppHandler;
                sa.sa_flags = SA_SIGINFO;
                sigemptyset(&sa.sa_mask);
                if (sigaction(SIGBUS, &sa, nullptr) != 0) return 30;
                return ForeignFaultsThenOurs(dir, faults);
              }),
              0);
  }
}

// With no handler of the application's, a fault outside our mappings ends
// the process by SIGBUS, as it would without the library.
TEST(SigbusGuard, AForeignFaultWithTheDefaultDispositionStillKills) {
  tolvex_test::TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGBUS, SIG_DFL);
    Tolvex db;
    if (db.AbrirReg(dir.File("d.fil").c_str(), kSize) != 0) _exit(10);
    std::string rec(kSize, 'r');
    if (db.InsReg(rec.data(), 0, 0) != 0) _exit(11);
    volatile char* page = ForeignFaultingPage(dir.File("own.map"));
    if (page == nullptr) _exit(12);
    page[0] = 1;
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

}  // namespace
