// Decimal commas, both ways.
#include "csv_numbers.h"

#include <cctype>

#include "csv_columns.h"

namespace tolvex_cli {
namespace {

// Reads number cells that may have a decimal comma, and puts commas for points in output.
// FromDecimalComma converts a single cell without regard to others. DecimalSense::Read decides
// whether that conversion applies and carries its verdict from cell to cell, so cells must come in
// input order. Once form_ has left kOpen it does not change again, and the deciding line is kept
// for later fault messages.
bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// 1.234 or 12.345.678: a point that may only mark groups of three digits.
bool GroupedWhole(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  const size_t first = s.find('.');
  if (first == 0 || first == std::string_view::npos || first > 3) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Points must stand at first and every fourth place after it: in 12.345.678 at 2 and 6, and
    // the length 10 less 2 divides by 4. 0.5 fails the last test, since 3 less 1 is 2.
    const bool point = i >= first && (i - first) % 4 == 0;
    if (point ? s[i] != '.' : !Digit(s[i])) return false;
  }
  return (s.size() - first) % 4 == 0;
}

}  // namespace

bool FromDecimalComma(std::string_view cell, std::string* out) {
  std::string_view s = Trim(cell);
  out->clear();
  if (s == "NaN" || s == "Infinity" || s == "-Infinity") {
    *out = s;
    return true;
  }
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out->push_back(s[i++]);
  // The whole part: digits, with points between groups of three.
  const size_t whole_start = i;
  // group counts the digits since the last point, digits those on both sides of the comma.
  // 1.234,56 leaves 1234.56 in out.
  size_t group = 0, digits = 0;
  bool grouped = false;
  for (; i < s.size() && (Digit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      // The first group may have one to three digits, later ones exactly three, so 1234.567 is
      // refused.
      if (group == 0 || (grouped && group != 3) || (!grouped && group > 3)) return false;
      grouped = true;
      group = 0;
      continue;
    }
    out->push_back(s[i]);
    ++group;
    ++digits;
  }
  if (grouped && group != 3) return false;
  if (i < s.size() && s[i] == ',') {
    out->push_back('.');
    for (++i; i < s.size() && Digit(s[i]); ++i, ++digits) out->push_back(s[i]);
  }
  // A fraction alone is enough: ,5 becomes .5, while a lone comma has no digit and fails.
  if (digits == 0 || i == whole_start) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out->append(s.substr(i));  // the exponent, checked as any number is
    return true;
  }
  return i == s.size();
}

void ToDecimalComma(std::string& number, size_t from) {
  for (size_t i = from; i < number.size(); ++i) {
    if (number[i] == '.') number[i] = ',';
  }
}

bool DecimalSense::Read(const Column& c, std::string_view cell, int64_t line, std::string* text,
                        std::string* error) {
  *text = cell;
  // Points as given, or no number: nothing to read differently.
  if (AsGiven(c)) return true;
  const std::string_view v = Trim(cell);
  const bool comma = v.find(',') != std::string_view::npos;
  const bool point = v.find('.') != std::string_view::npos;
  // A number with neither mark reads the same in both forms and decides nothing.
  if (!comma && !point) return true;
  std::string converted;
  const bool reads_comma = FromDecimalComma(v, &converted);
  // A cell chose this form, since AsGiven returned above for an input fixed to points; decided_at_
  // therefore names a line.
  if (form_ == Form::kPoint) {
    if (comma && reads_comma) {
      *error = c.name + " " + std::string(v) + " has a decimal comma, but line " +
               std::to_string(decided_at_) +
               " has a decimal point; --decimal-comma reads every number with a comma";
      return false;
    }
    return true;
  }
  if (form_ == Form::kComma) {
    if (!reads_comma) {
      *error = c.name + " \"" + std::string(v) +
               "\" is not a number with a decimal comma (as 1.234,56)" +
               (fixed_ ? "" : ", as line " + std::to_string(decided_at_) + " has");
      return false;
    }
    *text = converted;
    return true;
  }
  // Open: the cell may decide.
  if (comma) {
    if (!reads_comma) return true;  // refused as any malformed number is
    form_ = Form::kComma;
    decided_at_ = line;
    if (both_line_ != 0) {
      *error = c.name + " " + std::string(v) + " has a decimal comma, but line " +
               std::to_string(both_line_) + " read " + both_cell_ +
               " with a decimal point; --decimal-comma reads every number with a comma";
      return false;
    }
    *text = converted;
    return true;
  }
  if (GroupedWhole(v)) {
    if (both_line_ == 0) {
      both_line_ = line;
      both_cell_ = v;
    }
    return true;
  }
  // Cells that read both ways before this one were passed with a point, so this choice agrees with
  // them.
  form_ = Form::kPoint;
  decided_at_ = line;
  return true;
}

}  // namespace tolvex_cli
