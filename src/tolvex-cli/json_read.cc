// The pull reader of JSON input.
#include "json_read.h"

#include <cctype>

namespace tolvex_cli {
namespace {

// A recursive descent parser with one byte of look-ahead: peek decides, and Get takes the byte and
// is the one place that moves the line and column. Value and ObjectRest enter ValueAt and
// ObjectAt, which call each other for nested values and leave the leaves to String and Number. A
// fault is recorded through Fail and passed up at once as false, with the input partly consumed
// and the output partly filled. JsonWholeNumber stands apart from the reader and works on the text
// that Number kept.
constexpr int kMaxDepth = 64;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Takes a byte as 0 to 255, or a negative value for the end; anything larger would index past
// kHex.
std::string Found(int c) {
  if (c < 0) return "the end of the input";
  if (c < 0x20 || c >= 0x7F) {
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
  }
  return std::string("'") + static_cast<char>(c) + "'";
}

bool Digit(int c) { return c >= '0' && c <= '9'; }

// What may follow a number or a literal: white space, a separator, the end.
bool EndsValue(int c) {
  return c < 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' ||
         c == '}';
}

}  // namespace

// The column is that of the next byte. A two-byte character such as C3 A9 moves it by one, at its
// first byte.
int JsonReader::Get() {
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) return -1;
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if ((c & 0xC0) != 0x80) {  // a UTF-8 continuation byte is no new character
    ++column_;
  }
  return c;
}

std::string JsonReader::Place() const {
  return "line " + std::to_string(line_) + ", column " + std::to_string(column_);
}

// Records the position of the next unread byte, so callers peek at a wrong byte and fail without
// taking it. The constant false lets them fail and return in one statement.
bool JsonReader::Fail(std::string* error, const std::string& why) {
  error_place_ = Place();
  *error = why;
  return false;
}

// Takes the white space but not the token, so calling it again gives the same byte.
int JsonReader::PeekToken() {
  for (;;) {
    const int c = in_.peek();
    if (c == std::char_traits<char>::eof()) return -1;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    Get();
  }
}

bool JsonReader::Expect(char c, std::string* error) {
  const int got = PeekToken();
  if (got != c) return Fail(error, std::string("expected '") + c + "' but found " + Found(got));
  Get();
  return true;
}

// The rest of a multi-byte UTF-8 character whose first byte was `lead`.
bool JsonReader::Utf8(int lead, std::string* s, std::string* error) {
  // n is the number of continuation bytes. A stray continuation byte (80 to BF) and the leads C0,
  // C1 and F5 to FF get 0 and are refused.
  const int n = lead >= 0xC2 && lead <= 0xDF   ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : 0;
  if (n == 0) return Fail(error, "a string holds " + Found(lead) + ", which is no UTF-8");
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. For E2 82 AC cp
  // goes from 2 to 0x82 to 0x20AC.
  uint32_t cp = static_cast<uint32_t>(lead) & (0x3F >> n);
  *s += static_cast<char>(lead);
  for (int i = 0; i < n; ++i) {
    const int c = in_.peek();
    if (c == std::char_traits<char>::eof() || (c & 0xC0) != 0x80) {
      return Fail(error, "a string holds a UTF-8 character cut short");
    }
    cp = cp << 6 | (static_cast<uint32_t>(c) & 0x3F);
    *s += static_cast<char>(Get());
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return Fail(error, "a string holds bytes that are no UTF-8 character");
  }
  return true;
}

