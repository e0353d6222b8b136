// The layout guess: a C declaration of the record from the bytes of records.
#include "guess.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "records.h"
#include "values.h"

namespace tolvex_cli {
namespace {

using Records = std::vector<std::vector<uint8_t>>;

bool TextByte(uint8_t b) { return b >= 0x20 && b != 0x7F; }
bool Ext(uint8_t b) { return b == 0x00 || b == 0xFF; }

bool AllZero(const Records& recs, int32_t o, int32_t n) {
  for (const auto& r : recs) {
    for (int32_t i = 0; i < n; ++i) {
      if (r[static_cast<size_t>(o + i)] != 0) return false;
    }
  }
  return true;
}

// How many records hold a nonzero double of plausible size at o; 0 when
// any record holds something no double of real data is.
size_t PlausibleDoubles(const Records& recs, int32_t o) {
  size_t nonzero = 0;
  for (const auto& r : recs) {
    double d;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | r[static_cast<size_t>(o + i)];
    std::memcpy(&d, &bits, 8);
    if (d == 0) continue;
    if (!std::isfinite(d) || std::fabs(d) < 1e-9 || std::fabs(d) > 1e15) return 0;
    ++nonzero;
  }
  return nonzero;
}

// The width of a NUL-ended text at o, or 0 when the bytes there are no text.
int32_t TextWidth(const Records& recs, int32_t o, int32_t size) {
  int32_t longest = 0;
  for (const auto& r : recs) {
    int32_t n = 0;
    while (o + n < size && r[static_cast<size_t>(o + n)] != 0) {
      if (!TextByte(r[static_cast<size_t>(o + n)])) return 0;
      ++n;
    }
    if (o + n == size) return 0;  // no NUL before the end
    longest = std::max(longest, n);
  }
  if (longest < 2) return 0;
  const int32_t least = longest + 1;
  int32_t width = least;
  // The zeros behind the longest text belong to its field...
  while (o + width < size && AllZero(recs, o + width, 1)) ++width;
  // ... unless they are the low bytes of a double of few binary digits, whose
  // high bytes end the run: the start where most records hold one wins.
  int32_t best = width;
  size_t most = 0;
  for (int32_t p = std::max(o + least, o + width - 7); p <= o + width && o + width < size; ++p) {
    const size_t n = p + 8 <= size ? PlausibleDoubles(recs, p) : 0;
    if (n > most) {
      most = n;
      best = p - o;
    }
  }
  return best;
}

bool Long(const Records& recs, int32_t o) {
  bool high_ext = true, low_wide = false, mid_ext = true;
  for (const auto& r : recs) {
    const auto* p = r.data() + o;
    high_ext = high_ext && Ext(p[3]);
    mid_ext = mid_ext && Ext(p[2]);
    low_wide = low_wide || !Ext(p[1]);
  }
  return high_ext && (mid_ext || low_wide);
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
  if (c.kind == Kind::kBytes) *out = "zero in every record";
}

}  // namespace

std::string GuessDeclaration(const Records& recs, int32_t size, const std::string& source) {
  std::vector<Column> guessed;
  int32_t o = 0;
  while (o < size) {
    const int32_t left = size - o;
    Column c;
    c.offset = o;
    if (int32_t w = recs.empty() ? 0 : TextWidth(recs, o, size); w > 0) {
      c = {"text_" + std::to_string(o), Kind::kText, o, w, 0};
    } else if (left >= 8 && PlausibleDoubles(recs, o) > 0) {
      c = {"double_" + std::to_string(o), Kind::kFloat, o, 8, 0};
    } else if (left >= 4 && AllZero(recs, o, 4)) {
      int32_t n = 4;
      while (n < left && AllZero(recs, o + n, 1)) ++n;
      c = {"zero_" + std::to_string(o), Kind::kBytes, o, n, 0};
    } else if (left >= 4 && Long(recs, o)) {
      c = {"long_" + std::to_string(o), Kind::kInt, o, 4, 0};
    } else if (left >= 2) {
      c = {"short_" + std::to_string(o), Kind::kInt, o, 2, 0};
    } else {
      c = {"char_" + std::to_string(o), Kind::kInt, o, 1, 0};
    }
    guessed.push_back(c);
    o += c.size;
  }
  std::ostringstream out;
  out << "/* Guessed from " << recs.size() << (recs.size() == 1 ? " record" : " records") << " of "
      << source << ": check each member, rename it, and pass this back with\n"
      << "   --layout. Offsets are in the names; examples in the comments. */\n"
      << "struct Record {\n";
  for (const Column& c : guessed) {
    std::string decl = "  " + CTypeName(c.kind, c.size) + " " + c.name;
    if (c.kind == Kind::kText || c.kind == Kind::kBytes) decl += "[" + std::to_string(c.size) + "]";
    decl += ";";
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
