#include "fault_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tolvex {
namespace {

constexpr int kSlots = 64;

struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> failed{false};
  bool used = false;
};

Slot g_slots[kSlots];
struct sigaction g_previous;
uintptr_t g_page = 4096;
bool g_installed = false;

void OnSigbus(int, siginfo_t* info, void*) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    if (addr >= s.begin.load(std::memory_order_relaxed) &&
        addr < s.end.load(std::memory_order_relaxed)) {
      void* page = reinterpret_cast<void*>(addr & ~(g_page - 1));
      // The access is retried on a blank private page; its result is void
      // and the owner learns so from the flag.
      mmap(page, g_page, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      s.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // Not ours: put the old disposition back; the access faults again under it.
  sigaction(SIGBUS, &g_previous, nullptr);
}

void Install() {
  if (g_installed) return;
  g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa = {};
  sa.sa_sigaction = OnSigbus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
  g_installed = true;
}

}  // namespace

int GuardRegister(void* begin, size_t length) {
  Install();
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used) continue;
    g_slots[i].used = true;
    g_slots[i].failed.store(false);
    GuardMove(i, begin, length);
    return i;
  }
  return -1;
}

void GuardMove(int slot, void* begin, size_t length) {
  Slot& s = g_slots[slot];
  s.begin.store(0);  // never a window where a stale range covers the new one
  s.end.store(reinterpret_cast<uintptr_t>(begin) + length);
  s.begin.store(reinterpret_cast<uintptr_t>(begin));
}

void GuardRelease(int slot) {
  Slot& s = g_slots[slot];
  s.begin.store(0);
  s.end.store(0);
  s.used = false;
}

const std::atomic<bool>* GuardFlag(int slot) { return &g_slots[slot].failed; }

}  // namespace tolvex
