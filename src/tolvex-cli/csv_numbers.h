// Numbers as spreadsheets of decimal-comma locales write them: 0,5 and
// 1.234,56 (a point between groups of three digits, a comma before the
// fraction), read as 0.5 and 1234.56.
//
// With --decimal-comma every number cell is read so. Without it, in a ';'
// file (where a comma cannot separate fields) the cells say it: a number
// with a comma makes the input one of decimal commas, a number with a point
// that cannot be a group mark (0.5, 12.25) one of points, and a cell that
// mixes the two forms after the input chose one is a fault naming the line
// that chose. A cell that reads both ways (1.234) is read with a point until
// a comma decides; should one then decide, the cell is a fault, since it was
// read the other way: nothing is loaded wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "layout.h"

namespace tolvex_cli {

// `cell` (blanks around it allowed) as the decimal text load reads, or
// false when it is no number with a decimal comma.
bool FromDecimalComma(std::string_view cell, std::string* out);

// A decimal number with `','` for the point, for a decimal-comma output.
void ToDecimalComma(std::string& number, size_t from);

class DecimalSense {
 public:
  // `comma`: every number has a decimal comma; else `detect` (a ';' file)
  // lets the cells tell; else numbers have points.
  DecimalSense(bool comma, bool detect)
      : form_(comma    ? Form::kComma
              : detect ? Form::kOpen
                       : Form::kPoint),
        fixed_(comma) {}
  // Whether cells of column c are read as they are (texts, bytes, and every
  // number of an input of points), so Read need not be called.
  bool AsGiven(const Column& c) const {
    return c.kind == Kind::kText || c.kind == Kind::kBytes ||
           (form_ == Form::kPoint && decided_at_ == 0);
  }
  // The text of number column c's cell on `line` as load reads it; false
  // with the fault. Texts and bytes pass as they are.
  bool Read(const Column& c, std::string_view cell, int64_t line, std::string* text,
            std::string* error);

 private:
  enum class Form { kOpen, kPoint, kComma };
  Form form_;
  bool fixed_;
  int64_t decided_at_ = 0;  // the line whose cell chose the form
  int64_t both_line_ = 0;   // the first cell read with a point that a comma would read too
  std::string both_cell_;
};

}  // namespace tolvex_cli
