// The CSV options of load (how an input was written) and of dump (how a
// spreadsheet wants it), each a group the command declares.
#pragma once

#include <string>

#include "code_pages.h"
#include "option_set.h"

namespace tolvex_cli {

enum class CsvHeader { kGuess, kPresent, kAbsent };

struct CsvInputArgs {
  CsvHeader header = CsvHeader::kGuess;  // whether the first row names the columns
  char delimiter = 0;                    // 0: recognised (',', ';' or a tab)
  bool ignore_extra = false;             // columns the layout lacks are passed over
  bool empty_as_zero = false;            // an empty number cell is 0
  bool decimal_comma = false;            // 0,5 and 1.234,56; else recognised with ';'
  bool encoding_given = false;
  cp850::Encoding encoding = cp850::Encoding::kUtf8;
  void Declare(OptionSet& set);
};

struct CsvOutputArgs {
  char delimiter = 0;  // 0: ',' or, with a decimal comma, ';'
  bool decimal_comma = false;
  bool bom = false;   // a UTF-8 byte order mark first
  bool crlf = false;  // lines end in CR LF
  bool encoding_given = false;
  cp850::Encoding encoding = cp850::Encoding::kUtf8;
  std::string first_given;  // the first of these given, for "goes with --format csv"
  void Declare(OptionSet& set);
  // The delimiter written: the one given, else ';' with a decimal comma.
  char Delimiter() const { return delimiter != 0 ? delimiter : decimal_comma ? ';' : ','; }
  // The options together; false with a usage error (--bom with a code page).
  bool Check(std::string* error) const;
};

}  // namespace tolvex_cli
