// The pull reader of JSON input.
#include "json_read.h"

#include <cctype>

namespace tolvex_cli {
namespace {

// ValueAt and ObjectAt call each other once per level, so this bound keeps deeply nested input
// from using up the call stack.
constexpr int kMaxDepth = 64;

// Appends one code point in one to four bytes. The shift binds tighter than the mask, so cp >> 6 &
// 0x3F takes the six bits above the lowest six. For example 0x20AC becomes E2 82 AC.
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

std::string Found(int c) {
  if (c < 0) return "the end of the input";
  return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

// Every byte is taken from the stream here, which keeps line_ right; a direct in_.get() elsewhere
// would lose line breaks. Bytes come as 0 to 255, so none is mistaken for the -1 of the end.
int JsonReader::Get() {
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) return -1;
  if (c == '\n') ++line_;
  return c;
}

// White space is consumed but the byte returned is not, so line() then gives the line that byte
// stands on. Just the four characters JSON allows are skipped; std::isspace would also let a form
// feed through.
int JsonReader::PeekToken() {
  for (;;) {
    const int c = in_.peek();
    if (c == std::char_traits<char>::eof()) return -1;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    Get();
  }
}

// On a mismatch the byte found stays unread.
bool JsonReader::Expect(char c, std::string* error) {
  const int got = PeekToken();
  if (got != c) {
    *error = std::string("expected '") + c + "' but found " + Found(got);
    return false;
  }
  Get();
  return true;
}

// Skips white space before the opening quote, then decodes up to the closing one. If the quote is
// missing, *s keeps its old content; a later error leaves the part decoded so far.
bool JsonReader::String(std::string* s, std::string* error) {
  if (!Expect('"', error)) return false;
  s->clear();
  for (;;) {
    int c = Get();
    if (c < 0) {
      *error = "a string is not closed before the end of the input";
      return false;
    }
    if (c == '"') return true;
    // Bytes of 0x80 and above are positive here and pass this test, so UTF-8 text is copied byte
    // by byte as it came.
    if (c < 0x20) {
      *error = "a control character inside a string";
      return false;
    }
    if (c != '\\') {
      *s += static_cast<char>(c);
      continue;
    }
    c = Get();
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
        // Each digit shifts the value by four bits, so "00e9" gives 0xE9. The end of the input
        // counts as a missing digit.
        auto hex4 = [&](uint32_t* v) {
          *v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = Get();
            if (h < 0 || !std::isxdigit(h)) return false;
            *v = *v << 4 |
                 static_cast<uint32_t>(std::isdigit(h) ? h - '0' : std::tolower(h) - 'a' + 10);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(&cp)) {
          *error = "a \\u escape without four hex digits";
          return false;
        }
        if (cp >= 0xD800 && cp < 0xDC00) {
          uint32_t lo;
          // The order matters: each test reads on only if the one before passed, and lo is
          // compared only once hex4 has set it.
          if (Get() != '\\' || Get() != 'u' || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) {
            *error = "a \\u escape of half a surrogate pair";
            return false;
          }
          // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        AppendUtf8(*s, cp);
        break;
      }
      default:
        *error = "an unknown escape in a string";
        return false;
    }
  }
}

bool JsonReader::Value(JsonValue* v, std::string* error) { return ValueAt(v, error, 0); }

// Depth starts again at 0 here, so the nesting limit counts from this object and not from whatever
// the caller has already entered.
bool JsonReader::ObjectRest(JsonValue* v, const std::string* first_key, std::string* error) {
  return ObjectAt(v, first_key, error, 0);
}

// Expects the '{' to be taken already. Repeated keys are all kept, in input order; choosing
// between them is left to the user of the members.
bool JsonReader::ObjectAt(JsonValue* v, const std::string* first_key, std::string* error,
                          int depth) {
  v->type = JsonValue::kObject;
  v->members.clear();
  // True while no member has been read, when a key may come without a comma. A first_key is itself
  // a member, so a comma or '}' must follow its value.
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
      if (c != ',') {
        *error = "expected ',' or '}' in an object but found " + Found(c);
        return false;
      }
      Get();
    }
    first = false;
    std::string key;
    if (!String(&key, error) || !Expect(':', error)) return false;
    // The member is added first and its value parsed in place, which saves a copy. The reference
    // stays valid because the nested calls grow only the new value's own vectors.
    v->members.push_back(JsonMember{std::move(key), JsonValue{}});
    if (!ValueAt(&v->members.back().second, error, depth + 1)) return false;
  }
}

// The first byte decides the kind of value. *v is reset first, so a reused value keeps nothing of
// its earlier content.
bool JsonReader::ValueAt(JsonValue* v, std::string* error, int depth) {
  if (depth > kMaxDepth) {
    *error = "values nested too deep";
    return false;
  }
  const int c = PeekToken();
  *v = JsonValue{};
  if (c == '{') {
    Get();
    return ObjectAt(v, nullptr, error, depth);
  }
  if (c == '[') {
    Get();
    v->type = JsonValue::kArray;
    // Only an array with nothing in it may close here. After a comma the loop demands a value, so
    // "[1,]" is an error.
    if (PeekToken() == ']') {
      Get();
      return true;
    }
    for (;;) {
      v->items.emplace_back();
      if (!ValueAt(&v->items.back(), error, depth + 1)) return false;
      const int n = PeekToken();
      Get();
      if (n == ']') return true;
      if (n != ',') {
        *error = "expected ',' or ']' in an array but found " + Found(n);
        return false;
      }
    }
  }
  if (c == '"') {
    v->type = JsonValue::kString;
    return String(&v->text, error);
  }
  if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    std::string word;
    // Peeking leaves the byte that ends the word, such as a comma or bracket, for the caller.
    for (int p = in_.peek(); p != std::char_traits<char>::eof() &&
                             (std::isalnum(p) || p == '-' || p == '+' || p == '.');
         p = in_.peek()) {
      word += static_cast<char>(Get());
    }
    if (word == "true" || word == "false") {
      v->type = JsonValue::kBool;
    } else if (word == "null") {
      v->type = JsonValue::kNull;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v->type = JsonValue::kNumber;
    } else {
      *error = "'" + word + "' is no JSON value";
      return false;
    }
    // A null gets its word as text too, so test the type, not an empty text.
    v->text = word;
    return true;
  }
  *error = "expected a value but found " + Found(c);
  return false;
}

}  // namespace tolvex_cli
