// The plan of a conversion, file by file.
#include "convert_sources.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "format/format.h"
#include "guess.h"
#include "sample.h"
#include "sql_names.h"

namespace tolvex_cli {
namespace {

// Decides, before anything is written, whether and how each input file is converted. PlanSources
// runs Plan on each path; Plan opens and checks the file, settles whether it needs salvage, has
// FindLayout choose the columns and compares their size with the header's record size. A non-empty
// skipped marks a file as left out and status holds its share of the exit status, so one bad file
// does not end the plan. Files that go in stay open and get a table name no other source has.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first line of what a step said on its error stream, without the
// tool's prefix: the reason a file is left out.
std::string Reason(const std::string& said) {
  // For example, "tolvex: cannot read" followed by more lines gives "cannot read"; without a line
  // feed, find returns npos and the whole text is kept.
  std::string line = said.substr(0, said.find('\n'));
  const std::string prefix = "tolvex: ";
  if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
  return line;
}

// The layout of one file, or false with why there is none.
bool FindLayout(ConvertSource& s, const SourceOptions& o, Io io, std::string* why) {
  const Header& h = s.opened.header();
  std::string error, note;
  // The first choice that applies settles it: when a known layout or a matching header fails to
  // load, the file is left out instead of falling through to a guess.
  if (LayoutKnown(o.layout, s.path)) {
    if (!LayoutFor(o.layout, s.path, &h, &s.layout, &error, &note)) {
      *why = error;
      return false;
    }
    if (!note.empty()) io.err << "tolvex: " << note << "\n";
    return true;
  }
  if (!o.headers.empty()) {
    if (const std::string header = HeaderFor(o.headers, s.path); !header.empty()) {
      if (!MakeLayout(header, o.layout.options, &s.layout, &error)) {
        *why = header + ": " + error;
        return false;
      }
      io.err << "tolvex: reading " << s.path << " with " << header << "\n";
      return true;
    }
  }
  if (IsDummyFile(h)) {
    s.layout = DummyLayout();
    return true;
  }
  if (!o.guess) {
    *why = "no layout (no --layout, no " + SavedLayoutName(s.path) +
           (o.headers.empty() ? std::string(", no --headers DIR")
                              : ", no header of its name in " + o.headers) +
           "); --guess guesses one from its records";
    return false;
  }
  std::vector<std::vector<uint8_t>> sample;
  if (!SampleRecords(s.opened, &sample, &error)) {
    *why = error;
    return false;
  }
  if (sample.empty()) {
    *why = "no records to guess a layout from";
    return false;
  }
  const std::string guess = GuessDeclaration(sample, h.SizeReg, s.path);
  // The guessed text is parsed with default options, not those in o.layout, and a guess that does
  // not parse leaves the file out.
  if (!ParseDeclaration(guess, LayoutOptions{}, &s.layout, &error)) {
    *why = "the guessed layout: " + error;
    return false;
  }
  io.err << "tolvex: " << s.path << ": no layout found; guessed from its records:\n" << guess;
  return true;
}

void Plan(ConvertSource& s, const SourceOptions& o, Io io) {
  std::ostringstream said;
  OpenOptions options;
  options.any_bytes = o.salvage;
  // The check's messages are caught in said, since on failure their first line becomes the skip
  // reason; on success they are passed on.
  if (OpenAndCheck(s.path, {io.in, io.out, said, io.fs}, &s.opened, options) != kExitOk) {
    s.skipped = Reason(said.str());
    s.status = kExitUnreadable;
    return;
  }
  io.err << said.str();  // the journal's note, the room past the slots
  const Header& h = s.opened.header();
  // Salvage is handed the header's record size, so --salvage cannot help a file where that is
  // broken.
  if (s.opened.report.length < tolvex::kHeaderSize ||
      (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange)) {
    s.skipped = "its header's record size is broken";
    s.status = kExitFault;
    return;
  }
  if (!s.opened.sound()) {
    // Set even when salvage goes ahead, so a damaged file still shows in the exit status.
    s.status = kExitFault;
    if (!o.salvage) {
      s.skipped = "damaged ('tolvex check " + s.path + "' lists its faults); --salvage takes " +
                  "what can still be read";
      return;
    }
    s.salvage = true;
  }
  std::string why;
  if (!FindLayout(s, o, io, &why)) {
    s.skipped = why;
    s.status = kExitFault;
    return;
  }
  // Columns are read at fixed offsets in each record, so a layout of 120 bytes cannot serve
  // records of 128.
  if (s.layout.size != h.SizeReg) {
    s.skipped = "holds records of " + std::to_string(h.SizeReg) + " bytes; layout " +
                s.layout.name + " has " + std::to_string(s.layout.size);
    s.status = kExitFault;
  }
}

}  // namespace

std::string HeaderFor(const std::string& dir, const std::string& file) {
  const std::string want = Lower(std::filesystem::path(file).stem().string() + ".h");
  std::error_code ec;
  // A directory that cannot be opened gives an empty range, hence "". Of names differing only in
  // case the first one listed wins, and the listing order is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (Lower(entry.path().filename().string()) == want && entry.is_regular_file(ec)) {
      return entry.path().string();
    }
  }
  return "";
}

std::vector<ConvertSource> PlanSources(const std::vector<std::string>& files,
                                       const SourceOptions& o, Io io) {
  std::vector<ConvertSource> sources(files.size());
  std::set<std::string> taken;  // table names, lower case: SQL compares them so
  for (size_t i = 0; i < files.size(); ++i) {
    ConvertSource& s = sources[i];
    s.path = files[i];
    Plan(s, o, io);
    if (!s.skipped.empty()) {
      s.opened.file.reset();
      continue;
    }
    std::string stem = std::filesystem::path(s.path).stem().string();
    if (stem.empty()) stem = "records";
    const std::string base = MakeSqlNames(stem, s.layout, o.dialect, o.keep_case, {}).table;
    s.table = base;
    // The number goes on base, not on the last try: three files that give items become items,
    // items_2 and items_3.
    for (int n = 2; taken.count(Lower(s.table)) != 0; ++n) s.table = base + "_" + std::to_string(n);
    taken.insert(Lower(s.table));
    if (s.table != base) io.err << "tolvex: " << s.path << " goes into table " << s.table << "\n";
  }
  return sources;
}

}  // namespace tolvex_cli
