// The bytes of a CSV input in the encoding it was saved in, read as UTF-8:
// a code page given by --encoding (Windows-1252, Latin-1, code page 850),
// or UTF-16 (either byte order), known by its byte order mark when no
// encoding is given, as spreadsheets export "Unicode text". UTF-8 passes as
// it is. Conversion never fails: a broken UTF-16 character becomes U+FFFD,
// which no code page of the records holds, so the cell that has it is
// refused with its line.
#pragma once

#include <istream>
#include <streambuf>
#include <string>

#include "code_pages.h"

namespace tolvex_cli {

class DecodedInput : private std::streambuf {
 public:
  // `detect_utf16`: a UTF-16 byte order mark at the start says the encoding.
  DecodedInput(std::istream& raw, cp850::Encoding encoding, bool detect_utf16);
  std::istream& stream() { return stream_; }
  // "UTF-16LE", "UTF-16BE" when the byte order mark said so, else "".
  const char* detected() const;
  // True when the raw input failed to read (not merely ended).
  bool failed() const { return raw_.bad(); }

 private:
  enum class Form { kUtf8, kPage, kUtf16Le, kUtf16Be };
  int_type underflow() override;
  void Utf16(const std::string& bytes, bool at_end);

  std::istream& raw_;
  cp850::Encoding encoding_;
  Form form_ = Form::kUtf8;
  bool sniffed_ = false;
  bool detect_;
  std::string carry_;  // bytes of a UTF-16 character not yet whole
  char32_t high_ = 0;  // a high surrogate waiting for its low half
  std::string block_;  // bytes as read, when they need converting
  std::string out_;    // UTF-8 handed on
  std::istream stream_;
};

}  // namespace tolvex_cli
