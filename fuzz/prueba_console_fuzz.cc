// Fuzz target: the console's formatted input and key layer on arbitrary
// input bytes, through the in-memory device.
//
// Input: byte 0 bit 0 chooses UTF-8 conversion, and its bits 1 to 7, when
// not 0, a pause of the sender before every that many bytes (which ends an
// escape sequence); byte 1 gives the number of actions (up to 32), one byte
// each, that follow; the rest is what the device delivers. Actions: the
// program's reads ("%14s %49s %ld %d", "%14s", "%d %d"), a key read,
// discarding the buffered input, and printing what was read back out.
//
// What must hold for every input: no crash and no sanitizer report (the
// targets are exactly as large as the formats allow, so a byte written past
// one is caught); a read converts at most its fields, or reports the end of
// input before any; a word it stores is NUL-terminated within its width and
// holds no white space; the targets of fields not converted keep what they
// held; a read said to be cut short by the end converted fewer than all its
// fields; a key is a byte, a key sent as an escape sequence or the end of
// input, and the end of input is final.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "require.h"

namespace {

constexpr size_t kMaxActions = 32;

// A word target of exactly width + 1 bytes on the heap, filled with a mark.
class Word {
 public:
  explicit Word(size_t width) : width_(width), bytes_(new char[width + 1]) { Mark(); }
  void Mark() { std::memset(bytes_.get(), '~', width_ + 1); }
  std::span<char> span() { return {bytes_.get(), width_ + 1}; }
  const char* data() const { return bytes_.get(); }
  // The word stored, or the mark, which has no NUL.
  std::string_view view() const { return {bytes_.get(), strnlen(bytes_.get(), width_ + 1)}; }
  bool Marked() const {
    for (size_t i = 0; i <= width_; ++i) {
      if (bytes_[i] != '~') return false;
    }
    return true;
  }
  // A stored word: up to width bytes without white space, then a NUL (the
  // input may hold NUL bytes of its own, so the first NUL can come early).
  bool Stored() const {
    const void* end = std::memchr(bytes_.get(), '\0', width_ + 1);
    if (end == nullptr) return false;
    for (const char* p = bytes_.get(); p != end; ++p) {
      if (std::strchr(" \t\n\v\f\r", *p) != nullptr) return false;
    }
    return true;
  }

 private:
  size_t width_;
  std::unique_ptr<char[]> bytes_;
};

// Checks a read that took `got` of its fields; `kept(i)` says field i still
// holds its mark. A read that found the end of input ends the input for keys.
template <typename Kept>
void CheckRead(const prueba::Console& con, int got, int fields, Kept kept, bool* ended) {
  REQUIRE(got == prueba::Console::kEndOfInput || (got >= 0 && got <= fields));
  for (int i = got < 0 ? 0 : got; i < fields; ++i) REQUIRE(kept(i));
  if (got == prueba::Console::kEndOfInput) {
    REQUIRE(con.LastScanCutByEnd());
    *ended = true;
  }
  if (got == fields) REQUIRE(!con.LastScanCutByEnd());
  if (con.LastScanCutByEnd()) *ended = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const size_t nactions = std::min<size_t>({data[1], kMaxActions, size - 2});
  const uint8_t* actions = data + 2;
  const size_t pause_every = data[0] >> 1;
  std::vector<size_t> gaps;
  for (size_t at = pause_every; pause_every != 0 && at < size; at += pause_every) {
    gaps.push_back(at);
  }
  prueba::MemoryTerminal term(
      std::string(reinterpret_cast<const char*>(data + 2 + nactions), size - 2 - nactions), gaps);
  prueba::Console con(term, utf8);

  Word nombre(14), apellidos(49), name(14);
  constexpr int32_t kDniMark = -77;
  constexpr int16_t kNumberMark = -77;
  int32_t dni = kDniMark;
  int16_t grupo = kNumberMark, adonde = kNumberMark, pordonde = kNumberMark;
  bool ended = false;
  for (size_t i = 0; i < nactions; ++i) {
    switch (actions[i] % 6) {
      case 0: {
        nombre.Mark();
        apellidos.Mark();
        dni = kDniMark;
        grupo = kNumberMark;
        const int got =
            con.Scan("%14s %49s %ld %d", {nombre.span(), apellidos.span(), &dni, &grupo});
        CheckRead(
            con, got, 4,
            [&](int f) {
              if (f < 2) return (f == 0 ? nombre : apellidos).Marked();
              return f == 2 ? dni == kDniMark : grupo == kNumberMark;
            },
            &ended);
        if (got >= 1) REQUIRE(nombre.Stored());
        if (got >= 2) REQUIRE(apellidos.Stored());
        break;
      }
      case 1: {
        name.Mark();
        const int got = con.Scan("%14s", {name.span()});
        CheckRead(
            con, got, 1, [&](int) { return name.Marked(); }, &ended);
        if (got == 1) REQUIRE(name.Stored());
        break;
      }
      case 2: {
        adonde = pordonde = kNumberMark;
        const int got = con.Scan("%d %d", {&adonde, &pordonde});
        CheckRead(
            con, got, 2, [&](int f) { return (f == 0 ? adonde : pordonde) == kNumberMark; },
            &ended);
        break;
      }
      case 3: {
        const int key = con.Getch();
        REQUIRE(key == prueba::Console::kEndOfInput || key == prueba::Console::kSequenceKey ||
                (key >= 0 && key <= 255));
        if (ended) REQUIRE(key == prueba::Console::kEndOfInput);
        ended = key == prueba::Console::kEndOfInput;
        break;
      }
      case 4:
        con.DiscardInput();
        break;
      default:
        // What was read goes back out, through the code page conversion.
        con.Printf("%.14s %.49s %ld %d %d %d\r\n", nombre.data(), apellidos.data(),
                   static_cast<long>(dni), grupo, adonde, pordonde);
        con.Write(name.view());
        break;
    }
  }
  return 0;
}
