// tolvex._core: the engine and the layouts as the Python package tolvex
// uses them (tolvex/__init__.py is the public face; it adds the record
// classes, the transactions' context manager and the pandas functions).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "errors.h"
#include "preprocess.h"
#include "record_values.h"
#include "reports.h"
#include "table.h"

namespace py = pybind11;
using tolvex_python::OpenRequest;
using tolvex_python::Table;

namespace {

// Binds the engine and its layouts to Python: arguments arrive as plain values, are gathered into
// the C++ request types and go on to Table or to the report functions, whose results pybind11
// converts back. Opening a table and salvaging a file share the same option checks, so both refuse
// a bad value with the same ValueError before the path is handed on. Text columns also have a bulk
// path, which fills an object array the caller has allocated from a buffer of whole records.
tolvex_cli::LayoutOptions Options(const std::optional<std::string>& struct_name, int int_bits,
                                  int align, const std::vector<std::string>& defines,
                                  const std::string& model) {
  if (int_bits != 16 && int_bits != 32) throw py::value_error("int_bits is 16 or 32");
  if (align != 1 && align != 2 && align != 4) throw py::value_error("align is 1, 2 or 4");
  if (model != "small" && model != "large") throw py::value_error("model is small or large");
  for (const std::string& d : defines) {
    if (!tolvex_cli::ValidDefine(d)) {
      throw py::value_error("defines takes NAME or NAME=VALUE, not '" + d + "'");
    }
  }
  tolvex_cli::LayoutOptions o;
  o.int_bits = int_bits;
  o.align = align;
  o.defines = defines;
  // The check above left two possible names, so whatever is not "large" is "small".
  o.model = model == "large" ? tolvex_cli::MemoryModel::kLarge : tolvex_cli::MemoryModel::kSmall;
  o.struct_name = struct_name.value_or("");
  return o;
}

// These names reach Python as the second item of each tuple in `columns`, so changing one changes
// what the package sees.
const char* KindName(tolvex_cli::Kind k) {
  switch (k) {
    case tolvex_cli::Kind::kText:
      return "text";
    case tolvex_cli::Kind::kBytes:
      return "bytes";
    case tolvex_cli::Kind::kInt:
      return "int";
    case tolvex_cli::Kind::kUInt:
      return "uint";
    case tolvex_cli::Kind::kFloat:
      return "float";
  }
  // Reached only by a value with no case above; a new Kind needs its own case or its columns get
  // an empty name.
  return "";
}

// The text column at `offset` of each record in `records` (a structured
// array) as str, into `out`, an object array of as many elements, so that
// pandas takes the column as it is.
void DecodeTexts(py::buffer records, int64_t offset, int32_t width, py::array out) {
  // `info` holds the buffer view until the function returns, which keeps `p` valid throughout the
  // loop.
  const py::buffer_info info = records.request();
  // The loop steps by itemsize, so a stride must equal it: a slice such as records[::2] has twice
  // that and is refused. The column must also lie inside a record: offset 10 and width 8 need an
  // itemsize of at least 18.
  if (info.ndim != 1 || info.strides[0] != info.itemsize || offset < 0 ||
      offset + width > info.itemsize) {
    throw py::value_error("the buffer is not one contiguous run of whole records");
  }
  // The elements are written below as a plain C array of object pointers, so another dtype, length
  // or stride would put pointers where they do not belong.
  if (out.dtype().kind() != 'O' || out.ndim() != 1 || out.shape(0) != info.shape[0] ||
      out.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject*))) {
    throw py::value_error("out is not a contiguous object array of one element a record");
  }
  const auto* p = static_cast<const uint8_t*>(info.ptr) + offset;
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  for (py::ssize_t i = 0; i < info.shape[0]; ++i) {
    // With 40-byte records and offset 4, the text of record 3 starts at byte 3 * 40 + 4 = 124.
    PyObject* text = tolvex_python::NewText(p + i * info.itemsize, width);
    // A failure part way leaves the earlier elements replaced and the later ones as they were;
    // each slot still owns what it holds.
    if (text == nullptr) throw py::error_already_set();
    // The slot takes over the new reference, and the old object is released only after the slot
    // has been overwritten. The X form accepts a null slot, which an object array may contain.
    Py_XSETREF(slots[i], text);
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The engine and the layouts of tolvex (use the package tolvex).";
  // Without the translator an EngineFailure would surface as pybind11's plain RuntimeError, losing
  // its code and in_use flag.
  tolvex_python::RegisterErrors();
  m.def("error_text", &TolvexErrorText, "The English text of an engine error code.");
  m.def("engine_version", &TolvexVersion, "The version of the engine linked in.");

  // The py::arg names pair with the lambda's parameters by position alone. Several neighbours
  // share a type, so swapping two names would still compile and send values to the wrong fields.
  // None has a default, so the caller passes them all.
  py::class_<Table>(m, "Table")
      .def(py::init([](const std::string& path, std::optional<std::string> layout,
                       std::optional<std::string> struct_name, int int_bits, int align,
                       std::vector<std::string> defines, std::string model, std::string mode,
                       bool durable, std::string program, std::pair<int, int> version,
                       std::string other) {
             OpenRequest r;
             r.path = path;
             r.layout = std::move(layout);
             r.layout_options = Options(struct_name, int_bits, align, defines, model);
             r.mode = std::move(mode);
             r.durable = durable;
             r.program = std::move(program);
             // The pair is (high, low): (3, 1) gives program_ver_hi 3 and program_ver_low 1.
             r.program_ver_hi = version.first;
             r.program_ver_low = version.second;
             r.other = std::move(other);
             return std::make_unique<Table>(r);
           }),
           py::arg("path"), py::arg("layout"), py::arg("struct"), py::arg("int_bits"),
           py::arg("align"), py::arg("defines"), py::arg("model"), py::arg("mode"),
           py::arg("durable"), py::arg("program"), py::arg("program_version"), py::arg("other"))
      .def("close", &Table::Close)
      .def_property_readonly("closed", &Table::closed)
      .def_property_readonly("read_only", &Table::read_only)
      .def_property_readonly("path", &Table::path)
      .def_property_readonly("in_transaction", &Table::in_transaction)
      .def_property_readonly("record_size", [](const Table& t) { return t.layout().size; })
      .def_property_readonly("layout_name", [](const Table& t) { return t.layout().name; })
      .def_property_readonly("declaration", [](const Table& t) { return t.layout().Declaration(); })
      .def_property_readonly(
          "columns",
          [](const Table& t) {
            // Built anew at each access, so changing the list in Python does not affect the
            // table's layout. Python receives the tuples by position: name, kind, C type, offset,
            // size.
            py::list out;
            for (const tolvex_cli::Column& c : t.layout().columns) {
              std::string ctype = tolvex_cli::CTypeName(c.kind, c.size);
              if (c.kind == tolvex_cli::Kind::kText || c.kind == tolvex_cli::Kind::kBytes) {
                // Only text and raw bytes are arrays in C: a 12-byte text column gets "[12]" after
                // its type, a number gets nothing.
                ctype += "[" + std::to_string(c.size) + "]";
              }
              out.append(py::make_tuple(c.name, KindName(c.kind), ctype, c.offset, c.size));
            }
            return out;
          })
      .def("size", &Table::size)
      .def("header", &Table::header)
      .def("alias", &Table::Alias)
      .def("read", &Table::Read)
      .def("read_into", &Table::ReadInto)
      .def("replace", &Table::Replace)
      .def("update", &Table::Update)
      .def("insert", &Table::Insert)
      .def("append", &Table::Append)
      .def("extend", &Table::Extend)
      .def("extend_bytes", &Table::ExtendBytes)
      .def("delete", &Table::Delete)
      .def("delete_range", &Table::DeleteRange)
      .def("compact", &Table::Compact)
      .def("sort_fields", &Table::SortFields)
      .def("sort_compare", &Table::SortCompare)
      .def("begin", &Table::Begin)
      .def("commit", &Table::Commit)
      .def("rollback", &Table::Rollback)
      .def("deleted", [](Table& t) {
        // DeletedRecords is given the path and not the table, so this call is what ties it to the
        // table's open state.
        t.size();  // refused once closed
        return tolvex_python::DeletedRecords(t.path(), t.layout());
      });

  m.def("info", &tolvex_python::InfoLines);
  m.def("check", &tolvex_python::CheckFindings);
  m.def(
      "salvage",
      [](const std::string& path, std::optional<std::string> layout,
         std::optional<std::string> struct_name, int int_bits, int align,
         std::vector<std::string> defines, std::string model, bool deleted) {
        return tolvex_python::SalvageRecords(
            path, layout, Options(struct_name, int_bits, align, defines, model), deleted);
      },
      py::arg("path"), py::arg("layout"), py::arg("struct"), py::arg("int_bits"), py::arg("align"),
      py::arg("defines"), py::arg("model"), py::arg("deleted"));
  m.def("decode_texts", &DecodeTexts);
}
