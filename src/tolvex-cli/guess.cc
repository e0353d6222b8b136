// The layout guess: a C declaration of the record from the bytes of records.
//
// The record is cut into fields by the cheapest description of the sample's
// bytes: every way of cutting is weighed at once (a dynamic program over the
// offsets, from the end), each field costing the bits its values take in its
// kind plus a fixed price for being a field, so a long of large values is one
// long and not two shorts, a double is found where its bytes make a plausible
// double (a value of few decimals costs its digits) and not a byte off, and a
// text reaches as far as any record's text does and takes what lies behind
// its NUL: zeros, or the stale bytes of an uncleared buffer. Texts may hold
// line breaks and fill their whole field with no NUL. A kind that cannot
// hold a record's bytes (a text with a control byte before its NUL, a double
// that no data holds) is not taken. Time is linear in the offsets times the
// records, times the widths of texts and zero runs (bounded).
#include "guess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "records.h"
#include "values.h"

namespace tolvex_cli {
namespace {

using Records = std::vector<std::vector<uint8_t>>;

constexpr double kFieldPrice = 2;       // bits per record for being a field
constexpr double kRawByteBits = 8.1;    // raw bytes: what no kind describes better
constexpr double kZeroByteBits = 0.22;  // zeros are close to free, not quite
constexpr double kImplausible = 1e6;    // a kind that cannot hold the bytes
constexpr double kHalfDoubleBits = 4;   // a float that may be a double's high half
constexpr double kWideByteBits = 3;     // a 1-byte number beyond 0 to 100
constexpr double kPadZeroBits = 0.05;   // a zero behind a text's NUL
constexpr double kStaleByteBits = 8.5;  // a stale byte behind it: anything
constexpr double kRestartBits = 6;      // stale bytes again after zeros
constexpr double kStaleTextBits = 0.5;  // a stale byte that is text, over its bits
constexpr double kStaleRecordBits = 5;  // a record with stale bytes at all
constexpr double kEmptyTextBits = 4;    // a record whose text is empty
constexpr int32_t kWidestRun = 1024;    // zero runs wider are cut
constexpr int32_t kWidestText = 255;
constexpr int32_t kWidestRaw = 64;
constexpr size_t kBytesWeighed = size_t{1} << 20;

// Bytes of a text: printable code page 850, and the line breaks and tabs
// texts of records hold; 0xFF (sign extension, mostly) is not text.
bool TextByte(uint8_t b) {
  return (b >= 0x20 && b != 0x7F && b != 0xFF) || b == '\n' || b == '\r' || b == '\t';
}

// The bits of a byte of text: letters and blanks are what texts are mostly
// made of; digits, signs and accented letters less; the rest of the code
// page (box drawing, symbols) seldom, so random bytes are dear as text.
double TextBits(uint8_t b) {
  static const std::array<double, 256> bits = [] {
    std::array<double, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<uint8_t>(c);
      double v = 9;
      if ((u >= 'a' && u <= 'z') || u == ' ') {
        v = 4.5;
      } else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
        v = 6;
      } else if (u < 0x80 || (u >= 0x80 && u <= 0xA5)) {  // punctuation; accented letters
        v = 7;
      }
      t[static_cast<size_t>(c)] = v;
    }
    return t;
  }();
  return bits[b];
}

double Bits(uint64_t magnitude) {
  return magnitude == 0 ? 1 : std::floor(std::log2(static_cast<double>(magnitude))) + 2;
}

int64_t SignedAt(const uint8_t* p, int32_t width) {
  uint64_t u = 0;
  for (int32_t i = width - 1; i >= 0; --i) u = u << 8 | p[i];
  const int shift = 64 - 8 * width;
  return static_cast<int64_t>(u << shift) >> shift;
}

