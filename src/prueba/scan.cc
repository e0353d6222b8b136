// The line-buffered scanner behind the program's formatted reads (see scan.h).
#include "scan.h"

#include <stdexcept>
#include <vector>

namespace prueba {
namespace {

// White space as the C locale's isspace has it; bytes above 0x7F never are.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

constexpr int kMaxWidth = 1 << 20;

[[noreturn]] void BadFormat(std::string_view format, const char* why) {
  throw std::invalid_argument("scan format \"" + std::string(format) + "\": " + why);
}

}  // namespace

int FormattedInput::Peek() {
  // New lines are appended behind the unread tail, so a field that began in
  // the old line can still be given back when it fails to convert.
  while (next_ >= buffer_.size()) {
    if (ended_ || !source_.NextLine(buffer_)) {
      ended_ = true;
      saw_end_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(buffer_[next_]);
}

void FormattedInput::SkipSpace() {
  while (IsSpace(Peek())) ++next_;
}

bool FormattedInput::ScanString(std::span<char> target, int width) {
  size_t n = 0;
  for (int c = Peek(); c >= 0 && !IsSpace(c) && n < static_cast<size_t>(width); c = Peek()) {
    target[n++] = static_cast<char>(c);
    ++next_;
  }
  if (n == 0) return false;
  target[n] = '\0';
  return true;
}

bool FormattedInput::ScanNumber(uint32_t* value, int width) {
  const size_t start = next_;
  int left = width > 0 ? width : -1;
  bool negative = false;
  if (int c = Peek(); c == '-' || c == '+') {
    negative = c == '-';
    ++next_;
    --left;
  }
  // Unsigned arithmetic wraps, which is exactly the truncation to the field's
  // width that the original 16/32-bit registers performed.
  uint32_t v = 0;
  bool any = false;
  while (left != 0 && IsDigit(Peek())) {
    v = v * 10u + static_cast<uint32_t>(Peek() - '0');
    ++next_;
    --left;
    any = true;
  }
  if (!any) {
    next_ = start;  // the field stays unread
    return false;
  }
  *value = negative ? 0u - v : v;
  return true;
}

// One directive of a format: white space, a literal byte, or a conversion
// with its checked target.
struct ScanDirective {
  enum Kind { kSpace, kLiteral, kString, kInt32, kInt16 } kind;
  char literal = 0;
  int width = 0;
  const ScanTarget* target = nullptr;
};

namespace {

using Directive = ScanDirective;

// Parses the whole format and matches it with the targets before any input
// is touched, so a programming error never consumes input.
std::vector<Directive> Parse(std::string_view format, std::initializer_list<ScanTarget> targets) {
  std::vector<Directive> out;
  const ScanTarget* target = targets.begin();
  for (size_t f = 0; f < format.size(); ++f) {
    const char fc = format[f];
    if (IsSpace(fc)) {
      out.push_back({Directive::kSpace});
      continue;
    }
    if (fc != '%' || (f + 1 < format.size() && format[f + 1] == '%')) {
      if (fc == '%') ++f;
      out.push_back({Directive::kLiteral, fc});
      continue;
    }
    Directive d{Directive::kString};
    while (++f < format.size() && IsDigit(format[f])) {
      d.width = d.width * 10 + (format[f] - '0');
      if (d.width > kMaxWidth) BadFormat(format, "width too large");
    }
    bool is_long = false;
    if (f < format.size() && (format[f] == 'l' || format[f] == 'h')) is_long = format[f++] == 'l';
    if (f >= format.size()) BadFormat(format, "incomplete conversion");
    if (target == targets.end()) BadFormat(format, "more conversions than targets");
    d.target = target++;
    if (format[f] == 's') {
      const auto* buf = std::get_if<std::span<char>>(d.target);
      if (buf == nullptr || is_long) BadFormat(format, "%s needs a char buffer");
      if (d.width == 0) d.width = static_cast<int>(buf->size()) - 1;
      if (d.width < 1 || static_cast<size_t>(d.width) >= buf->size()) {
        BadFormat(format, "buffer too small for the width");
      }
    } else if (format[f] == 'd' && is_long) {
      if (!std::holds_alternative<int32_t*>(*d.target)) BadFormat(format, "%ld needs an int32_t");
      d.kind = Directive::kInt32;
    } else if (format[f] == 'd') {
      if (!std::holds_alternative<int16_t*>(*d.target)) BadFormat(format, "%d needs an int16_t");
      d.kind = Directive::kInt16;
    } else {
      BadFormat(format, "unsupported conversion");
    }
    out.push_back(d);
  }
  if (target != targets.end()) BadFormat(format, "more targets than conversions");
  return out;
}

}  // namespace

bool FormattedInput::Convert(const ScanDirective& d) {
  if (d.kind == Directive::kLiteral) {
    if (Peek() != static_cast<unsigned char>(d.literal)) return false;
    ++next_;
    return true;
  }
  SkipSpace();
  if (d.kind == Directive::kString) {
    return ScanString(std::get<std::span<char>>(*d.target), d.width);
  }
  uint32_t v;
  if (!ScanNumber(&v, d.width)) return false;
  if (d.kind == Directive::kInt32) {
    *std::get<int32_t*>(*d.target) = static_cast<int32_t>(v);
  } else {
    *std::get<int16_t*>(*d.target) = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
  return true;
}

int FormattedInput::Scan(std::string_view format, std::initializer_list<ScanTarget> targets) {
  const std::vector<Directive> directives = Parse(format, targets);
  buffer_.erase(0, next_);
  next_ = 0;
  int converted = 0;
  cut_by_end_ = false;
  for (const Directive& d : directives) {
    if (d.kind == Directive::kSpace) {
      SkipSpace();
      continue;
    }
    // A field that fails having met the end of input was cut off by it: a
    // string found no byte, a number stopped at the end after its sign.
    saw_end_ = false;
    if (!Convert(d)) {
      cut_by_end_ = saw_end_;
      break;
    }
    if (d.kind != Directive::kLiteral) ++converted;
  }
  return converted == 0 && Peek() < 0 ? kEndOfInput : converted;
}

void FormattedInput::Discard() {
  buffer_.clear();
  next_ = 0;
}

}  // namespace prueba
