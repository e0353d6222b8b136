// A JSON reader for load's input (RFC 8259), pulled one value at a time, so
// a dump of a million records is read in bounded memory: the caller takes
// the records array element by element. Numbers keep their text, so each is
// converted once, into the exact type of its field.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tolvex_cli {

struct JsonMember;

struct JsonValue {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  std::string text;  // a string's UTF-8, a number's text, "true" or "false"
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in the order of the input
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;
};

class JsonReader {
 public:
  explicit JsonReader(std::istream& in) : in_(in) {}
  // The next byte after white space, or -1 at the end of the input.
  int PeekToken();
  // Takes the byte PeekToken gave.
  void Take() { Get(); }
  bool Expect(char c, std::string* error);
  bool Value(JsonValue* v, std::string* error);
  bool String(std::string* s, std::string* error);
  // The members of an object whose '{' and first key (when `first_key` is
  // not null) were already read: the rest, into v.
  bool ObjectRest(JsonValue* v, const std::string* first_key, std::string* error);
  int64_t line() const { return line_; }

 private:
  int Get();
  bool ValueAt(JsonValue* v, std::string* error, int depth);
  bool ObjectAt(JsonValue* v, const std::string* first_key, std::string* error, int depth);
  std::istream& in_;
  int64_t line_ = 1;
};

}  // namespace tolvex_cli