// The bits of the whole numbers of `width` bytes at o. A number whose high
// bytes vary has low bytes that cover their range; low bytes that stay low
// under varying high ones are two small fields, not one number.
double IntCost(const Records& recs, int32_t o, int32_t width) {
  double bits = 0;
  for (const auto& r : recs) {
    const int64_t v = SignedAt(r.data() + o, width);
    bits += Bits(static_cast<uint64_t>(v < 0 ? -(v + 1) : v));
    // A 1-byte number is a small one; a byte of any value is likelier a
    // part of a wider number.
    if (width == 1 && (v < 0 || v > 100)) bits += kWideByteBits;
  }
  if (width > 1 && recs.size() >= 16) {
    for (int32_t j = 0; j + 1 < width; ++j) {
      uint8_t low_max = 0;
      bool high_varies = false;
      const uint8_t* first = recs[0].data() + o;
      for (const auto& r : recs) {
        low_max = std::max(low_max, r[static_cast<size_t>(o + j)]);
        high_varies = high_varies || std::memcmp(r.data() + o + j + 1, first + j + 1,
                                                 static_cast<size_t>(width - j - 1)) != 0;
      }
      if (high_varies && low_max < 0x80) bits += 8.0 * static_cast<double>(recs.size());
    }
  }
  return bits;
}

// The bits of a value written with few decimals (19.99, 0.05, 1234.5):
// those of its digits, or -1 when it has more than four decimals. A float
// holds such a value as the float nearest to it.
double DecimalBits(double v, bool single) {
  double scale = 1;
  for (int places = 0; places <= 4; ++places, scale *= 10) {
    const double digits = std::round(v * scale);
    if (std::fabs(digits) > 1e15) return -1;
    const double back = digits / scale;
    if (single ? static_cast<float>(back) == static_cast<float>(v) : back == v) {
      return Bits(static_cast<uint64_t>(std::fabs(digits))) + places;
    }
  }
  return -1;
}

// The bits of IEEE numbers at o: those of its decimal digits for a value
// with few decimals, else the significant bits of each mantissa, and a few
// for the exponent; a value no data holds makes the kind impossible.
double FloatCost(const Records& recs, int32_t o, int32_t width) {
  double bits = 0;
  for (const auto& r : recs) {
    uint64_t u = 0;
    for (int32_t i = width - 1; i >= 0; --i) u = u << 8 | r[static_cast<size_t>(o + i)];
    double v;
    int mantissa_bits;
    uint64_t mantissa;
    if (width == 8) {
      std::memcpy(&v, &u, 8);
      mantissa_bits = 52;
      mantissa = u & ((uint64_t{1} << 52) - 1);
    } else {
      float f;
      const auto u32 = static_cast<uint32_t>(u);
      std::memcpy(&f, &u32, 4);
      v = f;
      mantissa_bits = 23;
      mantissa = u32 & ((1u << 23) - 1);
    }
    if (v == 0) {
      bits += 2;  // a zero is likelier a number's or nothing's
      continue;
    }
    const double lo = width == 8 ? 1e-6 : 1e-4, hi = width == 8 ? 1e12 : 1e8;
    if (!std::isfinite(v) || std::fabs(v) < lo || std::fabs(v) > hi) return kImplausible;
    int trailing = 0;
    while (trailing < mantissa_bits && (mantissa >> trailing & 1) == 0) ++trailing;
    double value_bits = mantissa_bits - trailing + (width == 8 ? 6 : 5);
    if (const double decimal = DecimalBits(v, width == 4); decimal >= 0) {
      value_bits = std::min(value_bits, decimal + 3);
    }
    bits += value_bits;
  }
  return bits;
}

// What is known of each record at an offset, kept from the offset behind.
struct Run {
  int32_t text = 0;   // text bytes from here
  int32_t zeros = 0;  // zero bytes from here
};

struct Field {
  Kind kind = Kind::kBytes;
  int32_t width = 0;
  double cost = std::numeric_limits<double>::infinity();  // from here to the end
};

bool AllZero(const Records& recs, int32_t o, int32_t n) {
  for (const auto& r : recs) {
    for (int32_t i = 0; i < n; ++i) {
      if (r[static_cast<size_t>(o + i)] != 0) return false;
    }
  }
  return true;
}

