// Fields as SQLite values.
#include "field_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "values.h"

namespace tolvex_sqlite {
namespace {

using tolvex_cli::Column;
using tolvex_cli::Kind;

// Calling sqlite3_value_text before sqlite3_value_bytes matters: the first may convert the value
// to UTF-8, and the second then gives that form's length. The view points into memory SQLite owns,
// so it must be used before the value is converted again or freed.
std::string_view TextOf(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p == nullptr ? std::string_view() : std::string_view(p, sqlite3_value_bytes(v));
}

// A double in the shortest decimal that reads back to it.
std::string DoubleText(double d) {
  // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so
  // to_chars cannot run out of room and its error code is not looked at.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

void ResultField(sqlite3_context* ctx, const Column& c, const uint8_t* rec, std::string& scratch) {
  const uint8_t* p = rec + c.offset;
  switch (c.kind) {
    case Kind::kText: {
      // A text that fills its field has no NUL, so the search stops at c.size and the whole width
      // is then the text.
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(c.size)));
      const size_t n = end == nullptr ? static_cast<size_t>(c.size) : static_cast<size_t>(end - p);
      bool ascii = true;
      for (size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
      if (ascii) {  // the same bytes in both code pages
        // SQLite must copy the bytes, because p points into the caller's record buffer, which is
        // reused for later records.
        sqlite3_result_text(ctx, reinterpret_cast<const char*>(p), static_cast<int>(n),
                            SQLITE_TRANSIENT);
        return;
      }
      scratch.clear();
      tolvex_cli::AppendText(scratch, p, c.size);
      sqlite3_result_text(ctx, scratch.data(), static_cast<int>(scratch.size()), SQLITE_TRANSIENT);
      return;
    }
    case Kind::kBytes:
      sqlite3_result_blob(ctx, p, c.size, SQLITE_TRANSIENT);
      return;
    case Kind::kInt:
    case Kind::kUInt:
      sqlite3_result_int64(ctx, tolvex_cli::IntValue(c, rec));
      return;
    case Kind::kFloat: {
      const double d = tolvex_cli::FloatValue(c, rec);
      // SQLite has no NaN (it would read as NULL); its text keeps it apart.
      if (std::isnan(d)) {
        sqlite3_result_text(ctx, "NaN", 3, SQLITE_STATIC);
      } else {
        sqlite3_result_double(ctx, d);
      }
      return;
    }
  }
}

bool StoreField(const Column& c, sqlite3_value* v, uint8_t* rec, std::string* error) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    // NULL clears the full width, so nothing of an older, longer text stays behind the NUL.
    std::memset(rec + c.offset, 0, static_cast<size_t>(c.size));
    return true;
  }
  switch (c.kind) {
    case Kind::kText:
      if (type == SQLITE_BLOB) {
        *error = c.name + " takes text, not a blob";
        return false;
      }
      return tolvex_cli::EncodeValue(c, TextOf(v), rec, error);
    case Kind::kBytes:
      if (type == SQLITE_BLOB) {
        // Lengths must match exactly: a shorter blob is refused rather than padded, a longer one
        // rather than cut.
        if (sqlite3_value_bytes(v) != c.size) {
          *error = c.name + " takes a blob of " + std::to_string(c.size) + " bytes, not " +
                   std::to_string(sqlite3_value_bytes(v));
          return false;
        }
        std::memcpy(rec + c.offset, sqlite3_value_blob(v), static_cast<size_t>(c.size));
        return true;
      }
      if (type == SQLITE_TEXT) return tolvex_cli::EncodeValue(c, TextOf(v), rec, error);
      *error = c.name + " takes a blob of " + std::to_string(c.size) + " bytes (or hex text)";
      return false;
    case Kind::kInt:
    case Kind::kUInt:
      if (type == SQLITE_INTEGER) {
        // The number goes through decimal text so that the encoder's range check for the column's
        // width applies here too.
        return tolvex_cli::EncodeValue(c, std::to_string(sqlite3_value_int64(v)), rec, error);
      }
      if (type == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        // The bound lies just under 2^63 (about 9.223e18), which keeps the cast to int64_t
        // defined. So 3.0 is stored as "3" and 3.5 is refused; an infinity equals its own trunc
        // but fails the bound, and NaN fails the first test.
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
          return tolvex_cli::EncodeValue(c, std::to_string(static_cast<int64_t>(d)), rec, error);
        }
        *error = c.name + " " + DoubleText(d) + " is not a whole number";
        return false;
      }
      if (type == SQLITE_TEXT) return tolvex_cli::EncodeValue(c, TextOf(v), rec, error);
      *error = c.name + " takes a whole number, not a blob";
      return false;
    case Kind::kFloat:
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        return tolvex_cli::EncodeValue(c, DoubleText(sqlite3_value_double(v)), rec, error);
      }
      if (type == SQLITE_TEXT) return tolvex_cli::EncodeValue(c, TextOf(v), rec, error);
      *error = c.name + " takes a number, not a blob";
      return false;
  }
  return false;
}

bool SameField(const Column& c, sqlite3_value* v, const uint8_t* rec, std::string& scratch) {
  // False only means the caller stores the value again, so other kinds need no comparison. For
  // text it matters: a field holding "AB", a NUL and leftover bytes equals 'AB' and keeps those
  // bytes.
  if (c.kind != Kind::kText || sqlite3_value_type(v) != SQLITE_TEXT) return false;
  scratch.clear();
  tolvex_cli::AppendText(scratch, rec + c.offset, c.size);
  return scratch == TextOf(v);
}

}  // namespace tolvex_sqlite
