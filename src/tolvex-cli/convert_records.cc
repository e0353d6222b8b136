// Reading a planned source.
#include "convert_records.h"

namespace tolvex_cli {

// Streams one source's records to visit, through Salvage or ReadSound, counting each before visit
// sees it, so one that visit refuses counts too. A refusal leaves ok false with error empty: the
// caller holds the reason.
SourceRead ReadSource(const ConvertSource& s, const Visit& visit, std::ostream& notes) {
  SourceRead r;
  const Header& h = s.opened.header();
  const Visit counted = [&](const Mark& m, const uint8_t* rec) {
    ++r.records;
    return visit(m, rec);
  };
  if (s.salvage) {
    const SalvageResult sr = Salvage(*s.opened.file, h, h.SizeReg, false, counted, notes);
    r.skipped = sr.skipped;
    r.ok = !sr.read_failed && !sr.stopped;
    if (sr.read_failed) r.error = s.path + ": read failed";
    return r;
  }
  std::string error;
  bool stopped = false;
  const Visit watched = [&](const Mark& m, const uint8_t* rec) {
    stopped = !counted(m, rec);
    return !stopped;
  };
  // A false return after visit stopped is not a read error, so error stays empty.
  if (!ReadSound(*s.opened.file, h, false, watched, &error) && !stopped) {
    r.ok = false;
    r.error = s.path + ": " + error;
  }
  if (stopped) r.ok = false;
  return r;
}

}  // namespace tolvex_cli
