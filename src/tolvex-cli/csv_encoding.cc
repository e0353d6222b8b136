// Input decoding to UTF-8, a block at a time.
#include "csv_encoding.h"

namespace tolvex_cli {
namespace {

// Turns a raw byte stream into UTF-8 on demand: readers of stream() drain out_, and each time it
// runs dry underflow reads another block, converts it and points the get area at the result. The
// first block settles the form by its byte order mark, unless the constructor already fixed a code
// page. UTF-16 text cut by a block's end waits in carry_ and high_ for the next block, so blocks
// have to be converted in order.
constexpr size_t kBlock = 1 << 16;
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

DecodedInput::DecodedInput(std::istream& raw, cp850::Encoding encoding, bool detect_utf16)
    : raw_(raw), encoding_(encoding), detect_(detect_utf16), stream_(this) {
  if (encoding != cp850::Encoding::kUtf8) form_ = Form::kPage;
}

const char* DecodedInput::detected() const {
  return form_ == Form::kUtf16Le ? "UTF-16LE" : form_ == Form::kUtf16Be ? "UTF-16BE" : "";
}

void DecodedInput::Utf16(const std::string& bytes, bool at_end) {
  std::string in = carry_ + bytes;
  carry_.clear();
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    const char32_t unit = form_ == Form::kUtf16Le ? (b << 8 | a) : (a << 8 | b);
    if (high_ != 0) {
      const char32_t high = high_;
      high_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits above 0x10000: D83D then DE00 gives 0x10000 + 0xF400 + 0x200
        // = U+1F600.
        cp850::AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), &out_);
        continue;
      }
      // The waiting high half had no partner and becomes U+FFFD, but the unit just read is still
      // handled below on its own account.
      cp850::AppendUtf8(kReplacement, &out_);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp850::AppendUtf8(kReplacement, &out_);
    } else {
      cp850::AppendUtf8(unit, &out_);
    }
  }
  carry_ = in.substr(i);
  if (at_end && (high_ != 0 || !carry_.empty())) {
    cp850::AppendUtf8(kReplacement, &out_);
    high_ = 0;
    carry_.clear();
  }
}

DecodedInput::int_type DecodedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  out_.clear();
  // A block can yield no text, as when it holds only one byte of a UTF-16 unit or a lone high
  // surrogate, so reading goes on until there is a character to return.
  while (out_.empty()) {
    if (!raw_.good()) {
      if (form_ == Form::kUtf16Le || form_ == Form::kUtf16Be) Utf16("", true);
      if (out_.empty()) return traits_type::eof();
      break;
    }
    // UTF-8 is read straight into what is handed on; the rest through block_.
    std::string& into = form_ == Form::kUtf8 && sniffed_ ? out_ : block_;
    into.resize(kBlock);
    raw_.read(into.data(), static_cast<std::streamsize>(into.size()));
    into.resize(static_cast<size_t>(raw_.gcount()));
    if (!sniffed_) {
      // A byte order mark may be cut by the first read only at the input's end.
      sniffed_ = true;
      if (detect_ && form_ == Form::kUtf8 && block_.size() >= 2) {
        // The mark's bytes stay in block_ and come out of Utf16 as U+FEFF.
        if (block_.compare(0, 2, "\xFF\xFE") == 0) form_ = Form::kUtf16Le;
        if (block_.compare(0, 2, "\xFE\xFF") == 0) form_ = Form::kUtf16Be;
      }
      if (form_ == Form::kUtf8) out_.swap(block_);
    }
    switch (form_) {
      case Form::kUtf8:
        break;
      case Form::kPage:
        for (char c : block_) {
          cp850::AppendUtf8(cp850::DecodeByte(encoding_, static_cast<unsigned char>(c)), &out_);
        }
        break;
      case Form::kUtf16Le:
      case Form::kUtf16Be:
        Utf16(block_, false);
        break;
    }
  }
  setg(out_.data(), out_.data(), out_.data() + out_.size());
  return traits_type::to_int_type(*gptr());
}

}  // namespace tolvex_cli
