// Formatted input taken a line at a time, in the manner of the C library's
// scanf on a keyboard stream, for the conversions the program uses: "%Ns"
// (one word of at most N bytes), "%ld" (signed 32-bit) and "%d" (signed
// 16-bit, the width of int on the original platform).
//
// Guarantees: input is pulled from the LineSource one whole line at a time and
// only when a directive needs a byte the buffer no longer holds; what a read
// leaves unread stays buffered for the next one. White space before a field
// is skipped across lines. The first field that does not convert stops the
// read and stays unread; targets of fields not converted are left untouched.
// Whether the end of input is what stopped a read is told apart from a field
// that does not convert.
// A string field writes its bytes and one NUL and nothing more. Numbers too
// big for their field wrap to its width (two's complement), with no undefined
// behaviour for any digit string. A format whose conversions do not match the
// types of the targets is a programming error and throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace prueba {

// Supplies input lines: appends the next line, with its '\n' when it had one,
// to `line` and returns true; returns false at the end of input. A line that
// is returned is never empty; an empty append counts as nothing and is asked
// again.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool NextLine(std::string& line) = 0;
};

// Where one conversion stores its value: "%Ns" a char buffer of at least N + 1
// bytes, "%ld" an int32_t, "%d" an int16_t.
using ScanTarget = std::variant<std::span<char>, int32_t*, int16_t*>;

struct ScanDirective;

class FormattedInput {
 public:
  // Result of Scan when the input ended before the first conversion.
  static constexpr int kEndOfInput = -1;

  explicit FormattedInput(LineSource& source) : source_(source) {}

  // Reads by `format` into `targets`, in order. Returns the number of fields
  // converted, or kEndOfInput when the input ended before any field.
  int Scan(std::string_view format, std::initializer_list<ScanTarget> targets);

  // The last Scan stopped at a field because the input ended before the
  // field converted (a word where a number goes does not count).
  bool CutByEnd() const { return cut_by_end_; }

  // Throws away what is buffered and unread.
  void Discard();

  // The buffered bytes not read yet.
  std::string_view Pending() const { return std::string_view(buffer_).substr(next_); }

 private:
  int Peek();  // next byte (0..255), fetching a line when needed; -1 at end
  void SkipSpace();
  bool ScanString(std::span<char> target, int width);
  bool ScanNumber(uint32_t* value, int width);
  bool Convert(const ScanDirective& d);  // one directive other than white space

  LineSource& source_;
  std::string buffer_;
  size_t next_ = 0;
  bool ended_ = false;
  bool saw_end_ = false;  // Peek met the end of input during this field
  bool cut_by_end_ = false;
};

}  // namespace prueba
