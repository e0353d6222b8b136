// An output stream that appends to a string, so a dump of the whole file is
// built once in memory, with no copy at its end.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace tolvex_web {

class StringBuf final : public std::streambuf {
 public:
  explicit StringBuf(std::string& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) out_.push_back(static_cast<char>(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& out_;
};

class StringStream final : public std::ostream {
 public:
  explicit StringStream(std::string& out) : std::ostream(nullptr), buf_(out) { rdbuf(&buf_); }

 private:
  StringBuf buf_;
};

}  // namespace tolvex_web
