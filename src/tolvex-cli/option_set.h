// The options one command takes, each bound to where its value goes, so a
// command declares an option once and the tool's parser finds, checks and
// applies it. Shared groups (the layout choice, the output) declare theirs
// into the same set.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tolvex_cli {

class OptionSet {
 public:
  // Applies a value; false with a one-line reason.
  using Apply = std::function<bool(const std::string& value, std::string* error)>;

  struct Option {
    std::string name;
    bool takes_value;
    Apply apply;
  };

  // An option that takes a value: "--name VALUE" or "--name=VALUE".
  void Value(const char* name, Apply apply);
  // A value that is stored as given.
  void Value(const char* name, std::string* to);
  // An option without a value that sets `*to`.
  void Flag(const char* name, bool* to);
  // An option without a value that does something more than set a flag.
  void Flag(const char* name, std::function<bool(std::string* error)> apply);

  // The option called `name`, or null for none.
  const Option* Find(const std::string& name) const;

 private:
  std::vector<Option> options_;
};

// Whether `value` of option `name` is one of `allowed`; if not, the error
// lists them: "unknown format 'x'; use hex, csv".
bool OneOf(const std::string& name, const std::string& value,
           std::initializer_list<const char*> allowed, std::string* error);

// `value` in lower case (ASCII), for the values taken in any case.
std::string LowerCase(std::string value);

}  // namespace tolvex_cli
