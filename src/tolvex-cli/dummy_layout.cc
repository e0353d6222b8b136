// Decoding, encoding and text conversion of the console program's record.
#include "dummy_layout.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "cp850.h"
#include "format.h"

namespace tolvex_cli {
namespace {

// Stops at the first NUL or after width bytes, whichever comes first, so a field filled to its
// last byte is never read past its end.
std::string TextAt(const uint8_t* p, size_t width) {
  const auto* end = std::find(p, p + width, uint8_t{0});
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

// UTF-8 to a CP850 text that must fit `width` bytes with its NUL.
bool ToRecordText(const std::string& utf8, const char* name, size_t width, std::string* out,
                  std::string* error) {
  *out = cp850::FromUtf8(utf8);
  // The conversion puts '?' for what it cannot map, so any '?' more than the
  // input had is a lost character.
  if (std::count(out->begin(), out->end(), '?') != std::count(utf8.begin(), utf8.end(), '?')) {
    *error = std::string(name) + " has a character that code page 850 lacks, or is not UTF-8";
    return false;
  }
  // TextAt would end the text at such a byte, and what follows it would be lost on reading back.
  if (out->find('\0') != std::string::npos) {
    *error = std::string(name) + " holds a NUL byte";
    return false;
  }
  // The length is taken after conversion, because UTF-8 may need more bytes: fourteen "ñ" are 28
  // bytes in UTF-8 but 14 in code page 850, which just fits a width of 15.
  if (out->size() > width - 1) {
    *error = std::string(name) + " is " + std::to_string(out->size()) +
             " bytes in code page 850; at most " + std::to_string(width - 1) + " fit";
    return false;
  }
  return true;
}

// from_chars skips no blanks and takes no leading plus, and ptr must reach the end, so "", " 7",
// "+7" and "12x" are all refused. For an int16_t, "40000" gets the range message instead.
template <typename Int>
bool ToNumber(const std::string& text, const char* name, Int* out, std::string* error) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  if (ec == std::errc::result_out_of_range) {
    *error = std::string(name) + " " + text + " is out of range (" +
             std::to_string(std::numeric_limits<Int>::min()) + " to " +
             std::to_string(std::numeric_limits<Int>::max()) + ")";
    return false;
  }
  if (ec != std::errc() || ptr != end) {
    *error = std::string(name) + " \"" + text + "\" is not a whole number";
    return false;
  }
  return true;
}

}  // namespace

DummyRecord DecodeDummy(const uint8_t* rec) {
  DummyRecord r;
  r.nombre = TextAt(rec, kNombreWidth);
  r.apellidos = TextAt(rec + kOffApellidos, kApellidosWidth);
  r.dni = tolvex::GetInt32(rec + kOffDni);
  // The low byte comes first. Bytes FF FF make 65535, which the cast to int16_t turns into -1.
  r.grupo = static_cast<int16_t>(uint16_t{rec[kOffGrupo]} | uint16_t{rec[kOffGrupo + 1]} << 8);
  return r;
}

void EncodeDummy(const DummyRecord& r, uint8_t out[kDummySize]) {
  // Zeroing first supplies the NUL behind each text as well as the filler after it, since the
  // copies below write text bytes only.
  std::memset(out, 0, kDummySize);
  // A text that is too long is cut to width - 1 bytes without an error; ParseDummyFields is where
  // such a text is refused.
  std::memcpy(out, r.nombre.data(), std::min(r.nombre.size(), kNombreWidth - 1));
  std::memcpy(out + kOffApellidos, r.apellidos.data(),
              std::min(r.apellidos.size(), kApellidosWidth - 1));
  tolvex::PutInt32(out + kOffDni, r.dni);
  const auto g = static_cast<uint16_t>(r.grupo);
  out[kOffGrupo] = static_cast<uint8_t>(g);
  out[kOffGrupo + 1] = static_cast<uint8_t>(g >> 8);
}

YourHeader DummyProgramHeader() {
  YourHeader h{};
  // sizeof a string literal counts its NUL, so 14 bytes are copied; the rest of the header stays
  // zero from h{}.
  std::memcpy(h.ProgName, "Dummy Prog...", sizeof "Dummy Prog...");
  h.VerHi = 1;
  h.VerLow = 0;
  return h;
}

// Built once on the first call and shared afterwards. The order has to match DummyFields and the
// indexes in ParseDummyFields.
const std::vector<std::string>& DummyColumns() {
  static const std::vector<std::string> columns = {"nombre", "apellidos", "DNI", "Grupo"};
  return columns;
}

std::vector<std::string> DummyFields(const DummyRecord& r) {
  return {cp850::ToUtf8(r.nombre), cp850::ToUtf8(r.apellidos), std::to_string(r.dni),
          std::to_string(r.grupo)};
}

std::optional<DummyRecord> ParseDummyFields(const std::vector<std::string>& fields,
                                            std::string* error) {
  // The count is checked first because the fields are then read by fixed index.
  if (fields.size() != DummyColumns().size()) {
    *error = std::to_string(fields.size()) + " fields where the layout has 4 (nombre, " +
             "apellidos, DNI, Grupo)";
    return std::nullopt;
  }
  DummyRecord r;
  // The || chain stops at the first field that fails, so error holds the reason for that one
  // alone.
  if (!ToRecordText(fields[0], "nombre", kNombreWidth, &r.nombre, error) ||
      !ToRecordText(fields[1], "apellidos", kApellidosWidth, &r.apellidos, error) ||
      !ToNumber(fields[2], "DNI", &r.dni, error) ||
      !ToNumber(fields[3], "Grupo", &r.grupo, error)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace tolvex_cli
