// A JSON reader for load's input, as RFC 8259 defines JSON, pulled one value
// at a time, so a dump of a million records is read in bounded memory: the
// caller takes the records array element by element. Numbers keep their
// text, so each is converted once, into the exact type of its field. Every
// fault is placed by line and column (columns count characters, from 1).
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
  // Where the next byte is: "line 3, column 7".
  std::string Place() const;
  // Where the last fault was found, as Place.
  const std::string& ErrorPlace() const { return error_place_; }

 private:
  int Get();
  bool Fail(std::string* error, const std::string& why);
  bool ValueAt(JsonValue* v, std::string* error, int depth);
  bool ObjectAt(JsonValue* v, const std::string* first_key, std::string* error, int depth);
  bool Number(std::string* text, std::string* error);
  bool Utf8(int lead, std::string* s, std::string* error);
  std::istream& in_;
  int64_t line_ = 1;
  int64_t column_ = 1;
  std::string error_place_;
};

// What a JSON number's text is as a whole number, in plain digits: "1e2" is
// "100", "-1.50e1" is "-15", "2.5" is none.
enum class Whole { kYes, kFraction, kHuge };
Whole JsonWholeNumber(const std::string& number, std::string* digits);

}  // namespace tolvex_cli
