// The layout guess on records of many generated layouts: texts (some filling
// their field, some with a line break), 8-, 16- and 32-bit numbers, floats
// and doubles, arrays and raw bytes, a few dozen records each. The guess has
// to find each field's boundaries and kind; the score over all the layouts
// is printed, and held to a floor. Then files as old programs leave them
// (old_records.h), which the guess must get exactly.
#include "guess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layout.h"
#include "old_records.h"

namespace {

using tolvex_cli::Column;
using tolvex_cli::Kind;
using tolvex_cli::Layout;

using Records = std::vector<std::vector<uint8_t>>;

// One layout to be guessed and how its data is drawn. The flags steer Values only; the guess
// itself is never told of them.
struct Case {
  const char* declaration;
  bool full_texts;  // some texts fill their whole field, with no NUL
  bool negatives;   // numbers of both signs
};

// Layouts of the kind old programs kept: customers, stock, accounts,
// measurements, with the field kinds mixed in many orders.
const Case kCases[] = {
    {"struct A { char nombre[15]; char apellidos[30]; long dni; short grupo; };", false, false},
    {"struct B { char code[8]; double price; short stock; long sold; };", true, false},
    {"struct C { short id; double saldo; char titular[20]; };", false, true},
    {"struct D { long n; long m; char city[12]; };", false, true},
    {"struct E { char name[10]; float weight; float height; unsigned char age; };", true, false},
    {"struct F { unsigned char flags; char tag[6]; short x; short y; };", false, true},
    {"struct G { char street[24]; char zip[5]; char town[16]; };", true, false},
    {"struct H { double lat; double lon; short alt; char place[18]; };", false, true},
    {"struct I { long values[3]; char label[9]; };", false, true},
    {"struct J { short a[4]; double total; };", false, true},
    {"struct K { char sku[12]; unsigned char raw[6]; long qty; };", false, false},
    {"struct L { char first[12]; char last[20]; char phone[10]; long born; };", true, false},
    {"struct M { float t[4]; char station[8]; };", false, true},
    {"struct N { unsigned short year; unsigned char month; unsigned char day; char what[30]; };",
     false, false},
    {"struct O { long account; double balance; double limit; char owner[25]; };", false, true},
    {"struct P { char isbn[13]; char title[40]; short pages; float price; };", true, false},
    {"struct Q { short s; long l; short t; double d; };", false, true},
    {"struct R { char note[60]; };", false, false},
    {"struct S { unsigned char bytes[8]; short n; };", false, false},
    {"struct T { char dept[4]; short floor; long ext; char boss[16]; float budget; };", true, true},
    {"struct U { double a; float b; long c; short d; char e[7]; };", false, true},
    {"struct V { char code[3]; char desc[22]; long cost; long price; short vat; };", true, false},
    {"struct W { short h; short m; short s; char event[14]; };", false, false},
    {"struct X { char id[6]; double readings[3]; };", false, true},
};

// The order matters: second words come from the first 5 entries and the padding of full texts from
// the first 7.
const char* const kWords[] = {
    "Ana",      "Luis",  "Eva",         "Jose Maria", "Garcia",
    "Munoz",    "Pena",  "Madrid",      "Malaga",     "Calle Mayor",
    "Sevilla",  "Norte", "Tornillo M8", "Tuerca",     "Cliente habitual",
    "Zaragoza", "Pedro", "Lopez",       "Avenida",    "Ok",
};

// Random values that look like data of each kind.
class Values {
 public:
  // Keeps a reference to the case, which must outlive this object; the entries of kCases do. With
  // the same seed and the same calls the data repeats from run to run, so a drop in the score
  // comes from a change in the code.
  Values(uint32_t seed, const Case& c) : rng_(seed), case_(c) {}

  // Writes one value of the column's kind at p, the start of the field. The field must be zero
  // beforehand, because Text stores neither a NUL nor padding.
  void Fill(const Column& col, uint8_t* p) {
    switch (col.kind) {
      case Kind::kText:
        return Text(col.size, p);
      case Kind::kBytes:
        for (int32_t i = 0; i < col.size; ++i) p[i] = static_cast<uint8_t>(rng_());
        return;
      case Kind::kInt:
      case Kind::kUInt:
        return Int(col, p);
      case Kind::kFloat:
        return Float(col.size, p);
    }
  }

