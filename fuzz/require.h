// What the fuzz targets check: a broken promise aborts, which the fuzzer
// reports as a crash, with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define REQUIRE(cond)                                                         \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
