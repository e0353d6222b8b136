/*
 * Converts between a record's raw bytes and Python values, in both directions, driven by the
 * layout's columns. Decoding goes field by field into a tuple, and texts become str objects built
 * directly from code page bytes. Encoding checks each value's Python type, turns numbers and texts
 * into the text form that EncodeValue parses, and writes raw bytes itself. A whole record is
 * encoded in a scratch copy first, so the caller's bytes change only once every field has been
 * accepted.
 */
#include "record_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "cp850.h"
#include "values.h"

namespace tolvex_python {

using tolvex_cli::Column;
using tolvex_cli::Kind;

PyObject* NewText(const uint8_t* p, int32_t width) {
  // The text ends at the first NUL or, when it fills the field, at `width`; no terminator is
  // needed.
  const auto n = static_cast<Py_ssize_t>(std::find(p, p + width, 0) - p);
  // The narrowest kind that holds every character: ASCII, Latin-1 (most of
  // the code page's letters) or the basic plane (its box drawing).
  Py_UCS4 widest = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (p[i] >= 0x80) widest = std::max<Py_UCS4>(widest, cp850::ToUnicode(p[i]));
  }
  // The size given here fixes how wide each stored character is, so the branches below must match
  // it: é (U+00E9) still takes one byte, while a box line (U+2502) makes the whole string two
  // bytes a character.
  PyObject* text = PyUnicode_New(n, widest < 0x80 ? 0x7F : widest);
  if (text == nullptr) return nullptr;
  if (widest < 0x80) {
    std::memcpy(PyUnicode_1BYTE_DATA(text), p, static_cast<size_t>(n));
  } else if (widest <= 0xFF) {
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = static_cast<Py_UCS1>(cp850::ToUnicode(p[i]));
  } else {
    Py_UCS2* out = PyUnicode_2BYTE_DATA(text);
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = static_cast<Py_UCS2>(cp850::ToUnicode(p[i]));
  }
  return text;
}

// NewText returns a new reference, which the py::str takes over without counting it again; null
// means a Python error is already set.
py::str DecodeText(const uint8_t* p, int32_t width) {
  PyObject* text = NewText(p, width);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::object DecodeField(const Column& c, const uint8_t* rec) {
  switch (c.kind) {
    case Kind::kText:
      return DecodeText(rec + c.offset, c.size);
    case Kind::kBytes:
      // Raw bytes keep the full width, NULs included, unlike a text.
      return py::bytes(reinterpret_cast<const char*>(rec + c.offset), static_cast<size_t>(c.size));
    case Kind::kInt:
    case Kind::kUInt:
      return py::int_(tolvex_cli::IntValue(c, rec));
    case Kind::kFloat:
      return py::float_(tolvex_cli::FloatValue(c, rec));
  }
  return py::none();
}

// Values come in column order, the same order Record expects of a sequence.
py::tuple DecodeRecord(const tolvex_cli::Layout& layout, const uint8_t* rec) {
  py::tuple out(layout.columns.size());
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    out[i] = DecodeField(layout.columns[i], rec);
  }
  return out;
}

RecordEncoder::RecordEncoder(const tolvex_cli::Layout& layout) : layout_(layout) {
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    index_.emplace(layout.columns[i].name, static_cast<int>(i));
  }
}

// An unknown name becomes a KeyError, so a misspelt field in a dict is refused instead of ignored.
int RecordEncoder::IndexOf(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) throw py::key_error("no field named " + name + " in " + layout_.name);
  return it->second;
}

namespace {

// The text the tool's encoder reads for a number: the integer's decimal
// digits, or the float's shortest form that reads back to the same bits.
std::string NumberText(const Column& c, py::handle value) {
  if (PyBool_Check(value.ptr()) || PyIndex_Check(value.ptr())) {
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
  }
  // A value without __index__ stops here for integer columns, so 3.0 is a TypeError and is not cut
  // to 3.
  if (c.kind != Kind::kFloat) {
    throw py::type_error(c.name + " needs an int, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  // Other numeric types, such as Decimal, pass and are converted below; a str such as "1.5" is
  // refused, not parsed.
  if (!PyFloat_Check(value.ptr()) && !PyNumber_Check(value.ptr())) {
    throw py::type_error(c.name + " needs a float, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const double d = value.cast<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer suffices and the result needs no error check.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

// Writes one field straight into `rec`; Record passes its scratch copy here.
void RecordEncoder::Field(int index, py::handle value, uint8_t* rec) const {
  const Column& c = layout_.columns[static_cast<size_t>(index)];
  std::string text;
  switch (c.kind) {
    case Kind::kText:
      if (!PyUnicode_Check(value.ptr())) {
        throw py::type_error(c.name + " needs a str, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
      }
      text = value.cast<std::string>();
      break;
    case Kind::kBytes: {
      if (!PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) {
        throw py::type_error(c.name + " needs bytes, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
      }
      const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(value));
      // The length is checked before anything is written, so a run that is too long leaves the
      // field as it was.
      if (bytes.size() > static_cast<size_t>(c.size)) {
        throw py::value_error(c.name + " is " + std::to_string(bytes.size()) + " bytes; at most " +
                              std::to_string(c.size) + " fit");
      }
      // A shorter run is padded with zeros, as a C string is.
      std::memset(rec + c.offset, 0, static_cast<size_t>(c.size));
      std::memcpy(rec + c.offset, bytes.data(), bytes.size());
      return;
    }
    case Kind::kInt:
    case Kind::kUInt:
    case Kind::kFloat:
      text = NumberText(c, value);
      break;
  }
  std::string error;
  if (!tolvex_cli::EncodeValue(c, text, rec, &error)) throw py::value_error(error);
}

void RecordEncoder::Record(py::handle values, uint8_t* rec) const {
  // The copy starts from the current bytes, so fields a dict leaves out, and any padding between
  // columns, keep their contents.
  std::vector<uint8_t> copy(rec, rec + layout_.size);
  if (PyDict_Check(values.ptr())) {
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(values)) {
      if (!PyUnicode_Check(key.ptr())) throw py::type_error("a record's field names are str");
      Field(IndexOf(key.cast<std::string>()), value, copy.data());
    }
  } else {
    // str and bytes are sequences too; without this test "AB" would pass as the values of a
    // two-field record.
    if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) ||
        !PySequence_Check(values.ptr())) {
      throw py::type_error("a record is a dict of fields or a sequence of every field's value");
    }
    const auto seq = py::reinterpret_borrow<py::sequence>(values);
    // A sequence has no names to match by, so a missing or extra value would leave it unclear
    // which fields were meant.
    if (seq.size() != layout_.columns.size()) {
      throw py::value_error(layout_.name + " has " + std::to_string(layout_.columns.size()) +
                            " fields; " + std::to_string(seq.size()) + " values given");
    }
    for (size_t i = 0; i < seq.size(); ++i) Field(static_cast<int>(i), seq[i], copy.data());
  }
  // Reached only when no field threw: if the third of five is refused, `rec` still holds its old
  // bytes in full.
  std::memcpy(rec, copy.data(), copy.size());
}

}  // namespace tolvex_python
