// The records a layout is guessed from.
#include "sample.h"

#include <sstream>

#include "records.h"

namespace tolvex_cli {
namespace {

// Copies records into memory through one visitor, shared by the sound and the salvage reading,
// until the sample is full.
constexpr size_t kSampleSize = 1000;

}  // namespace

bool SampleRecords(const Opened& f, std::vector<std::vector<uint8_t>>* sample, std::string* error,
                   int32_t record_size) {
  const Header& h = f.header();
  const int32_t size = record_size != 0 ? record_size : h.SizeReg;
  const Visit take = [&](const Mark&, const uint8_t* rec) {
    sample->emplace_back(rec, rec + size);
    return sample->size() < kSampleSize;
  };
  // ReadSound is passed no record size, so a size other than the header's has to go through
  // Salvage.
  if (!f.sound() || size != h.SizeReg) {
    std::ostringstream ignored;
    Salvage(*f.file, h, size, true, take, ignored);
    return true;
  }
  return ReadSound(*f.file, h, true, take, error);
}

}  // namespace tolvex_cli