// The bits of a text field at o of every width up to `widest`, into
// bits[w] (infinite where no text field of that width can be). In each
// record the text runs to its NUL or fills the field; what follows the NUL
// is anything a program left in its buffer: zeros, cheap, or stale bytes
// from the NUL on, priced as text or as random bytes, so a text reaches as
// far as any record's text reaches and takes its padding, but not the
// fields after it.
void TextCosts(const Records& recs, const std::vector<Run>& runs, int32_t o, int32_t widest,
               std::vector<double>* bits, std::vector<char>* stale) {
  bits->assign(static_cast<size_t>(widest) + 1, std::numeric_limits<double>::infinity());
  bool some_text = false;
  double sum = 0;
  for (size_t k = 0; k < recs.size(); ++k) {
    const int32_t run = runs[k].text;
    some_text = some_text || run > 0;
    // An empty text is less likely the start of a field than the padding
    // or the rest of another.
    if (run == 0) sum += kEmptyTextBits;
  }
  if (!some_text) return;
  stale->assign(recs.size(), 0);
  constexpr char kWasStale = 1, kAfterZero = 2;
  for (int32_t w = 1; w <= widest; ++w) {
    const int32_t at = w - 1;  // the byte the field takes in by growing to w
    for (size_t k = 0; k < recs.size(); ++k) {
      const int32_t run = runs[k].text;
      const uint8_t b = recs[k][static_cast<size_t>(o + at)];
      if (at < run) {
        sum += TextBits(b);
        continue;
      }
      if (at == run) {
        if (b != 0) return;  // a byte no text holds, before any NUL
        continue;
      }
      // Behind the NUL: zeros, or what the buffer held before, which starts
      // at the NUL and may end in zeros; bytes again after those zeros are
      // likelier another field's.
      char& st = (*stale)[k];
      if (b == 0) {
        sum += kPadZeroBits;
        st |= kAfterZero;
        continue;
      }
      // Stale text (an earlier, longer value, a 0xCC fill) is nearly as
      // cheap as text, so the field is not cut where it begins, but not
      // quite, so two texts side by side stay two.
      sum += std::min(kStaleByteBits, TextByte(b) ? TextBits(b) + kStaleTextBits : 99.0) +
             ((st & kWasStale) ? 0 : kStaleRecordBits) + ((st & kAfterZero) ? kRestartBits : 0);
      st = kWasStale;
    }
    (*bits)[static_cast<size_t>(w)] = sum;
  }
}

// The fields of the cheapest description, in order.
std::vector<Column> CutIntoFields(const Records& recs, int32_t size) {
  const auto n = static_cast<double>(recs.size());
  std::vector<Field> best(static_cast<size_t>(size) + 1);
  best[static_cast<size_t>(size)].cost = 0;
  std::vector<Run> runs(recs.size());
  std::vector<double> text_bits;
  std::vector<char> stale;
  auto consider = [&](int32_t o, Kind kind, int32_t width, double bits) {
    const double cost = bits + n * kFieldPrice + best[static_cast<size_t>(o + width)].cost;
    if (cost < best[static_cast<size_t>(o)].cost)
      best[static_cast<size_t>(o)] = {kind, width, cost};
  };
  for (int32_t o = size - 1; o >= 0; --o) {
    int32_t zeros = kWidestRun;
    for (size_t k = 0; k < recs.size(); ++k) {
      const uint8_t b = recs[k][static_cast<size_t>(o)];
      Run& r = runs[k];
      r.zeros = b == 0 ? std::min(kWidestRun, r.zeros + 1) : 0;
      r.text = TextByte(b) ? std::min(kWidestRun, r.text + 1) : 0;
      zeros = std::min(zeros, r.zeros);
    }
    const int32_t left = size - o;
    consider(o, Kind::kBytes, 1, n * kRawByteBits);
    for (int32_t w = 2; w <= std::min(left, kWidestRaw); ++w) {
      consider(o, Kind::kBytes, w, n * kRawByteBits * w);
    }
    for (int32_t w = 1; w <= std::min(left, zeros); ++w) {
      consider(o, Kind::kBytes, w, n * kZeroByteBits * w);
    }
    for (int32_t w : {1, 2, 4}) {
      if (w <= left) consider(o, Kind::kInt, w, IntCost(recs, o, w));
    }
    for (int32_t w : {4, 8}) {
      if (w > left) continue;
      double bits = FloatCost(recs, o, w);
      // Four zeros before a float may be the low half of a double of few
      // significant bits, whose high half reads as a float too: the double
      // is the likelier.
      if (w == 4 && o >= 4 && o + 4 <= size && AllZero(recs, o - 4, 4) &&
          FloatCost(recs, o - 4, 8) < kImplausible) {
        bits += n * kHalfDoubleBits;
      }
      consider(o, Kind::kFloat, w, bits);
    }
    TextCosts(recs, runs, o, std::min(left, kWidestText), &text_bits, &stale);
    for (int32_t w = 2; w < static_cast<int32_t>(text_bits.size()); ++w) {
      if (std::isfinite(text_bits[static_cast<size_t>(w)])) {
        consider(o, Kind::kText, w, text_bits[static_cast<size_t>(w)]);
      }
    }
  }
  std::vector<Column> fields;
  for (int32_t o = 0; o < size;) {
    const Field& f = best[static_cast<size_t>(o)];
    const bool zero = f.kind == Kind::kBytes && AllZero(recs, o, f.width);
    Column c;
    c.kind = f.kind;
    c.offset = o;
    c.size = f.width;
    if (f.kind == Kind::kText) {
      c.name = "text_";
    } else if (f.kind == Kind::kFloat) {
      c.name = f.width == 8 ? "double_" : "float_";
    } else if (f.kind == Kind::kInt) {
      c.name = f.width == 1 ? "char_" : f.width == 2 ? "short_" : "long_";
    } else {
      c.name = zero ? "zero_" : "bytes_";
    }
    // Raw bytes, and zeros, next to their own kind are one run.
    if (f.kind == Kind::kBytes && !fields.empty() && fields.back().kind == Kind::kBytes &&
        (fields.back().name == "zero_") == zero) {
      fields.back().size += f.width;
    } else {
      fields.push_back(c);
    }
    o += f.width;
  }
  for (Column& c : fields) c.name += std::to_string(c.offset);
  return fields;
}

