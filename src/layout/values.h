// The text of one field, both ways: decoding a column's bytes into the text
// every output format shares (UTF-8 texts, decimal numbers, hex bytes), and
// encoding text back into a record with every check a field needs.
//
// Decoding never fails and is exact: floats are written in the shortest form
// that reads back to the same bits, so a dump loaded again gives the same
// bytes. Encoding refuses, with the column's name and the reason, a text
// longer than its field or with a character CP850 lacks, a number out of its
// range, malformed hex; a refused value leaves the record as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "layout.h"

namespace tolvex_cli {

// The CP850 text of a field of `width` bytes, up to its first NUL, as UTF-8.
void AppendText(std::string& out, const uint8_t* p, int32_t width);
// Lower-case hex digits of n bytes.
void AppendHex(std::string& out, const uint8_t* p, int32_t n);
// A number column in decimal; non-finite floats as NaN, Infinity, -Infinity.
void AppendNumber(std::string& out, const Column& c, const uint8_t* rec);
// A number column's value: integers sign- or zero-extended from their width,
// floats widened to double.
int64_t IntValue(const Column& c, const uint8_t* rec);
double FloatValue(const Column& c, const uint8_t* rec);
// False for a float column holding NaN or an infinity.
bool IsFinite(const Column& c, const uint8_t* rec);
// Whether the text of a text column is empty.
inline bool TextEmpty(const Column& c, const uint8_t* rec) { return rec[c.offset] == 0; }

// Puts `text` (UTF-8, decimal, or hex for bytes, with or without a leading
// \x) into column c of rec.
bool EncodeValue(const Column& c, std::string_view text, uint8_t* rec, std::string* error);

}  // namespace tolvex_cli
