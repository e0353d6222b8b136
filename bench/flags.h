// The benchmarks' own flags, taken out of the arguments before Google
// Benchmark sees them (it refuses flags it does not know).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The value of the last `flag` (such as "--sizes="), every one of them
// taken out of the arguments; `fallback` when there is none.
inline std::string TakeFlag(int* argc, char** argv, const std::string& flag,
                            const std::string& fallback) {
  std::string value = fallback;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag, 0) != 0) continue;
    value = arg.substr(flag.size());
    std::copy(argv + i + 1, argv + *argc, argv + i);
    --*argc;
    --i;
  }
  return value;
}

// The record counts of `flag` (N,N,...), else `fallback`; a count outside
// 2 to 100,000,000 ends the program with a message.
inline std::vector<int64_t> TakeSizes(int* argc, char** argv, const std::string& flag,
                                      const std::vector<int64_t>& fallback) {
  const std::string list = TakeFlag(argc, argv, flag, "");
  if (list.empty()) return fallback;
  std::vector<int64_t> sizes;
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const int64_t n = std::atoll(list.substr(at, comma - at).c_str());
    if (n < 2 || n > 100'000'000) {
      std::fprintf(stderr, "%s: a size is 2 to 100000000 records: %s%s\n", argv[0], flag.c_str(),
                   list.c_str());
      std::exit(2);
    }
    sizes.push_back(n);
    at = comma + 1;
  }
  return sizes;
}

}  // namespace bench
