/*
 * Runs the command-line tool's own functions inside the Python process and turns their results
 * into lists and tuples. The info and check reports go through Run, which captures the printed
 * text for Lines to split; deleted and salvaged records come from OpenChecked and a callback that
 * passes them to Marked. Failures on both routes leave as EngineFailure. The streams are local to
 * each call, so calls share no state.
 */
#include "reports.h"

#include <sstream>

#include "commands.h"
#include "errors.h"
#include "format/format.h"
#include "layouts.h"
#include "record_values.h"
#include "records.h"
#include "tool.h"

namespace tolvex_python {
namespace {

using tolvex_cli::Io;

// What 'tolvex COMMAND PATH' writes on standard output, or, when it could
// not read the file at all, DamagedError with what it said.
std::string Run(const char* command, const std::string& path) {
  // The "--" ends the options, so a path such as "-x.dat" is still taken as a path.
  const char* argv[] = {"tolvex", command, "--", path.c_str()};
  std::istringstream in;
  std::ostringstream out, err;
  int status;
  {
    py::gil_scoped_release nogil;
    status = tolvex_cli::Run(4, argv, {in, out, err});
  }
  // Only this status raises. Any other, zero or not, lets the captured output through, so check's
  // findings come back as ordinary text.
  if (status == tolvex_cli::kExitUnreadable) {
    std::string why = err.str().empty() ? out.str() : err.str();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw EngineFailure(kTolvexIncompatible, why, false);
  }
  return out.str();
}

// getline drops each newline and gives nothing after a final one: "a\n\nb\n" becomes "a", "" and
// "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

py::tuple Marked(const tolvex_cli::Mark& m, const tolvex_cli::Layout& layout, const uint8_t* rec) {
  return py::make_tuple(tolvex_cli::StateName(m.state), m.slot, DecodeRecord(layout, rec));
}

// Opens and checks `path` as the tool's dump does; DamagedError when no
// record can be read out of it.
tolvex_cli::Opened OpenChecked(const std::string& path, bool any_bytes, std::ostream& notes) {
  tolvex_cli::Opened f;
  tolvex_cli::OpenOptions options;
  options.any_bytes = any_bytes;
  std::istringstream in;
  std::ostringstream out;
  if (tolvex_cli::OpenAndCheck(path, {in, out, notes}, &f, options) != tolvex_cli::kExitOk) {
    throw EngineFailure(kTolvexIncompatible, path + ": cannot be read as a data file", false);
  }
  if (f.report.length < tolvex::kHeaderSize) {
    throw EngineFailure(kTolvexIncompatible, path + ": shorter than a header; it holds no records",
                        false);
  }
  return f;
}

}  // namespace

py::list InfoLines(const std::string& path) {
  py::list out;
  for (const std::string& line : Lines(Run("info", path))) {
    // Splits at the first colon only, so "Name:  a:b" gives ("Name", "a:b"). A line without a
    // colon is left out; a label followed by nothing but spaces gets an empty string.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    out.append(py::make_tuple(line.substr(0, colon),
                              value == std::string::npos ? "" : line.substr(value)));
  }
  return out;
}

py::list CheckFindings(const std::string& path) {
  std::vector<std::string> lines = Lines(Run("check", path));
  if (!lines.empty()) lines.pop_back();  // the verdict on the whole file
  py::list out;
  for (const std::string& line : lines) {
    if (line.rfind("note: ", 0) != 0) out.append(line);  // a note is no fault
  }
  return out;
}

py::list DeletedRecords(const std::string& path, const tolvex_cli::Layout& layout) {
  std::ostringstream notes;
  tolvex_cli::Opened f = OpenChecked(path, false, notes);
  if (!f.sound()) {
    throw EngineFailure(kTolvexIncompatible,
                        path + ": damaged; tolvex.salvage() reads what is left", false);
  }
  py::list out;
  std::string error;
  const bool ok = tolvex_cli::ReadSound(
      *f.file, f.header(), true,
      [&](const tolvex_cli::Mark& m, const uint8_t* rec) {
        if (m.state == tolvex_cli::State::kDeleted) out.append(Marked(m, layout, rec));
        return true;
      },
      &error);
  if (!ok) throw EngineFailure(kTolvexIoError, path + ": " + error, false);
  return out;
}

py::tuple SalvageRecords(const std::string& path, const std::optional<std::string>& layout_arg,
                         const tolvex_cli::LayoutOptions& options, bool deleted) {
  std::ostringstream notes;
  tolvex_cli::Opened f = OpenChecked(path, true, notes);
  const Header& h = f.header();
  // When the header's record size is out of range, LayoutForFile gets null in place of the header,
  // and the salvage below goes by the chosen layout's size.
  const bool size_ok = (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) == 0;
  const tolvex_cli::Layout layout =
      LayoutForFile(path, layout_arg, options, size_ok ? &h : nullptr);
  py::list records;
  const tolvex_cli::SalvageResult r = tolvex_cli::Salvage(
      *f.file, h, layout.size, deleted,
      [&](const tolvex_cli::Mark& m, const uint8_t* rec) {
        records.append(Marked(m, layout, rec));
        return true;
      },
      notes);
  if (r.read_failed) throw EngineFailure(kTolvexIoError, path + ": read failed", false);
  py::list lines;
  // OpenChecked wrote to notes before Salvage did, so the opening's remarks come first.
  for (const std::string& line : Lines(notes.str())) lines.append(line);
  py::list names;
  for (const tolvex_cli::Column& c : layout.columns) names.append(c.name);
  return py::make_tuple(layout.name, names, records, lines);
}

}  // namespace tolvex_python
