// Reading and overwriting one record by logical position.
//
// Two transfers: the 5-byte entry at the position, then the record's bytes in
// the slot that the entry names. Neither touches the index or the header.
#include "slot_file.h"
#include "tolvex.h"

namespace {

// The entry must be live and name a slot the header counts; anything else is
// a damaged index, refused before any record byte moves.
bool Usable(const BTree& inx, int32_t total) {
  return inx.code == tolvex::kLiveCode && inx.pos >= 0 && inx.pos < total;
}

}  // namespace

int Tolvex::LocateReg(int32_t pos, int32_t* slot, int32_t* saved_actual) {
  // 1-2. A file in use, and a position inside the live run.
  if (rError == 1) return Fail(5);
  if (!Settled()) return 1;
  if (pos < 0 || pos >= TolvexHeader.NRegistros) return Fail(4);
  // 3. The position becomes the current record before its entry is examined.
  *saved_actual = NRegActual;
  NRegActual = pos;
  // 4-6. Its entry, which must be live.
  BTree inx;
  if (!handle_Tolvex->ReadEntry(pos, &inx)) return FailIo(TolvexHeader, *saved_actual);
  if (!Usable(inx, TolvexHeader.NRegTotal)) return Fail(4);
  *slot = inx.pos;
  return 0;
}

int Tolvex::LeeReg(void* dato, int32_t pos) {
  int32_t slot, saved_actual;
  if (LocateReg(pos, &slot, &saved_actual) != 0) return 1;
  // 7. The record's bytes into the caller's buffer.
  if (!handle_Tolvex->ReadData(slot, dato)) return FailIo(TolvexHeader, saved_actual);
  return 0;
}

int Tolvex::EscribeReg(const void* dato, int32_t pos) {
  int32_t slot, saved_actual;
  if (LocateReg(pos, &slot, &saved_actual) != 0) return 1;
  // 7. The caller's bytes into the record's slot.
  if (!handle_Tolvex->WriteData(slot, dato)) return FailIo(TolvexHeader, saved_actual);
  return 0;
}
