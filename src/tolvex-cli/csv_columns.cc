// The header row, the field-to-column map, the delimiter and the cells of
// a CSV input (see csv_columns.h).
#include "csv_columns.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

#include "csv.h"
#include "values.h"

namespace tolvex_cli {
namespace {

// Folds case one byte at a time, so bytes beyond ASCII fold only as far as the C locale says.
std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for a negative int, which a char above 127 can become, hence the cast to
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsNumber(const Column& c) { return c.kind != Kind::kText && c.kind != Kind::kBytes; }

// What a header cell names: a column index, kStateField, kPassedOver for
// _slot, kUnknown for nothing the layout knows, kAmbiguous for several
// columns whose names differ only in case, none written so.
constexpr int kUnknown = -3;
constexpr int kAmbiguous = -4;
std::vector<std::string> ColumnNames(const Layout& l) {
  std::vector<std::string> names;
  for (const Column& c : l.columns) names.push_back(c.name);
  return names;
}
int Named(const Layout& l, std::string_view cell) {
  const std::string name = Lower(Trim(cell));
  if (name == "_state") return kStateField;
  if (name == "_slot") return kPassedOver;
  const int c = MatchName(ColumnNames(l), Trim(cell));
  return c >= 0 ? c : c == kSeveralNames ? kAmbiguous : kUnknown;
}

// Whether `cell` is a value of column c, as it would be loaded.
bool Fits(const Column& c, std::string_view cell, bool empty_as_zero) {
  // Runs the cell through CellText and EncodeValue and throws the bytes away; the reason for a
  // refusal is dropped too, since only yes or no matters here.
  std::string text, error;
  if (!CellText(c, cell, empty_as_zero, &text, &error)) return false;
  // The scratch record reaches to the end of column c, so there is room for its value at c.offset.
  std::vector<uint8_t> rec(static_cast<size_t>(c.offset + c.size));
  return EncodeValue(c, text, rec.data(), &error);
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseRowState(std::string_view cell, RowState* state) {
  const std::string_view s = Trim(cell);
  if (s == "live") {
    *state = RowState::kLive;
  } else if (s == "deleted") {
    *state = RowState::kDeleted;
  } else if (s == "unnamed") {
    *state = RowState::kUnnamed;
  } else {
    return false;
  }
  return true;
}

bool LooksLikeHeader(const Layout& l, const std::vector<std::string>& fields, bool empty_as_zero) {
  bool text_where_a_value_goes = false;
  for (size_t f = 0; f < fields.size(); ++f) {
    // The name test comes before the fit test within a field, but a fitting number in an earlier
    // field has already settled the row as a record.
    if (Named(l, fields[f]) != kUnknown) return true;
    // Any text fits a text column, and a field past the last column has nothing to be tested
    // against, so neither says anything about the row.
    if (f >= l.columns.size() || l.columns[f].kind == Kind::kText) continue;
    // A number (or bytes) where one goes: the row is a record.
    if (Fits(l.columns[f], fields[f], empty_as_zero)) return false;
    // With a text and an integer column, neither named in the row, "foo,bar" is a header, "foo,7"
    // a record, and "foo," a record too because an empty field is no evidence.
    if (!Trim(fields[f]).empty()) text_where_a_value_goes = true;
  }
  return text_where_a_value_goes;
}

std::vector<int> MapHeader(const Layout& l, const std::vector<std::string>& fields,
                           bool ignore_extra, std::vector<std::string>* faults) {
  std::vector<int> map;
  std::vector<int> times(l.columns.size(), 0);
  for (const std::string& f : fields) {
    int to = Named(l, f);
    if (to == kAmbiguous) {
      faults->push_back("the header row names \"" + std::string(Trim(f)) + "\", which could be " +
                        NamesLike(ColumnNames(l), Trim(f)) +
                        " (names differing only in case); write it as the layout does");
      to = kPassedOver;
    } else if (to == kUnknown) {
      if (!ignore_extra) {
        faults->push_back("the header row names \"" + std::string(Trim(f)) +
                          "\", which is no column of the layout (--ignore-extra passes over it)");
      }
      to = kPassedOver;
    }
    if (to >= 0) ++times[static_cast<size_t>(to)];
    map.push_back(to);
  }
  if (std::count(map.begin(), map.end(), kStateField) > 1) {
    faults->push_back("the header row names _state twice");
  }
  for (size_t c = 0; c < l.columns.size(); ++c) {
    if (times[c] == 0) faults->push_back("the header row has no column " + l.columns[c].name);
    if (times[c] > 1) faults->push_back("the header row names " + l.columns[c].name + " twice");
  }
  return map;
}

char RecogniseDelimiter(const Layout& l, std::string_view first_line, bool header,
                        bool empty_as_zero) {
  // The first line split at `d`: a header row, or a row of the layout's
  // width, says d separates the fields.
  // The line split at d: whether it has the layout's number of fields, and
  // whether it is a header row.
  auto split = [&](char d, bool* width, bool* names) {
    *width = *names = false;
    std::istringstream line{std::string(first_line)};
    CsvReader reader(line, d);
    std::vector<std::string> fields;
    int64_t at = 0;
    std::string error;
    if (reader.Next(&fields, &at, &error) != CsvReader::Result::kRecord) return;
    *width = fields.size() == l.columns.size();
    *names = header || LooksLikeHeader(l, fields, empty_as_zero);
  };
  bool width = false, names = false;
  // A tab is never in a spreadsheet's number and seldom in its text.
  if (first_line.find('\t') != std::string_view::npos) {
    split('\t', &width, &names);
    if (width || names) return '\t';
  }
  if (first_line.find(';') == std::string_view::npos) return ',';
  bool comma_width = false, comma_names = false;
  split(',', &comma_width, &comma_names);
  split(';', &width, &names);
  // A header row has no comma; a ';' row may (decimal commas), when commas
  // do not split it as well.
  if (first_line.find(',') == std::string_view::npos && names) return ';';
  return width && !comma_width ? ';' : ',';
}

bool CellText(const Column& c, std::string_view cell, bool empty_as_zero, std::string* text,
              std::string* error) {
  if (!IsNumber(c)) {
    // Empty where bytes go is zeros, as for a number, when asked.
    const bool zeros = c.kind == Kind::kBytes && empty_as_zero && Trim(cell).empty();
    *text = zeros ? std::string(2 * static_cast<size_t>(c.size), '0') : std::string(cell);
    return true;
  }
  std::string_view v = Trim(cell);
  if (v.empty()) {
    if (!empty_as_zero) {
      *error = c.name + " is empty where a number goes (--empty-as-zero stores 0)";
      return false;
    }
    *text = "0";
    return true;
  }
  // A spreadsheet may write a whole number as 1.0: the fraction of zeros
  // goes, anything else in it stays and is refused as before.
  if (c.kind == Kind::kInt || c.kind == Kind::kUInt) {
    const size_t dot = v.find('.');
    if (dot != std::string_view::npos && dot > 0 &&
        std::isdigit(static_cast<unsigned char>(v[dot - 1])) &&
        v.find_first_not_of('0', dot + 1) == std::string_view::npos) {
      v = v.substr(0, dot);
    }
  }
  *text = v;
  return true;
}

}  // namespace tolvex_cli
