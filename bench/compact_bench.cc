// Compaction of a large file: 1,000,000 slots of 71-byte records, half of
// them free. Only ShortReg is timed; every run starts from a fresh copy of the
// same file, written once.
//
// Arrangements: every live record above the bound (its data must move and the
// entry naming each vacated slot lies furthest away), and the slots handed out
// in random order.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "tolvex.h"

namespace {

constexpr int32_t kSize = 71;
constexpr int32_t kSlots = 1'000'000;
constexpr int32_t kLive = kSlots / 2;

// Writes a data file of kSlots slots, kLive of them live; `slots[k]` is the
// slot that entry k names.
void WriteFile(const std::string& path, const std::vector<int32_t>& slots) {
  Header h{};
  std::memcpy(h.NBD, tolvex::kSignature, sizeof h.NBD);
  h.Eof_Code = tolvex::kEofCode;
  h.VerHi = tolvex::kFormatVerHi;
  h.NRegistros = kLive;
  h.NRegTotal = kSlots;
  h.SizeReg = kSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(tolvex::FileLength(kSlots, kSize)));
  tolvex::EncodeHeader(h, bytes.data());
  for (int32_t k = 0; k < kSlots; ++k) {
    const BTree e{k < kLive ? tolvex::kLiveCode : tolvex::kFreeCode, slots[static_cast<size_t>(k)]};
    tolvex::EncodeEntry(e, bytes.data() + tolvex::EntryOffset(k, kSize));
    std::memset(bytes.data() + tolvex::DataOffset(k, kSize), 'a' + k % 26, kSize);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void BM_Compact(benchmark::State& state, bool shuffled) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvex-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string original = (dir / "original.fil").string();
  const std::string work = (dir / "work.fil").string();

  std::vector<int32_t> slots(kSlots);
  if (shuffled) {
    std::iota(slots.begin(), slots.end(), 0);
    std::shuffle(slots.begin(), slots.end(), std::mt19937(7));
  } else {
    // Live entry k names slot kLive + k; the free entries name the slots below.
    for (int32_t k = 0; k < kSlots; ++k) slots[static_cast<size_t>(k)] = (k + kLive) % kSlots;
  }
  WriteFile(original, slots);

  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing);
    Tolvex db;
    if (db.AbrirReg(work.c_str(), kSize) != 0) state.SkipWithError("cannot open the file");
    state.ResumeTiming();
    if (db.ShortReg() != 0) state.SkipWithError(db.cError);
    state.PauseTiming();
    if (db.NRegTotal() != kLive) state.SkipWithError("not compacted");
    db.CerrarReg();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_Compact, live_above_the_bound, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Compact, shuffled, true)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