// An example value of the column for its comment, quoted for a text; empty
// when every record holds zero there. Written into `out` (returning a
// short string by value trips a false GCC 12 overlap warning).
void Example(const Records& recs, const Column& c, std::string* out) {
  out->clear();
  for (const auto& r : recs) {
    if (c.kind == Kind::kBytes) break;
    if (c.kind == Kind::kText) {
      AppendText(*out, r.data() + c.offset, c.size);
      if (out->empty()) continue;
      // Keep the comment on one line and closed.
      for (char& ch : *out) {
        if (ch == '\n' || ch == '\r' || ch == '*') ch = ' ';
      }
      out->insert(out->begin(), '"');
      out->push_back('"');
      return;
    }
    AppendNumber(*out, c, r.data());
    if (*out != "0") return;
    out->clear();
  }
  if (c.kind == Kind::kBytes && c.name.rfind("zero_", 0) == 0) *out = "zero in every record";
}

}  // namespace

std::string GuessDeclaration(const Records& recs, int32_t size, const std::string& source) {
  // Long records are weighed on an even spread of the sample, so the time
  // stays bounded: a million bytes are plenty to tell the fields apart.
  const size_t budget =
      std::max<size_t>(32, kBytesWeighed / static_cast<size_t>(std::max(size, 1)));
  Records spread;
  const Records* weighed = &recs;
  if (recs.size() > budget) {
    for (size_t k = 0; k < budget; ++k) spread.push_back(recs[k * recs.size() / budget]);
    weighed = &spread;
  }
  const std::vector<Column> guessed =
      recs.empty() ? std::vector<Column>{{"zero_0", Kind::kBytes, 0, size, 0}}
                   : CutIntoFields(*weighed, size);
  std::ostringstream out;
  out << "/* Guessed from " << recs.size() << (recs.size() == 1 ? " record" : " records") << " of "
      << source << ": check each member, rename it, and pass this back with\n"
      << "   --layout. Offsets are in the names; examples in the comments. */\n"
      << "struct Record {\n";
  for (const Column& c : guessed) {
    Member m;
    m.name = c.name;
    m.kind = c.kind;
    m.offset = c.offset;
    m.size = c.size;
    std::string decl = "  " + MemberDeclaration(m) + ";";
    std::string example;
    Example(recs, c, &example);
    if (!example.empty()) {
      decl.resize(std::max<size_t>(decl.size() + 1, 32), ' ');
      decl += "/* " + example + " */";
    }
    out << decl << "\n";
  }
  out << "};\n";
  return out.str();
}

}  // namespace tolvex_cli
