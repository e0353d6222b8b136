// A record's fields as Python values, both ways: texts as str (code page 850),
// numbers as int or float, raw bytes as bytes. Encoding checks each value
// against its field (type, range, width, code page) and names the field in
// the ValueError or TypeError it raises; a refused record is never written.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "layout.h"

namespace tolvex_python {

namespace py = pybind11;

// The text of a field of `width` bytes up to its first NUL; NewText gives a
// new reference, or null with the Python error set.
PyObject* NewText(const uint8_t* p, int32_t width);
py::str DecodeText(const uint8_t* p, int32_t width);
py::object DecodeField(const tolvex_cli::Column& c, const uint8_t* rec);
// Every column of the record, in the layout's order.
py::tuple DecodeRecord(const tolvex_cli::Layout& layout, const uint8_t* rec);

class RecordEncoder {
 public:
  explicit RecordEncoder(const tolvex_cli::Layout& layout);
  // Another name for column `index` (a record class's attribute).
  void Alias(const std::string& name, int index) { index_[name] = index; }
  int IndexOf(const std::string& name) const;
  // `value` into column `index` of rec.
  void Field(int index, py::handle value, uint8_t* rec) const;
  // A sequence of every column's value, or a dict of some of them by name
  // (the others keep what rec holds). Nothing is set unless all fit: the
  // record is built in a copy first.
  void Record(py::handle values, uint8_t* rec) const;

 private:
  const tolvex_cli::Layout& layout_;
  std::unordered_map<std::string, int> index_;
};

}  // namespace tolvex_python
