#include "io/fault_guard.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tolvex {
namespace {

constexpr int kSlots = 64;

// A mapping's range is published with release stores and read with acquire
// loads, so the handler, on whatever thread it runs, sees either the old
// range or the new one, never a mix that would claim someone else's page.
struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> used{false};
};

Slot g_slots[kSlots];
// The disposition found when the guard was installed: written once, before
// the handler can run, and only read afterwards (but for SA_RESETHAND).
struct sigaction g_previous;
uintptr_t g_page = 4096;

// A SIGBUS that is not ours goes where it would have gone without us: to the
// application's handler, run as the kernel would run it (its mask blocked
// meanwhile), or, for the default or ignored disposition, to the default,
// which ends the process when the access faults again on return.
void Chain(int sig, siginfo_t* info, void* context) {
  struct sigaction& prev = g_previous;
  const bool has_handler = (prev.sa_flags & SA_SIGINFO) != 0
                               ? prev.sa_sigaction != nullptr
                               : (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN);
  if (!has_handler) {
    // A fault cannot be ignored: the kernel would end the process anyway.
    signal(SIGBUS, SIG_DFL);
    return;
  }
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &prev.sa_mask, &saved);
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    auto handler = prev.sa_sigaction;
    if ((prev.sa_flags & SA_RESETHAND) != 0) prev.sa_sigaction = nullptr;
    handler(sig, info, context);
  } else {
    auto handler = prev.sa_handler;
    if ((prev.sa_flags & SA_RESETHAND) != 0) prev.sa_handler = SIG_DFL;
    handler(sig);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    const uintptr_t begin = s.begin.load(std::memory_order_acquire);
    if (begin != 0 && addr >= begin && addr < s.end.load(std::memory_order_acquire)) {
      void* page = reinterpret_cast<void*>(addr & ~(g_page - 1));
      // The access is retried on a blank private page; its result is void
      // and the owner learns so from the flag.
      mmap(page, g_page, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      s.failed.store(true, std::memory_order_release);
      errno = saved_errno;
      return;
    }
  }
  errno = saved_errno;
  Chain(sig, info, context);
}

// Installs the handler once per process, whichever thread asks first; it
// stays installed from then on.
bool Install() {
  g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa = {};
  sa.sa_sigaction = OnSigbus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
  return true;
}

}  // namespace

int GuardRegister(void* begin, size_t length) {
  static const bool installed = Install();
  (void)installed;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      continue;
    }
    g_slots[i].failed.store(false);
    GuardMove(i, begin, length);
    return i;
  }
  return -1;
}

void GuardMove(int slot, void* begin, size_t length) {
  Slot& s = g_slots[slot];
  s.begin.store(
      0, std::memory_order_release);  // never a window where a stale range covers the new one
  s.end.store(reinterpret_cast<uintptr_t>(begin) + length, std::memory_order_release);
  s.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
}

void GuardRelease(int slot) {
  Slot& s = g_slots[slot];
  s.begin.store(0, std::memory_order_release);
  s.end.store(0, std::memory_order_release);
  s.used.store(false, std::memory_order_release);
}

const std::atomic<bool>* GuardFlag(int slot) { return &g_slots[slot].failed; }

}  // namespace tolvex
