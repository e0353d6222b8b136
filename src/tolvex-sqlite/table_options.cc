// The options of a tolvex virtual table.
#include "table_options.h"

#include <set>
#include <string_view>

#include "preprocess.h"

namespace tolvex_sqlite {
namespace {

// Strips spaces, tabs and newlines only. The result is a view into the caller's text, so that text
// must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A value as SQLite passed it: bare, or quoted with a doubled quote inside.
bool Unquote(std::string_view v, std::string* out) {
  out->clear();
  if (v.empty() || (v.front() != '\'' && v.front() != '"')) {
    *out = std::string(v);
    return true;
  }
  const char q = v.front();
  // The size test catches a lone quote, which would otherwise serve as both its own opening and
  // closing quote.
  if (v.size() < 2 || v.back() != q) return false;
  v = v.substr(1, v.size() - 2);
  for (size_t i = 0; i < v.size(); ++i) {
    // Inside the quotes a quote must come in pairs, and one of each pair is kept: 'it''s' is cut
    // to it''s, the pair at index 2 gives one quote, and the result is it's. A single one inside
    // is refused.
    if (v[i] == q) {
      if (i + 1 >= v.size() || v[i + 1] != q) return false;
      ++i;
    }
    *out += v[i];
  }
  return true;
}

// On a refusal *out keeps the value it had.
bool Flag(const std::string& name, const std::string& value, bool* out, std::string* error) {
  if (value == "1" || value == "on" || value == "true") {
    *out = true;
  } else if (value == "0" || value == "off" || value == "false") {
    *out = false;
  } else {
    *error = name + "=" + value + ": takes 1 or 0";
    return false;
  }
  return true;
}

}  // namespace

// Options are written to *out as they are read, so after a false the earlier ones are already set
// and *out should not be used. An option that is not given keeps the value *out came in with.
bool ParseTableOptions(const std::vector<std::string>& args, TableOptions* out,
                       std::string* error) {
  bool have_file = false;
  std::set<std::string> seen;
  for (const std::string& arg : args) {
    // Only the first = splits the argument, so define=A=1 gives the name define and the value A=1.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      *error = "argument " + arg + ": expected name=value (file=, layout=, struct=, int=, " +
               "align=, define=, model=, durable=, mode=, create=, strict=)";
      return false;
    }
    const std::string name(Trim(std::string_view(arg).substr(0, eq)));
    std::string value;
    // Trimmed before unquoting, since Unquote looks for the quotes at the very first and last
    // characters. Blanks inside the quotes are kept.
    if (!Unquote(Trim(std::string_view(arg).substr(eq + 1)), &value)) {
      *error = "argument " + name + ": unbalanced quotes in " + arg.substr(eq + 1);
      return false;
    }
    // Two values for one option leave it unclear which was meant; only the
    // layout's definitions (define=NAME[=VALUE]) add up.
    if (name != "define" && !seen.insert(name).second) {
      *error = name + "= is given twice; each option is given once";
      return false;
    }
    if (name == "file") {
      out->file = value;
      have_file = true;
    } else if (name == "layout") {
      out->layout = value;
    } else if (name == "struct") {
      out->layout_options.struct_name = value;
    } else if (name == "int") {
      // Compared as text, so a spelling such as 032 is refused too.
      if (value != "16" && value != "32") {
        *error = "int=" + value + ": takes 16 or 32";
        return false;
      }
      out->layout_options.int_bits = value == "32" ? 32 : 16;
    } else if (name == "align") {
      if (value != "1" && value != "2" && value != "4") {
        *error = "align=" + value + ": takes 1, 2 or 4";
        return false;
      }
      // The value is known to be one digit here, so '4' - '0' gives 4.
      out->layout_options.align = value[0] - '0';
    } else if (name == "define") {
      // As the tool's --define, for the header's #if lines; may be given again.
      if (!tolvex_cli::ValidDefine(value)) {
        *error = "define=" + value + ": takes NAME or NAME=VALUE, NAME a C name";
        return false;
      }
      out->layout_options.defines.push_back(value);
    } else if (name == "model") {
      if (value != "small" && value != "large") {
        *error = "model=" + value + ": takes small or large";
        return false;
      }
      out->layout_options.model =
          value == "large" ? tolvex_cli::MemoryModel::kLarge : tolvex_cli::MemoryModel::kSmall;
    } else if (name == "durable") {
      if (!Flag(name, value, &out->durable, error)) return false;
    } else if (name == "create") {
      if (!Flag(name, value, &out->create, error)) return false;
    } else if (name == "strict") {
      if (!Flag(name, value, &out->strict, error)) return false;
    } else if (name == "mode") {
      if (value != "ro" && value != "rw") {
        *error = "mode=" + value + ": takes ro or rw";
        return false;
      }
      out->read_only = value == "ro";
    } else {
      *error = "unknown argument " + name + " (file=, layout=, struct=, int=, align=, define=, " +
               "model=, durable=, mode=, create=, strict= are known)";
      return false;
    }
  }
  // file='' counts as given but names nothing, so both tests are needed to refuse it and a missing
  // file= alike.
  if (!have_file || out->file.empty()) {
    *error = "file= names the data file";
    return false;
  }
  return true;
}

}  // namespace tolvex_sqlite
