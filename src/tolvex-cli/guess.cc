// The layout guess: a C declaration of the record from the bytes of records.
//
// The record is cut into fields by the cheapest description of the sample's
// bytes: every way of cutting is weighed at once (a dynamic program over the
// offsets, from the end), each field costing the bits its values take in its
// kind plus a fixed price for being a field, so a long of large values is one
// long and not two shorts, a double is found where its bytes make a plausible
// double and not a byte off, and a text takes the zeros behind its NUL.
// Texts may hold line breaks and fill their whole field with no NUL. A kind
// that cannot hold a record's bytes (a text with a control byte, a double
// that no data holds) is not taken. Time is linear in the offsets times the
// records, times the widths of texts and zero runs (bounded).
#include "guess.h"

#include <algorithm>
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
constexpr double kTextCharBits = 5;     // a text's byte is cheap: it is text
constexpr double kRawByteBits = 7.75;   // raw bytes: what no kind describes better
constexpr double kZeroByteBits = 0.22;  // zeros are close to free, not quite
constexpr double kImplausible = 1e6;    // a kind that cannot hold the bytes
constexpr int32_t kWidestRun = 1024;    // texts and zero runs wider are cut
constexpr int32_t kWidestRaw = 64;
constexpr size_t kBytesWeighed = size_t{4} << 20;

// Bytes of a text: printable code page 850, and the line breaks and tabs
// texts of records hold; 0xFF (sign extension, mostly) is not text.
bool TextByte(uint8_t b) {
  return (b >= 0x20 && b != 0x7F && b != 0xFF) || b == '\n' || b == '\r' || b == '\t';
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

// The bits of IEEE numbers at o: the significant bits of each mantissa and
// a few for the exponent; a value no data holds makes the kind impossible.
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
    bits += mantissa_bits - trailing + (width == 8 ? 6 : 5);
  }
  return bits;
}

// What is known of each record at an offset, kept from the offset behind.
struct Run {
  int32_t text = 0;   // text bytes from here
  int32_t zeros = 0;  // zero bytes from here
  int32_t room = 0;   // widest text field from here: its text, then zeros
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

// The fields of the cheapest description, in order.
std::vector<Column> CutIntoFields(const Records& recs, int32_t size) {
  const auto n = static_cast<double>(recs.size());
  std::vector<Field> best(static_cast<size_t>(size) + 1);
  best[static_cast<size_t>(size)].cost = 0;
  std::vector<Run> runs(recs.size());
  std::vector<int32_t> longer;  // records whose text is at least w long, by w
  auto consider = [&](int32_t o, Kind kind, int32_t width, double bits) {
    const double cost = bits + n * kFieldPrice + best[static_cast<size_t>(o + width)].cost;
    if (cost < best[static_cast<size_t>(o)].cost)
      best[static_cast<size_t>(o)] = {kind, width, cost};
  };
  for (int32_t o = size - 1; o >= 0; --o) {
    int32_t room = kWidestRun, zeros = kWidestRun, most_text = 0;
    for (size_t k = 0; k < recs.size(); ++k) {
      const uint8_t b = recs[k][static_cast<size_t>(o)];
      Run& r = runs[k];
      r.zeros = b == 0 ? std::min(kWidestRun, r.zeros + 1) : 0;
      r.text = TextByte(b) ? std::min(kWidestRun, r.text + 1) : 0;
      r.room = TextByte(b) ? std::min(kWidestRun, r.room + 1) : r.zeros;
      room = std::min(room, r.room);
      zeros = std::min(zeros, r.zeros);
      most_text = std::max(most_text, r.text);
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
      if (w <= left) consider(o, Kind::kFloat, w, FloatCost(recs, o, w));
    }
    // A text of width w costs its bytes up to w in every record; some record
    // must hold a text there, and none a byte that no text holds.
    room = std::min(room, left);
    if (most_text > 0 && room >= 2) {
      longer.assign(static_cast<size_t>(room) + 2, 0);
      for (const Run& r : runs) ++longer[static_cast<size_t>(std::min(r.text, room + 1))];
      for (int32_t w = room; w >= 0; --w)
        longer[static_cast<size_t>(w)] += longer[static_cast<size_t>(w) + 1];
      double bits = 0;
      for (int32_t w = 1; w <= room; ++w) {
        bits += kTextCharBits * longer[static_cast<size_t>(w)];
        if (w >= 2) consider(o, Kind::kText, w, bits);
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
  // stays bounded: a few million bytes are plenty to tell the fields apart.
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
