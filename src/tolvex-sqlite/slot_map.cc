// The position <-> slot map of a live table.
#include "slot_map.h"

#include <new>

#include "tolvex/tolvex.h"

namespace tolvex_sqlite {

void SlotMap::Drop() {
  ready_ = false;
  slot_of_.clear();
  position_of_.clear();
}

bool SlotMap::Build(Tolvex& db) {
  Drop();
  const int32_t n = db.Registros();
  slot_of_.resize(static_cast<size_t>(n));
  // Sized by slot, free ones included, so a slot that no live record holds stays at -1.
  position_of_.assign(static_cast<size_t>(db.NRegTotal()), -1);
  for (int32_t k = 0; k < n; ++k) {
    int32_t slot = 0;
    if (db.SlotReg(k, &slot) != 0 || slot < 0 || slot >= db.NRegTotal()) {
      Drop();
      return false;
    }
    slot_of_[static_cast<size_t>(k)] = slot;
    position_of_[static_cast<size_t>(slot)] = k;
  }
  ready_ = true;
  return true;
}

int32_t SlotMap::PositionOf(int64_t slot) const {
  if (slot < 0 || slot >= static_cast<int64_t>(position_of_.size())) return -1;
  return position_of_[static_cast<size_t>(slot)];
}

// Positions before `from` have not moved and are left alone. Inserting slot 9 at position 1 of {4,
// 7, 2} gives {4, 9, 7, 2}, and Renumber(1) then sets slots 9, 7 and 2 to positions 1, 2 and 3.
void SlotMap::Renumber(int32_t from) {
  for (size_t k = static_cast<size_t>(from); k < slot_of_.size(); ++k) {
    position_of_[static_cast<size_t>(slot_of_[k])] = static_cast<int32_t>(k);
  }
}

void SlotMap::Inserted(int32_t pos, int32_t slot) {
  if (!ready_) return;
  try {
    if (static_cast<size_t>(slot) >= position_of_.size()) {
      position_of_.resize(static_cast<size_t>(slot) + 1, -1);
    }
    slot_of_.insert(slot_of_.begin() + pos, slot);
  } catch (const std::bad_alloc&) {
    Drop();  // the change is made: the next lookup reads the index
    return;
  }
  Renumber(pos);
}

void SlotMap::Deleted(int32_t pos) {
  if (!ready_) return;
  // Cleared before the erase, while slot_of_ still names the slot; Renumber visits only slots
  // still listed and would leave the old position behind.
  position_of_[static_cast<size_t>(slot_of_[static_cast<size_t>(pos)])] = -1;
  slot_of_.erase(slot_of_.begin() + pos);
  Renumber(pos);
}

}  // namespace tolvex_sqlite
