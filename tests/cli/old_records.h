// Records as an old DOS program leaves them, made from a seed: 3 to 8 packed
// members of texts (4 to 40 bytes, one to three Spanish words in code page
// 850; in about a third of the records stale bytes of an earlier value after
// the NUL, in some a text that fills its field), 16- and 32-bit integers of
// both signs, doubles of two decimals, floats, and 1-byte numbers 0 to 9;
// 40 to 120 records. The layout guess is measured on these.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cp850.h"

namespace cli_test {

enum class OldKind { kText, kShort, kLong, kDouble, kFloat, kDigit };

struct OldMember {
  OldKind kind;
  int32_t offset;
  int32_t size;
};

struct OldFile {
  std::vector<OldMember> members;
  int32_t size = 0;
  std::vector<std::vector<uint8_t>> records;
};

// The words, as UTF-8 here and as code page 850 in the records.
inline const std::vector<std::string>& SpanishWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (const char* s :
         {"Peña",    "Muñoz",  "García",   "José",    "María",     "Martínez", "Córdoba",
          "Cádiz",   "León",   "Ávila",    "Logroño", "Castellón", "Núñez",    "Sánchez",
          "Pérez",   "López",  "Gómez",    "Díaz",    "Ruiz",      "Álvarez",  "Romero",
          "Navarro", "Torres", "Ramos",    "calle",   "mayor",     "plaza",    "camión",
          "jamón",   "azúcar", "tornillo", "tuerca",  "cliente",   "habitual", "norte",
          "sur",     "Madrid", "Málaga",   "Sevilla", "Zaragoza",  "Bilbao",   "Vigo",
          "Ana",     "Luis",   "Eva",      "Pedro",   "Ángel",     "Inés",     "señor",
          "año",     "niño",   "ronda",    "paseo",   "oficina",   "almacén",  "pago"}) {
      w.push_back(cp850::FromUtf8(s));
    }
    return w;
  }();
  return words;
}

class OldFileMaker {
 public:
  explicit OldFileMaker(uint32_t seed) : rng_(seed) {}

  OldFile Make() {
    OldFile f;
    const int members = static_cast<int>(Between(3, 8));
    for (int i = 0; i < members; ++i) {
      OldMember m{};
      m.offset = f.size;
      switch (rng_() % 6) {
        case 0:
        case 1:
          m.kind = OldKind::kText;
          m.size = static_cast<int32_t>(Between(4, 40));
          break;
        case 2:
          m.kind = rng_() % 2 ? OldKind::kShort : OldKind::kLong;
          m.size = m.kind == OldKind::kShort ? 2 : 4;
          break;
        case 3:
          m.kind = OldKind::kDouble;
          m.size = 8;
          break;
        case 4:
          m.kind = OldKind::kFloat;
          m.size = 4;
          break;
        default:
          m.kind = OldKind::kDigit;
          m.size = 1;
      }
      f.size += m.size;
      f.members.push_back(m);
    }
    // Each number member keeps one range over its records, as a field does.
    std::vector<int> ranges;
    for (size_t i = 0; i < f.members.size(); ++i) ranges.push_back(static_cast<int>(rng_() % 3));
    const int64_t records = Between(40, 120);
    for (int64_t r = 0; r < records; ++r) {
      std::vector<uint8_t> rec(static_cast<size_t>(f.size), 0);
      for (size_t i = 0; i < f.members.size(); ++i) {
        Fill(f.members[i], ranges[i], rec.data() + f.members[i].offset);
      }
      f.records.push_back(std::move(rec));
    }
    return f;
  }

 private:
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(rng_() % static_cast<uint64_t>(hi - lo + 1));
  }
  static void Store(uint8_t* p, int32_t n, uint64_t v) {
    for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::string Words() {
    const auto& words = SpanishWords();
    std::string t = words[rng_() % words.size()];
    for (int64_t n = Between(1, 3); n > 1; --n) t += " " + words[rng_() % words.size()];
    return t;
  }
  void Text(int32_t width, uint8_t* p) {
    std::string t = Words();
    // Some records fill the field to its last byte, with no NUL.
    const bool fill = rng_() % 8 == 0;
    while (fill && t.size() < static_cast<size_t>(width)) t += " " + Words();
    if (t.size() > static_cast<size_t>(width - (fill ? 0 : 1))) {
      t.resize(static_cast<size_t>(width - (fill ? 0 : 1)));
    }
    std::memcpy(p, t.data(), t.size());
    if (t.size() + 1 >= static_cast<size_t>(width) || rng_() % 3 != 0) return;
    // What an uncleared buffer held: random bytes, an earlier longer text,
    // or a compiler's 0xCC fill, from the byte after the NUL on.
    const size_t from = t.size() + 1;
    const size_t to = rng_() % 2 ? static_cast<size_t>(width)
                                 : from + rng_() % (static_cast<size_t>(width) - from) + 1;
    const std::string earlier = Words() + " " + Words() + " " + Words();
    const int style = static_cast<int>(rng_() % 3);
    for (size_t i = from; i < to; ++i) {
      p[i] = style == 0   ? static_cast<uint8_t>(rng_())
             : style == 1 ? static_cast<uint8_t>(i < earlier.size() ? earlier[i] : 0)
                          : 0xCC;
    }
  }
  void Fill(const OldMember& m, int range, uint8_t* p) {
    switch (m.kind) {
      case OldKind::kText:
        return Text(m.size, p);
      case OldKind::kShort: {
        const int64_t v = range == 0   ? Between(0, 999)
                          : range == 1 ? Between(-500, 500)
                                       : Between(-32768, 32767);
        return Store(p, 2, static_cast<uint64_t>(v));
      }
      case OldKind::kLong: {
        const int64_t v = range == 0   ? Between(0, 5000000)
                          : range == 1 ? Between(-100000, 100000)
                                       : Between(INT32_MIN, INT32_MAX);
        return Store(p, 4, static_cast<uint64_t>(v));
      }
      case OldKind::kDouble: {
        const int64_t cents = range == 0   ? Between(1, 9999)
                              : range == 1 ? Between(-1000000, 1000000)
                                           : Between(1, 99999999);
        const double v = static_cast<double>(cents) / 100;
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return Store(p, 8, bits);
      }
      case OldKind::kFloat: {
        const double v = range == 0   ? static_cast<double>(Between(1, 999)) / 10
                         : range == 1 ? static_cast<double>(Between(-50000, 50000)) / 100
                                      : std::ldexp(static_cast<double>(Between(1, 1 << 20)), -12);
        const auto f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Store(p, 4, bits);
      }
      case OldKind::kDigit:
        *p = static_cast<uint8_t>(Between(0, 9));
        return;
    }
  }

  std::mt19937 rng_;
};

}  // namespace cli_test
