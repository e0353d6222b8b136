// Replaces the global operator new and delete of a test binary, so that the
// n-th allocation from the moment of arming (g_countdown = n; -1 disarms)
// fails as an exhausted heap would: by std::bad_alloc, or a null pointer for
// the nothrow forms. Included by exactly one file of the binary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tolvex_test {

inline std::atomic<int64_t> g_countdown{-1};  // allocations left before the one that fails; -1 none
inline std::atomic<bool> g_failed{false};     // set when the armed allocation failed

inline bool FailThisOne() {
  int64_t left = g_countdown.load();
  while (left >= 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1)) {
      if (left != 0) return false;
      g_failed = true;
      return true;
    }
  }
  return false;
}

inline void* Allocate(size_t n) { return FailThisOne() ? nullptr : std::malloc(n == 0 ? 1 : n); }

}  // namespace tolvex_test

// The replacements pair malloc with free, as the library's own do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  void* p = tolvex_test::Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return tolvex_test::Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return tolvex_test::Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
