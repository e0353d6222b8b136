// The rows of a CSV input, each into a record of a layout, as load takes
// them: the delimiter and the header row recognised (csv_columns.h), the
// numbers' decimal mark (csv_numbers.h), each fault with its line.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "csv_columns.h"
#include "csv_options.h"
#include "layout.h"

namespace tolvex_cli {

// Where the rows go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Fault(int64_t line, const std::string& what) = 0;
  // A fault that ends the reading of the input.
  virtual void Fatal(int64_t line, const std::string& what) = 0;
  virtual void Keep(const std::vector<uint8_t>& record, RowState state) = 0;
};

// `decoded` is the input as UTF-8 (csv_encoding.h). A cell that is not
// UTF-8 is refused with a word on --encoding when none was given.
void ReadCsvRows(const CsvInputArgs& o, std::istream& decoded, const Layout& l, RowSink& sink);

}  // namespace tolvex_cli
