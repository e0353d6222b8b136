// CSV as RFC 4180 writes it: fields separated by commas, a field quoted when
// it holds a comma, a quote, CR or LF, and a quote inside doubled.
//
// The reader takes another delimiter too (';' as spreadsheets of many
// locales write, a tab), CRLF or LF line ends and quoted fields spanning lines,
// and skips empty lines and a leading UTF-8 byte order mark. Every record
// carries the line it starts on, and a malformed record is reported with that
// line and skipped, so one pass can list every fault of an input.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex_cli {

// One field, quoted when it must be: when it holds the delimiter, a quote,
// CR or LF.
std::string CsvField(std::string_view text, char delimiter = ',');
// The fields joined by commas, ending with a line feed.
std::string CsvRow(const std::vector<std::string>& fields);

class CsvReader {
 public:
  explicit CsvReader(std::istream& in, char delimiter = ',') : in_(in), delimiter_(delimiter) {}
  // True when the input failed to read (not merely ended).
  bool failed() const { return in_.bad(); }
  // The bytes of the first line (without a byte order mark, up to its line
  // feed or the first 64 KiB), before any record is taken; nothing is read
  // past them.
  std::string_view FirstLine();
  // Which byte separates fields from the next record on.
  void set_delimiter(char delimiter) { delimiter_ = delimiter; }

  enum class Result { kRecord, kError, kEnd };
  // The next record into `fields`, or a description of what is wrong with it
  // into `error`; `line` is where the record starts.
  Result Next(std::vector<std::string>* fields, int64_t* line, std::string* error);

 private:
  // The next byte, or -1 at the end; counts line feeds. The input is read
  // a block at a time: a byte costs no stream call.
  int Get() {
    if (pos_ == len_ && !Fill()) return -1;
    const int c = static_cast<unsigned char>(buf_[pos_++]);
    if (c == '\n') ++line_;
    return c;
  }
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  bool Fill();
  // Drops the rest of the physical line, after a fault.
  void SkipLine();

  std::istream& in_;
  char delimiter_;
  std::string buf_ = std::string(1 << 16, '\0');
  size_t pos_ = 0;
  size_t len_ = 0;
  int64_t line_ = 1;
  bool bom_checked_ = false;
};

}  // namespace tolvex_cli
