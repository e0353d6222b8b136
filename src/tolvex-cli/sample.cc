// The records a layout is guessed from.
#include "sample.h"

#include <sstream>

#include "records.h"

namespace tolvex_cli {
namespace {

constexpr size_t kSampleSize = 1000;

}  // namespace

bool SampleRecords(const Opened& f, std::vector<std::vector<uint8_t>>* sample, std::string* error) {
  const Header& h = f.header();
  const Visit take = [&](const Mark&, const uint8_t* rec) {
    sample->emplace_back(rec, rec + h.SizeReg);
    return sample->size() < kSampleSize;
  };
  if (!f.sound()) {
    std::ostringstream ignored;
    Salvage(*f.file, h, h.SizeReg, true, take, ignored);
    return true;
  }
  if (!ReadSound(*f.file, h, false, take, error)) return false;
  // A file of deleted records only still shows their shape.
  if (sample->empty()) ReadSound(*f.file, h, true, take, error);
  return true;
}

}  // namespace tolvex_cli
