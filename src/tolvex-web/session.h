// What the rescue page holds of one data file, and every question it asks of
// it: the header and the check's verdict, the layout (the old program's
// header file, else the console program's own, else a guess), the records in
// any of three views (live in order; with the deleted ones; salvaged), the
// dump in every format of the tool, and edits made through the engine.
//
// Everything lives in the engine's memory file system: the page has no disk,
// and the file the user dropped is read as the tool reads a file on disk,
// through the journal beside it when they dropped that too. Answers are JSON
// texts, for the page's worker to hand on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "formats.h"
#include "inspect/check.h"
#include "inspect/journal_view.h"
#include "io/memory_file_system.h"
#include "layout.h"
#include "records.h"

namespace tolvex_web {

// Work done of the total, for a progress bar; `stage` names the work.
using Progress = std::function<void(const char* stage, int64_t done, int64_t total)>;

class Session {
 public:
  explicit Session(Progress progress = {}) : progress_(std::move(progress)) {}

  // Drops every file given before, for the next file.
  void Forget();
  // The bytes of a file the user gave, to be filled by the caller (null
  // when there is no memory for them, or none are asked for).
  uint8_t* FileBuffer(const std::string& name, size_t size);

  // Reads the data file `name` (with `NAME-journal` when it was given) and
  // chooses its layout: `header_text` when not empty (the old program's C
  // header), else the console program's record for its files, else a guess.
  // The answer: {"ok", "header", "check", "journal", "layout", "view", ...}.
  std::string Open(const std::string& name, const std::string& header_text);
  // Reads the records with another declaration; the view stays.
  std::string SetLayout(const std::string& declaration);
  // Shows the deleted records too, and/or every record salvage can read
  // (a damaged file has only salvage), as the tool's --deleted and --salvage.
  std::string SetView(bool deleted, bool salvage);
  // Records [first, first + count) of the view: state, slot, position and
  // each column's text as the dump writes it.
  std::string Rows(int64_t first, int64_t count);
  // The whole dump in `format` (as 'tolvex dump --format' names them), for
  // the view's records; false with the reason in *out. `csv_options` are
  // the tool's CSV options as its command line gives them ("--delimiter",
  // ";", "--crlf", ...), read by the tool's own option group.
  bool Dump(const std::string& format, const std::string& dialect, std::string* out,
            const std::vector<std::string>& csv_options = {});
  // CREATE TABLE for the layout, as 'tolvex schema' writes it.
  std::string Schema(const std::string& dialect);
  // One change through the engine, in a transaction: "set" writes `text`
  // into column `column` of the record at `position`; "insert" puts a record
  // of zeros at `position` (after the last with position = records);
  // "delete" removes it. A refused change leaves the file as it was.
  std::string Edit(const std::string& op, int64_t position, int column, const std::string& text);
  // The data file's bytes as they are now (after any edits).
  const std::vector<uint8_t>& DataBytes() { return fs_.bytes(name_); }

 private:
  // Opens and checks the file (again, after an edit).
  bool Reopen(std::string* error);
  bool CollectMarks(std::string* error);
  std::string State() const;
  tolvex_cli::DumpRequest Request(tolvex_cli::Format format, tolvex_cli::Dialect dialect) const;
  void Report(const char* stage, int64_t done, int64_t total) {
    if (progress_) progress_(stage, done, total);
  }

  Progress progress_;
  tolvex::MemoryFileSystem fs_;
  std::string name_;
  // The file read-only (through the journal when it changes it) and its check.
  tolvex_cli::Opened opened_;
  tolvex::JournalVerdict journal_;
  bool journal_given_ = false;
  int32_t size_reg_ = 0;  // the records' size as read (the layout's when the header's is broken)
  std::string declaration_;
  std::string layout_source_;  // "header", "dummy", "guess", "edited"
  std::string layout_error_;
  tolvex_cli::Layout layout_;
  bool have_layout_ = false;
  bool deleted_ = false;
  bool salvage_ = false;
  std::vector<tolvex_cli::Mark> marks_;
  tolvex_cli::SalvageResult salvaged_;
  std::string salvage_notes_;
};

}  // namespace tolvex_web
