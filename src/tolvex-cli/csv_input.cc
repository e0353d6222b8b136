// Reading a CSV input's rows into records.
#include "csv_input.h"

#include <algorithm>

#include "csv.h"
#include "csv_numbers.h"
#include "values.h"

namespace tolvex_cli {
namespace {

// Why a row has not the fields it should, with what its line suggests: a
// ';' or tab export read with another delimiter.
std::string WidthFault(const CsvInputArgs& o, const std::vector<std::string>& fields, size_t want,
                       bool header) {
  std::string hint;
  // The hint needs all three: no delimiter given, a row left in one piece, and more than one field
  // wanted.
  if (o.delimiter == 0 && fields.size() == 1 && want > 1) {
    if (fields[0].find('\t') != std::string::npos) {
      hint = " (--delimiter tab if tabs separate them)";
    } else if (fields[0].find(';') != std::string::npos) {
      hint = " (--delimiter ';' if ';' separates them)";
    }
  }
  return std::to_string(fields.size()) + " fields where " +
         (header ? "the header row has " : "the layout has ") + std::to_string(want) + hint;
}

}  // namespace

void ReadCsvRows(const CsvInputArgs& o, std::istream& in, const Layout& l, RowSink& sink) {
  CsvReader reader(in);
  char delimiter = o.delimiter;
  // Under --no-header nothing is recognised and the delimiter falls to ',', so a tab or ';' input
  // then needs --delimiter.
  if (delimiter == 0 && o.header != CsvHeader::kAbsent) {
    delimiter =
        RecogniseDelimiter(l, reader.FirstLine(), o.header == CsvHeader::kPresent, o.empty_as_zero);
  } else if (delimiter == 0) {
    delimiter = ',';
  }
  reader.set_delimiter(delimiter);
  // Lives as long as the loop, because a cell of one row can decide how the numbers of later rows
  // are read.
  DecimalSense decimals(o.decimal_comma, delimiter == ';');
  std::vector<std::string> fields;
  int64_t line = 0;
  std::vector<int> map;  // field -> column, kStateField or kPassedOver
  // Until a header row replaces it, field i goes to column i.
  for (size_t c = 0; c < l.columns.size(); ++c) map.push_back(static_cast<int>(c));
  std::vector<uint8_t> rec(static_cast<size_t>(l.size));
  std::string text, number, error;
  bool first = true;
  bool header = false;
  // The step clears first after a continue too, so a first row that is an error uses up the chance
  // of being a header row.
  for (CsvReader::Result r; (r = reader.Next(&fields, &line, &error)) != CsvReader::Result::kEnd;
       first = false) {
    if (r == CsvReader::Result::kError) {
      sink.Fault(line, error);
      continue;
    }
    if (first && (o.header == CsvHeader::kPresent ||
                  (o.header == CsvHeader::kGuess && LooksLikeHeader(l, fields, o.empty_as_zero)))) {
      std::vector<std::string> faults;
      map = MapHeader(l, fields, o.ignore_extra, &faults);
      // The sink hears each header fault before the fatal one, so a user can mend them together.
      for (const std::string& f : faults) sink.Fault(line, f);
      if (!faults.empty()) return sink.Fatal(line, "the header row does not fit the layout");
      header = true;
      continue;
    }
    // Without a header row, fields past the layout's columns are extra.
    if (!header && o.ignore_extra && fields.size() > map.size()) fields.resize(map.size());
    if (fields.size() != map.size()) {
      sink.Fault(line, WidthFault(o, fields, map.size(), header));
      continue;
    }
    // rec is shared by the rows; without the zeroing, bytes that a row does not write would keep
    // the previous record's values.
    std::fill(rec.begin(), rec.end(), 0);
    bool ok = true;
    RowState state = RowState::kLive;
    for (size_t f = 0; f < fields.size() && ok; ++f) {
      if (map[f] == kStateField) {
        ok = ParseRowState(fields[f], &state);
        if (!ok) error = "_state \"" + fields[f] + "\" is none of live, deleted, unnamed";
        continue;
      }
      // The state mark was handled above, so a negative entry here is a field passed over; it must
      // be skipped before the cast makes it an index.
      if (map[f] < 0) continue;
      const Column& c = l.columns[static_cast<size_t>(map[f])];
      std::string_view cell = fields[f];
      // cell views either fields[f] or number, and both outlive its use. When Read fails, ok keeps
      // the cell from being encoded.
      if (!decimals.AsGiven(c)) {
        ok = decimals.Read(c, cell, line, &number, &error);
        cell = number;
      }
      ok = ok && CellText(c, cell, o.empty_as_zero, &text, &error) &&
           EncodeValue(c, text, rec.data(), &error);
      // This matches the wording of the error text, so a change to that wording would silently
      // drop the hint.
      if (!ok && !o.encoding_given && error.find(" is not UTF-8: ") != std::string::npos) {
        error += " (--encoding cp1252, latin1 or cp850 reads a file saved in that code page)";
      }
    }
    if (!ok) {
      sink.Fault(line, error);
      continue;
    }
    sink.Keep(rec, state);
  }
  // A read failure also ends the loop, and rows kept before it have already reached the sink.
  if (reader.failed()) sink.Fatal(line, "the input could not be read");
}

}  // namespace tolvex_cli
