// The CSV writer.
#include "csv_writer.h"

#include "cp850.h"
#include "csv.h"
#include "csv_numbers.h"
#include "values.h"

namespace tolvex_cli {
namespace {

// Writes a dump's records as CSV into the sink's buffer. Begin has to come first, with the
// optional byte order mark and the header row; Record then appends a row at a time, its cells
// filled by Value and Text. A character that the output encoding lacks sets failure_, and Record
// cuts the unfinished row off again, so the buffer ends at a whole row. The request and the buffer
// are held by reference and must outlive the writer.
class CsvWriter : public Writer {
 public:
  CsvWriter(const DumpRequest& s, Sink& sink)
      : request_(s), out_(sink.buf()), delimiter_(s.csv.Delimiter()) {}
  void Begin() override {
    if (request_.csv.bom) out_ += "\xEF\xBB\xBF";
    std::vector<std::string> names;
    // These names must stand in the order in which AppendRow puts the marks into each row.
    if (request_.marks) names = {"_state", "_slot"};
    for (const Column& c : request_.layout.columns) names.push_back(c.name);
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out_ += delimiter_;
      out_ += CsvField(names[i], delimiter_);
    }
    EndLine();
  }
  void Record(const Mark& m, const uint8_t* rec) override {
    const size_t start = out_.size();
    AppendRow(out_, request_, m, rec, delimiter_, "",
              [&](std::string& out, const Column& c, const uint8_t* r) {
                // After a failure the remaining cells are skipped, which keeps the message about
                // the first one from being overwritten.
                if (failure_.empty()) Value(out, m, c, r);
              });
    if (!failure_.empty()) {
      out_.resize(start);
      return;
    }
    EndLine();
  }

 private:
  void EndLine() { out_ += request_.csv.crlf ? "\r\n" : "\n"; }

  // The text of a text column in the output's encoding; false when it has
  // a character the encoding lacks, said in failure_.
  bool Text(const Mark& m, const Column& c, const uint8_t* rec, std::string* text) {
    const cp850::Encoding e = request_.csv.encoding;
    text->clear();
    if (e == cp850::Encoding::kUtf8) {
      AppendText(*text, rec + c.offset, c.size);
      return true;
    }
    // A text ends at its first NUL or, having none, at the column's width.
    for (int32_t i = 0; i < c.size && rec[c.offset + i] != 0; ++i) {
      const uint8_t b = rec[c.offset + i];
      unsigned char out = b;
      // Records hold code page 850, so for that encoding the byte passes unchanged. Others go by
      // way of Unicode: é is 0x82 in the record, U+00E9, and 0xE9 in Windows-1252.
      if (e != cp850::Encoding::kCp850 && !cp850::EncodeCodePoint(e, cp850::ToUnicode(b), &out)) {
        // A record without a logical position, marked by a negative one, is named by its state
        // instead.
        failure_ = (m.position >= 0 ? "position " + std::to_string(m.position) + " (slot "
                                    : std::string(StateName(m.state)) + " record (slot ") +
                   std::to_string(m.slot) + "): " + c.name + " has " +
                   cp850::DescribeCodePoint(cp850::ToUnicode(b)) + ", which " +
                   cp850::EncodingName(e) + " lacks";
        return false;
      }
      text->push_back(static_cast<char>(out));
    }
    return true;
  }

  void Value(std::string& out, const Mark& m, const Column& c, const uint8_t* rec) {
    if (c.kind == Kind::kText) {
      std::string text;
      if (!Text(m, c, rec, &text)) return;
      out += text.empty() ? "\"\"" : CsvField(text, delimiter_);
    } else if (c.kind == Kind::kBytes) {
      // With \x before the digits, PostgreSQL's COPY reads the column as bytea.
      out += "\\x";
      AppendHex(out, rec + c.offset, c.size);
    } else {
      const size_t start = out.size();
      AppendNumber(out, c, rec);
      if (request_.csv.decimal_comma && c.kind == Kind::kFloat) {
        ToDecimalComma(out, start);
        // A decimal comma is a delimiter of a ',' file: quoted there.
        if (delimiter_ == ',' && out.find(',', start) != std::string::npos) {
          // Whether quotes are needed shows only after the number is written, so the opening one
          // is inserted before it: 0.5 becomes 0,5 and then "0,5".
          out.insert(start, 1, '"');
          out += '"';
        }
      }
    }
  }

  const DumpRequest& request_;
  std::string& out_;
  const char delimiter_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const DumpRequest& request, Sink& sink) {
  return std::make_unique<CsvWriter>(request, sink);
}

}  // namespace tolvex_cli
