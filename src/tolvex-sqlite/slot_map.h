// Both directions between a record's logical position and its data slot,
// the table's rowid. The engine answers position -> slot by itself; the
// other way needs the whole index, so the map reads it once, when a rowid is
// first looked up, and then follows the table's own changes (an insertion or
// a deletion shifts the positions after it, as the engine's index does).
// Anything it cannot follow (a rollback, a failed change, no memory to grow)
// drops it, and the next lookup reads the index again.
#pragma once

#include <cstdint>
#include <vector>

class Tolvex;

namespace tolvex_sqlite {

class SlotMap {
 public:
  bool ready() const { return ready_; }
  void Drop();
  // Reads every live entry of `db`; false (and not ready) when a read fails.
  bool Build(Tolvex& db);
  // The position of the record in `slot`, or -1 when no live record has it.
  int32_t PositionOf(int64_t slot) const;
  // Follows an insertion of the record in `slot` at `pos`, a deletion at `pos`.
  void Inserted(int32_t pos, int32_t slot);
  void Deleted(int32_t pos);

 private:
  void Renumber(int32_t from);
  bool ready_ = false;
  std::vector<int32_t> slot_of_;      // by position
  std::vector<int32_t> position_of_;  // by slot; -1 for a free slot
};

}  // namespace tolvex_sqlite