 private:
  // Both ends are included: Between(10, 30) takes a remainder of 21 and gives 10 to 30. The
  // generator yields 32 bits at a time, just enough for the widest span asked for, 0 to
  // 4294967295.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(rng_() % static_cast<uint64_t>(hi - lo + 1));
  }
  void Text(int32_t width, uint8_t* p) {
    std::string t = kWords[rng_() % std::size(kWords)];
    // One text in four gets a second word, and a third of those are joined by a line break.
    if (rng_() % 4 == 0) t += std::string(rng_() % 3 == 0 ? "\n" : " ") + kWords[rng_() % 5];
    if (case_.full_texts && rng_() % 4 == 0) {
      while (t.size() < static_cast<size_t>(width)) t += " " + std::string(kWords[rng_() % 7]);
    }
    if (t.size() > static_cast<size_t>(width)) t.resize(static_cast<size_t>(width));
    // Without full_texts the last byte has to stay a NUL. "Garcia" in char id[6] fills the field,
    // loses its last letter and is stored as "Garci" and a zero.
    if (!case_.full_texts && t.size() == static_cast<size_t>(width)) t.pop_back();
    std::memcpy(p, t.data(), t.size());
  }
  void Int(const Column& c, uint8_t* p) {
    const bool u = c.kind == Kind::kUInt;
    const int bits = 8 * c.size;
    int64_t v;
    switch (rng_() % 3) {
      case 0:
        // The limits of this case and the next fit the signed type of each width, for example 120
        // in a signed char.
        v = Between(0, bits == 8 ? 100 : 999);  // counts, codes
        break;
      case 1:
        v = Between(0, bits == 32 ? 3000000 : (bits == 16 ? 20000 : 120));
        break;
      default:
        // The full positive range of the type. The shifted 1 is 64 bits wide because 1 << 32 would
        // overflow an int.
        v = u ? Between(0, (int64_t{1} << bits) - 1) : Between(0, (int64_t{1} << (bits - 1)) - 1);
    }
    // Negation follows a draw from zero up, so the lowest value of a type, such as -32768, does
    // not occur.
    if (!u && case_.negatives && rng_() % 3 == 0) v = -v;
    // Stores the low byte first whatever the machine's order. The cast makes a negative value
    // two's complement, so -2 in a short becomes FE FF.
    for (int i = 0; i < c.size; ++i)
      p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  }
  void Float(int32_t size, uint8_t* p) {
    double v;
    switch (rng_() % 3) {
      case 0:
        // From 0.25 to 100, all exact in binary, so the low bytes of the fraction are zero.
        v = static_cast<double>(Between(1, 400)) / 4;  // halves and quarters
        break;
      case 1:
        v = static_cast<double>(Between(1, 9999999)) / 100;  // money
        break;
      default:
        // Up to 30 random bits scaled down by 2^10 to 2^30, which gives values from about 1e-9 to
        // about a million with busy fractions.
        v = std::ldexp(static_cast<double>(Between(1, 1 << 30)),
                       -static_cast<int>(Between(10, 30)));
    }
    if (case_.negatives && rng_() % 3 == 0) v = -v;
    if (size == 8) {
      std::memcpy(p, &v, 8);
    } else {
      // Rounded to a float first; copying four bytes of the double would store half of another
      // number.
      const auto f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    }
  }

  std::mt19937 rng_;
  const Case& case_;
};

// What a field is, for the score: a text, a whole number, a float or raw
// bytes, at its offset and of its width (signedness cannot be told apart).
std::string FieldOf(const Column& c) {
  // kInt and kUInt both fall through to "int", so a guess of the wrong signedness still counts as
  // right.
  const char* kind = c.kind == Kind::kText    ? "text"
                     : c.kind == Kind::kBytes ? "bytes"
                     : c.kind == Kind::kFloat ? "float"
                                              : "int";
  // Struct B gives text8@0, float8@8, int2@16 and int4@18. Two fields match only if kind, width
  // and offset all agree.
  return std::string(kind) + std::to_string(c.size) + "@" + std::to_string(c.offset);
}

