#include "errors.h"

#include <pybind11/pybind11.h>

#include "inspect/lock_probe.h"

namespace py = pybind11;

namespace tolvex_python {

void ThrowFailure(const Tolvex& db, const std::string& path) {
  const int code = db.lError;
  std::string text = db.ErrorText();
  if (text.empty()) text = TolvexErrorText(code);
  const bool in_use = code == kTolvexCannotInit && tolvex::HeldOpen(path);
  throw EngineFailure(code, path + ": " + text, in_use);
}

void RegisterErrors() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const EngineFailure& e) {
      // The classes live in Python (tolvex/_errors.py), so that they pickle
      // and read like any other; the code picks one.
      try {
        py::object make = py::module_::import("tolvex._errors").attr("_from_engine");
        py::object error = make(e.code, e.what(), e.in_use);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      } catch (py::error_already_set& lost) {
        lost.restore();  // the package is broken: its own error is the one to see
      }
    }
  });
}

}  // namespace tolvex_python
