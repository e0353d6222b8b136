// The line-buffered scanner behind the program's formatted reads (see scan.h).
#include "scan.h"

#include <stdexcept>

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

int FormattedInput::Scan(std::string_view format, std::initializer_list<ScanTarget> targets) {
  buffer_.erase(0, next_);
  next_ = 0;
  const ScanTarget* target = targets.begin();
  int converted = 0;
  auto stop = [&] { return converted == 0 && Peek() < 0 ? kEndOfInput : converted; };

  for (size_t f = 0; f < format.size(); ++f) {
    const char fc = format[f];
    if (IsSpace(fc)) {
      SkipSpace();
      continue;
    }
    if (fc != '%' || (f + 1 < format.size() && format[f + 1] == '%')) {
      if (fc == '%') ++f;
      if (Peek() != static_cast<unsigned char>(fc)) return stop();
      ++next_;
      continue;
    }
    int width = 0;
    while (++f < format.size() && IsDigit(format[f])) {
      width = width * 10 + (format[f] - '0');
      if (width > kMaxWidth) BadFormat(format, "width too large");
    }
    bool is_long = false;
    if (f < format.size() && (format[f] == 'l' || format[f] == 'h')) is_long = format[f++] == 'l';
    if (f >= format.size()) BadFormat(format, "incomplete conversion");
    if (target == targets.end()) BadFormat(format, "more conversions than targets");
    const char conv = format[f];

    // The target is checked before any input is touched, so a mismatch shows
    // whatever the input holds.
    if (conv == 's') {
      auto* buf = std::get_if<std::span<char>>(target);
      if (buf == nullptr || is_long) BadFormat(format, "%s needs a char buffer");
      if (width == 0) width = static_cast<int>(buf->size()) - 1;
      if (width < 1 || static_cast<size_t>(width) >= buf->size()) {
        BadFormat(format, "buffer too small for the width");
      }
      SkipSpace();
      if (!ScanString(*buf, width)) return stop();
    } else if (conv == 'd') {
      int32_t* const* p32 = std::get_if<int32_t*>(target);
      int16_t* const* p16 = std::get_if<int16_t*>(target);
      if (is_long ? p32 == nullptr : p16 == nullptr) {
        BadFormat(format, is_long ? "%ld needs an int32_t" : "%d needs an int16_t");
      }
      uint32_t v;
      SkipSpace();
      if (!ScanNumber(&v, width)) return stop();
      if (is_long) {
        **p32 = static_cast<int32_t>(v);
      } else {
        **p16 = static_cast<int16_t>(static_cast<uint16_t>(v));
      }
    } else {
      BadFormat(format, "unsupported conversion");
    }
    ++target;
    ++converted;
  }
  return converted;
}

void FormattedInput::Discard() {
  buffer_.clear();
  next_ = 0;
}

}  // namespace prueba