bool JsonReader::String(std::string* s, std::string* error) {
  if (!Expect('"', error)) return false;
  s->clear();
  for (;;) {
    int c = in_.peek();
    if (c == std::char_traits<char>::eof()) {
      return Fail(error, "a string is not closed before the end of the input");
    }
    // Has to follow the end-of-input test, since the end's negative value is below 0x20 too.
    if (c < 0x20) return Fail(error, "a control character inside a string");
    Get();
    if (c == '"') return true;
    if (c >= 0x80) {
      if (!Utf8(c, s, error)) return false;
      continue;
    }
    if (c != '\\') {
      *s += static_cast<char>(c);
      continue;
    }
    c = in_.peek();
    switch (c) {
      case '"':
      case '\\':
      case '/':
        *s += static_cast<char>(c);
        break;
      case 'b':
        *s += '\b';
        break;
      case 'f':
        *s += '\f';
        break;
      case 'n':
        *s += '\n';
        break;
      case 'r':
        *s += '\r';
        break;
      case 't':
        *s += '\t';
        break;
      case 'u': {
        Get();
        auto hex4 = [&](uint32_t* v) {
          *v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = in_.peek();
            if (h < 0 || !std::isxdigit(h)) return false;
            Get();
            *v = *v << 4 |
                 static_cast<uint32_t>(std::isdigit(h) ? h - '0' : std::tolower(h) - 'a' + 10);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(&cp)) return Fail(error, "a \\u escape without four hex digits");
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Fail(error, "a \\u escape of half a surrogate pair");
        }
        if (cp >= 0xD800 && cp < 0xDC00) {
          uint32_t lo;
          // The chain runs left to right and takes the backslash and the 'u' only once each has
          // been seen; lo is compared only after hex4 has filled it.
          if (in_.peek() != '\\' || (Get(), in_.peek() != 'u') || (Get(), !hex4(&lo)) ||
              lo < 0xDC00 || lo > 0xDFFF) {
            return Fail(error, "a \\u escape of half a surrogate pair");
          }
          // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        AppendUtf8(*s, cp);
        continue;
      }
      default:
        return Fail(error, "an unknown escape in a string");
    }
    Get();
  }
}

// number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ] 1*digit
// ]
bool JsonReader::Number(std::string* text, std::string* error) {
  // ValueAt calls this with '-' or a digit next. The characters are copied unconverted, so no
  // precision is lost here.
  text->clear();
  auto digits = [&](const char* what) {
    if (!Digit(in_.peek())) return Fail(error, std::string(what) + ", not " + Found(in_.peek()));
    while (Digit(in_.peek())) *text += static_cast<char>(Get());
    return true;
  };
  if (in_.peek() == '-') *text += static_cast<char>(Get());
  if (in_.peek() == '0') {
    *text += static_cast<char>(Get());
    if (Digit(in_.peek())) {
      return Fail(error, "a number may not start with 0 followed by digits (0012 is no JSON)");
    }
  } else if (!digits("a number needs a digit")) {
    return false;
  }
  if (in_.peek() == '.') {
    *text += static_cast<char>(Get());
    if (!digits("a number needs digits after '.'")) return false;
  }
  if (in_.peek() == 'e' || in_.peek() == 'E') {
    *text += static_cast<char>(Get());
    if (in_.peek() == '+' || in_.peek() == '-') *text += static_cast<char>(Get());
    if (!digits("an exponent needs digits")) return false;
  }
  // Makes 12abc a fault of the number itself. The byte that ends the number stays unread for the
  // caller.
  if (!EndsValue(in_.peek())) {
    return Fail(error, Found(in_.peek()) + " right after the number " + *text);
  }
  return true;
}

bool JsonReader::Value(JsonValue* v, std::string* error) { return ValueAt(v, error, 0); }

// The depth starts again at 0, so the nesting limit counts from this object and not from whatever
// the caller has already entered.
bool JsonReader::ObjectRest(JsonValue* v, const std::string* first_key, std::string* error) {
  return ObjectAt(v, first_key, error, 0);
}

// Without first_key the '{' was just taken, and `first` lets a '}' or a key follow with no comma.
// With it, that key's value is read first and each later member needs a comma. Repeated keys are
// all kept, in order.
bool JsonReader::ObjectAt(JsonValue* v, const std::string* first_key, std::string* error,
                          int depth) {
  v->type = JsonValue::kObject;
  v->members.clear();
  bool first = first_key == nullptr;
  if (first_key != nullptr) {
    v->members.push_back(JsonMember{*first_key, JsonValue{}});
    if (!Expect(':', error) || !ValueAt(&v->members.back().second, error, depth + 1)) return false;
  }
  for (;;) {
    int c = PeekToken();
    if (c == '}') {
      Get();
      return true;
    }
    if (!first) {
      if (c != ',') return Fail(error, "expected ',' or '}' in an object but found " + Found(c));
      Get();
    }
    first = false;
    std::string key;
    // String insists on a quote, so {"a":1,} fails here on the '}' after the comma.
    if (!String(&key, error) || !Expect(':', error)) return false;
    // The member is added first and its value parsed in place; the recursion grows only that
    // value's own vectors, so the pointer to back() stays valid.
    v->members.push_back(JsonMember{std::move(key), JsonValue{}});
    if (!ValueAt(&v->members.back().second, error, depth + 1)) return false;
  }
}