TEST(Guess, FindsTheFieldsOfManyLayouts) {
  int layouts_right = 0, fields = 0, fields_right = 0;
  std::string report;
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    Layout truth;
    std::string error;
    ASSERT_TRUE(tolvex_cli::ParseDeclaration(c.declaration, {}, &truth, &error)) << error;
    // Each layout has its own seed, so adding one at the end of kCases leaves the data of the
    // others unchanged.
    Values values(static_cast<uint32_t>(7 + k), c);
    // From 30 records for the first layout to 99 for the last of the 24. The zeros are what ends
    // the texts.
    Records recs(30 + 3 * k, std::vector<uint8_t>(static_cast<size_t>(truth.size), 0));
    for (auto& r : recs) {
      for (const Column& col : truth.columns) values.Fill(col, r.data() + col.offset);
    }
    // The guess sees only the bytes, the record size and a file name. Its answer is a declaration,
    // read back by the same parser as the true one so that both can be compared column by column.
    const std::string decl = tolvex_cli::GuessDeclaration(recs, truth.size, "x.fil");
    Layout guess;
    ASSERT_TRUE(tolvex_cli::ParseDeclaration(decl, {}, &guess, &error)) << error << "\n" << decl;
    ASSERT_EQ(guess.size, truth.size);
    std::vector<std::string> guessed;
    for (const Column& g : guess.columns) guessed.push_back(FieldOf(g));
    int right = 0;
    std::string missed;
    // Elements of a number array are columns of their own, so long values[3] counts as three
    // fields to find.
    for (const Column& t : truth.columns) {
      const std::string f = FieldOf(t);
      if (std::find(guessed.begin(), guessed.end(), f) != guessed.end()) {
        ++right;
      } else {
        missed += " " + f;
      }
    }
    fields += static_cast<int>(truth.columns.size());
    fields_right += right;
    // A layout is right only when none of its fields is missed; otherwise both lists go into the
    // report.
    if (missed.empty()) {
      ++layouts_right;
    } else {
      std::string got;
      for (const std::string& g : guessed) got += " " + g;
      report += std::string(c.declaration) + "\n  missed:" + missed + "\n  guessed:" + got + "\n";
    }
  }
  std::printf("layout guess: %d of %zu layouts right, %d of %d fields right\n%s", layouts_right,
              std::size(kCases), fields_right, fields, report.c_str());
  // At least three quarters of the layouts, 18 of 24, and nine tenths of the fields. Multiplying
  // both sides keeps the test in whole numbers, where a division would round.
  EXPECT_GE(layouts_right * 4, static_cast<int>(std::size(kCases)) * 3);
  EXPECT_GE(fields_right * 10, fields * 9);
}

// The fields of a layout as "kind size@offset", the kinds told apart as a
// user must know them: text, integer, floating, raw bytes.
std::string Shape(const Layout& l) {
  std::string out;
  for (const Column& c : l.columns) {
    const char* kind = c.kind == Kind::kText    ? "text"
                       : c.kind == Kind::kBytes ? "bytes"
                       : c.kind == Kind::kFloat ? "floating"
                                                : "integer";
    out += std::string(out.empty() ? "" : " ") + kind + std::to_string(c.size) + "@" +
           std::to_string(c.offset);
  }
  return out;
}

std::string Shape(const cli_test::OldFile& f) {
  Layout l;
  for (const cli_test::OldMember& m : f.members) {
    Column c;
    c.offset = m.offset;
    c.size = m.size;
    c.kind = m.kind == cli_test::OldKind::kText ? Kind::kText
             : m.kind == cli_test::OldKind::kDouble || m.kind == cli_test::OldKind::kFloat
                 ? Kind::kFloat
                 : Kind::kInt;
    l.columns.push_back(c);
  }
  return Shape(l);
}

// How many of the files made from seeds first..first+count-1 are guessed
// exactly; the ones missed go to `report`.
int Exact(uint32_t first, uint32_t count, std::string* report) {
  int exact = 0;
  for (uint32_t seed = first; seed < first + count; ++seed) {
    const cli_test::OldFile f = cli_test::OldFileMaker(seed).Make();
    const std::string decl = tolvex_cli::GuessDeclaration(f.records, f.size, "old.fil");
    Layout guess;
    std::string error;
    if (!tolvex_cli::ParseDeclaration(decl, {}, &guess, &error)) {
      ADD_FAILURE() << error << "\n" << decl;
      continue;
    }
    if (Shape(guess) == Shape(f)) {
      ++exact;
    } else if (report != nullptr) {
      *report += "seed " + std::to_string(seed) + "\n  made:    " + Shape(f) +
                 "\n  guessed: " + Shape(guess) + "\n";
    }
  }
  return exact;
}

TEST(Guess, GetsFilesOfOldProgramsExactly) {
  std::string report;
  const int exact = Exact(1, 24, &report);
  const int wide = Exact(1000, 400, nullptr);
  std::printf("old program files guessed exactly: %d of 24; %d of 400 more\n%s", exact, wide,
              report.c_str());
  EXPECT_GE(exact, 20);
  EXPECT_GE(wide * 100, 400 * 80);
}

}  // namespace
