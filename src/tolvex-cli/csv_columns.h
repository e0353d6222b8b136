// How the rows of a CSV input meet a layout's columns, as a spreadsheet
// writes them: whether the first row is a header row, which field goes to
// which column, the delimiter, and what a cell becomes before it is encoded.
//
// Rules:
// - A first row is a header row when it names a column of the layout
//   (without case or surrounding blanks), or when it holds no value that
//   fits where a number (or bytes) column stands and some such field holds
//   text. A row that fits its columns is a record.
// - A header row is matched by name: a column it lacks, a column named
//   twice and (unless extras are ignored) a name the layout has no column
//   for are faults, each naming the column. `_state` and `_slot`, which a
//   dump of deleted or salvaged records adds, are columns of their own.
// - A number cell may have blanks around it; an integer may be written with
//   a fraction of zeros (1.0). An empty cell is '' for a text and, unless
//   empty numbers are zero, a fault for a number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace tolvex_cli {

// Where a field of a row goes.
inline constexpr int kStateField = -1;  // the _state mark
inline constexpr int kPassedOver = -2;  // _slot, or a column the layout lacks

// A cell without the blanks and tabs around it.
std::string_view Trim(std::string_view cell);

// The state a dump gave a record (`_state`).
enum class RowState { kLive, kDeleted, kUnnamed };

// The state named by a `_state` cell, or false when it names none.
bool ParseRowState(std::string_view cell, RowState* state);

// Whether `fields`, the first row, is a header row rather than a record.
bool LooksLikeHeader(const Layout& l, const std::vector<std::string>& fields, bool empty_as_zero);

// The column of each field of a header row (a column index, kStateField or
// kPassedOver), or the faults that keep it from fitting the layout.
std::vector<int> MapHeader(const Layout& l, const std::vector<std::string>& fields,
                           bool ignore_extra, std::vector<std::string>* faults);

// The delimiter of an input whose first line is `first_line` when none was
// given: a tab when the line, split at its tabs, has the layout's number of
// fields or is a header row (`header` says whether one must be); ';' when,
// having no comma, it is a header row split there, or when split there (not
// at commas) it has the layout's number of fields, as a row of numbers with
// decimal commas does; else ','.
char RecogniseDelimiter(const Layout& l, std::string_view first_line, bool header,
                        bool empty_as_zero);

// The text to encode into column c for `cell`; false with the reason when
// the cell can fill no such field (an empty number).
bool CellText(const Column& c, std::string_view cell, bool empty_as_zero, std::string* text,
              std::string* error);

}  // namespace tolvex_cli
