/*
 * Converts the header between its struct and its 245 bytes on disk; each decoder mirrors its
 * encoder offset for offset, so a change to one side must be made in the other.
 */
#include "format/format.h"

#include <cstring>

namespace tolvex {

void EncodeYourHeader(const YourHeader& y, uint8_t out[kYourHeaderSize]) {
  std::memcpy(out, y.ProgName, 15);
  out[15] = static_cast<uint8_t>(y.VerHi);
  out[16] = static_cast<uint8_t>(y.VerLow);
  // 15 + 1 + 1 + 200 bytes make up the 217 of kYourHeaderSize, leaving no gap.
  std::memcpy(out + 17, y.Other, 200);
}

void DecodeYourHeader(const uint8_t in[kYourHeaderSize], YourHeader* y) {
  // Copied whole, with no terminator added.
  std::memcpy(y->ProgName, in, 15);
  y->VerHi = static_cast<int8_t>(in[15]);
  y->VerLow = static_cast<int8_t>(in[16]);
  std::memcpy(y->Other, in + 17, 200);
}

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  std::memcpy(out + kOffNBD, h.NBD, 13);
  out[kOffEofCode] = static_cast<uint8_t>(h.Eof_Code);
  out[kOffVerHi] = static_cast<uint8_t>(h.VerHi);
  out[kOffVerLow] = static_cast<uint8_t>(h.VerLow);
  // Fills bytes 16 to 232, right up to NRegistros at 233.
  EncodeYourHeader(h.MyHeader, out + kOffMyHeader);
  PutInt32(out + kOffNRegistros, h.NRegistros);
  PutInt32(out + kOffNRegTotal, h.NRegTotal);
  PutInt32(out + kOffSizeReg, h.SizeReg);
}

// Accepts any bytes, even negative counts; HeaderFaults does the judging.
void DecodeHeader(const uint8_t in[kHeaderSize], Header* h) {
  std::memcpy(h->NBD, in + kOffNBD, 13);
  h->Eof_Code = static_cast<int8_t>(in[kOffEofCode]);
  h->VerHi = static_cast<int8_t>(in[kOffVerHi]);
  h->VerLow = static_cast<int8_t>(in[kOffVerLow]);
  DecodeYourHeader(in + kOffMyHeader, &h->MyHeader);
  h->NRegistros = GetInt32(in + kOffNRegistros);
  h->NRegTotal = GetInt32(in + kOffNRegTotal);
  h->SizeReg = GetInt32(in + kOffSizeReg);
}

}  // namespace tolvex