bool JsonReader::ValueAt(JsonValue* v, std::string* error, int depth) {
  // Bounds the recursion and with it the stack: the outermost value has depth 0, so 65 nested
  // arrays pass and a 66th fails.
  if (depth > kMaxDepth) return Fail(error, "values nested too deep");
  const int c = PeekToken();
  *v = JsonValue{};
  if (c == '{') {
    Get();
    return ObjectAt(v, nullptr, error, depth);
  }
  if (c == '[') {
    Get();
    v->type = JsonValue::kArray;
    // The empty array needs its own test because the loop demands a value after '[' and after each
    // comma, which also refuses [1,].
    if (PeekToken() == ']') {
      Get();
      return true;
    }
    for (;;) {
      v->items.emplace_back();
      if (!ValueAt(&v->items.back(), error, depth + 1)) return false;
      const int n = PeekToken();
      if (n != ']' && n != ',') {
        return Fail(error, "expected ',' or ']' in an array but found " + Found(n));
      }
      Get();
      if (n == ']') return true;
    }
  }
  if (c == '"') {
    v->type = JsonValue::kString;
    return String(&v->text, error);
  }
  if (c == '-' || Digit(c)) {
    v->type = JsonValue::kNumber;
    return Number(&v->text, error);
  }
  if (std::isalpha(c)) {
    // Saved before the word is taken, since Fail would place the fault behind the word instead of
    // at its start.
    const std::string place = Place();
    std::string word;
    while (std::isalnum(in_.peek()) || in_.peek() == '_') word += static_cast<char>(Get());
    if (word == "true" || word == "false") {
      v->type = JsonValue::kBool;
    } else if (word != "null") {
      Fail(error, "'" + word + "' is no JSON value (true, false and null are)");
      error_place_ = place;
      return false;
    }
    // A null keeps the kNull type of the reset above, but its text becomes "null".
    v->text = word;
    if (!EndsValue(in_.peek())) return Fail(error, Found(in_.peek()) + " right after " + word);
    return true;
  }
  return Fail(error, "expected a value but found " + Found(c));
}

// Works on decimal digits, as a mantissa and a power of ten, with no floating point. "-1.50e1"
// gives mantissa 150 and exponent -2 + 1 = -1; dropping one zero leaves 15 and 0, so "-15".
// `digits` is set only for kYes.
Whole JsonWholeNumber(const std::string& number, std::string* digits) {
  size_t i = 0;
  const bool minus = !number.empty() && number[0] == '-';
  if (minus) ++i;
  std::string mantissa;
  int64_t exponent = 0;
  for (; i < number.size() && Digit(number[i]); ++i) mantissa += number[i];
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && Digit(number[i]); ++i) {
      mantissa += number[i];
      --exponent;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    int64_t e = 0;
    for (; i < number.size() && Digit(number[i]); ++i) {
      // Stops growing at six digits, so a very long exponent cannot overflow e.
      if (e < 100000) e = e * 10 + (number[i] - '0');
    }
    exponent += negative ? -e : e;
  }
  // Trailing zeros of the mantissa make up for a negative exponent.
  while (exponent < 0 && !mantissa.empty() && mantissa.back() == '0') {
    mantissa.pop_back();
    ++exponent;
  }
  const size_t lead = mantissa.find_first_not_of('0');
  // Zero has to be settled before the tests below, or 0e99 would be called huge. "-0" and "0.00"
  // give a plain "0" as well.
  if (lead == std::string::npos) {
    *digits = "0";
    return Whole::kYes;
  }
  // A negative exponent still left means nonzero decimals: 2.5 is mantissa 25 with exponent -1.
  if (exponent < 0) return Whole::kFraction;
  mantissa.erase(0, lead);
  // Checked before the zeros are written out, so 1e99999 builds no long string. 1e19 has 20 digits
  // and passes, 1e20 does not. Twenty digits can still exceed a 64-bit integer, so the range is
  // left for the caller to check.
  if (static_cast<int64_t>(mantissa.size()) + exponent > 20) return Whole::kHuge;
  *digits = (minus ? "-" : "") + mantissa + std::string(static_cast<size_t>(exponent), '0');
  return Whole::kYes;
}

}  // namespace tolvex_cli
