// Engine failures on their way to Python: every binding that calls the
// engine throws EngineFailure on a failed status, and the module's
// translator turns it into the tolvex.Error subclass its code calls for.
// pybind11 catches every C++ exception at the binding's edge, so none
// reaches the interpreter.
#pragma once

#include <stdexcept>
#include <string>

#include "tolvex/tolvex.h"

namespace tolvex_python {

struct EngineFailure : std::runtime_error {
  EngineFailure(int code, const std::string& text, bool in_use)
      : std::runtime_error(text), code(code), in_use(in_use) {}
  int code;
  bool in_use;  // code 1 because another object holds the file
};

// Throws the failure `db` holds after a call on `path` returned 1.
[[noreturn]] void ThrowFailure(const Tolvex& db, const std::string& path);

// Throws unless `status` is 0.
inline void Check(int status, const Tolvex& db, const std::string& path) {
  if (status != 0) ThrowFailure(db, path);
}

// Registers the translator with the module being initialised.
void RegisterErrors();

}  // namespace tolvex_python
