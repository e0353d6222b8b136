// The options of one command.
#include "option_set.h"

namespace tolvex_cli {

void OptionSet::Value(const char* name, Apply apply) {
  options_.push_back({name, true, std::move(apply)});
}

// The set keeps the pointer, not a copy, so `*to` must outlive every use of the option; when two
// names share one target, the value applied last stays.
void OptionSet::Value(const char* name, std::string* to) {
  Value(name, [to](const std::string& value, std::string*) {
    *to = value;
    return true;
  });
}

void OptionSet::Flag(const char* name, bool* to) {
  options_.push_back({name, false, [to](const std::string&, std::string*) {
                        *to = true;
                        return true;
                      }});
}

void OptionSet::Flag(const char* name, std::function<bool(std::string* error)> apply) {
  options_.push_back(
      {name, false, [apply = std::move(apply)](const std::string&, std::string* error) {
         return apply(error);
       }});
}

// The pointer leads into `options_`, so declaring another option may leave it dangling. The first
// of two equal names wins.
const OptionSet::Option* OptionSet::Find(const std::string& name) const {
  for (const Option& o : options_) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

std::string LowerCase(std::string value) {
  for (char& c : value) {
    // Bytes outside A to Z, UTF-8 ones included, pass unchanged in any locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

bool OneOf(const std::string& name, const std::string& value,
           std::initializer_list<const char*> allowed, std::string* error) {
  for (const char* a : allowed) {
    if (value == a) return true;
  }
  // `substr(2)` below drops the dashes, "--format" giving "format"; a name under two characters
  // would throw.
  std::string list;
  for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
  *error = "unknown " + name.substr(2) + " '" + value + "'; use " + list;
  return false;
}

}  // namespace tolvex_cli
