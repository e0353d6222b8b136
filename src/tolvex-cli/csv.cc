// RFC 4180 CSV writing and reading.
#include "csv.h"

namespace tolvex_cli {

// Quotes fields for output, and reads records back byte by byte through Get and Peek, over a block
// that Fill renews. Next passes over a byte order mark and empty lines, then builds one field
// after another. After a fault it reads on to the end of the line or of the input, so that the
// next call starts afresh.
std::string CsvField(std::string_view text, char delimiter) {
  // The closing zero ends the set for find_first_of and is not itself searched for.
  const char special[] = {delimiter, '"', '\r', '\n', '\0'};
  if (text.find_first_of(special) == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += CsvField(fields[i]);
  }
  out += '\n';
  return out;
}

bool CsvReader::Fill() {
  if (!in_.good()) return false;
  in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  pos_ = 0;
  len_ = static_cast<size_t>(in_.gcount());
  return len_ > 0;
}

std::string_view CsvReader::FirstLine() {
  // pos_ does not move past the line, so Next still reads it as a record.
  if (pos_ == len_ && !Fill()) return {};
  std::string_view rest(buf_.data() + pos_, len_ - pos_);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  return rest.substr(0, rest.find('\n'));
}

void CsvReader::SkipLine() {
  for (int c = Get(); c != -1 && c != '\n'; c = Get()) {
  }
}

CsvReader::Result CsvReader::Next(std::vector<std::string>* fields, int64_t* line,
                                  std::string* error) {
  // A byte order mark, as some spreadsheets write, is no part of the data.
  if (line_ == 1 && !bom_checked_) {
    bom_checked_ = true;
    if (Peek() == 0xEF) {
      Get();
      if (Get() != 0xBB || Get() != 0xBF) {
        *line = 1;
        *error = "the input starts with a broken byte order mark";
        SkipLine();
        return Result::kError;
      }
    }
  }
  // Empty lines carry no record.
  for (;;) {
    const int c = Peek();
    if (c == '\n') {
      Get();
    } else if (c == '\r') {
      Get();
      if (Peek() == '\n') Get();
    } else {
      break;
    }
  }
  if (Peek() == -1) return Result::kEnd;

  *line = line_;
  fields->assign(1, std::string());
  for (;;) {
    // Taken anew each round, as emplace_back may move the strings.
    std::string& field = fields->back();
    int c = Get();
    if (c == '"' && field.empty()) {
      // A quoted field runs to the next lone quote, across line ends.
      for (;;) {
        c = Get();
        if (c == -1) {
          *error = "a quoted field is not closed before the end of the input";
          return Result::kError;
        }
        if (c == '"') {
          // A doubled quote stands for one: "a""b" gives a"b. A quote followed by anything else
          // closes the field.
          if (Peek() != '"') break;
          Get();
        }
        field += static_cast<char>(c);
      }
      c = Get();
      if (c == '\r' && Peek() == '\n') c = Get();
      if (c != delimiter_ && c != '\n' && c != -1) {
        *error = std::string("a quoted field is followed by text before the next ") +
                 (delimiter_ == ',' ? "comma" : "delimiter");
        if (c != '\n') SkipLine();
        return Result::kError;
      }
    } else {
      while (c != delimiter_ && c != '\n' && c != -1) {
        // In an unquoted field a CR is dropped only right before a line feed; elsewhere it stays
        // in the text.
        if (c == '\r' && Peek() == '\n') {
          c = Get();
          break;
        }
        if (c == '"') {
          *error = "a quote inside an unquoted field";
          SkipLine();
          return Result::kError;
        }
        field += static_cast<char>(c);
        c = Get();
      }
    }
    // A delimiter promises another field, so "a," before a line end gives two fields, the second
    // empty.
    if (c != delimiter_) return Result::kRecord;
    fields->emplace_back();
  }
}

}  // namespace tolvex_cli
