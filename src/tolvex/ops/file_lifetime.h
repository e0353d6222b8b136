// The writes the engine makes to a data file outside any call's operation:
// at open, the rollback a dead process left owed and the cut of what the
// engine itself left past the slots; before a read, a rollback still owed;
// at close and on a switch to durable use, the cut of the room grown ahead.
// Each is a writer's scope of its own (SlotFile's writes are private to the
// scopes of this layer and the journal).
#pragma once

#include <cstdint>

#include "journal/journal.h"
#include "store/slot_file.h"

namespace tolvex {

class FileLifetime {
 public:
  // An operation cut short by the death of its process is undone (or, if it
  // had written its header, finished); see Journal::Recover.
  static bool Recover(Journal& journal, SlotFile& file) {
    SlotFile::WriteScope scope(&file);
    return journal.Recover(file);
  }
  // The tool's way out for a file whose open fails on its journal (see
  // Journal::RecoverAsFarAsItGoes).
  static bool RecoverAsFarAsItGoes(Journal& journal, SlotFile& file,
                                   std::vector<journal_record::Region>* left) {
    SlotFile::WriteScope scope(&file);
    return journal.RecoverAsFarAsItGoes(file, left);
  }
  // A rollback still owed is made (Journal::Settle).
  static bool Settle(Journal& journal, SlotFile& file) {
    SlotFile::WriteScope scope(&file);
    return journal.Settle(file);
  }
  // A file just opened, of header `h` (which fits it) and `length` bytes:
  // past its slots, only what the engine itself left there is cut (room an
  // append grew ahead and the slots of an append that died before its
  // counts landed: OursPastSlots). Where the cut fails, the engine treats
  // the file as that long and the close tries again. Any other byte there
  // (a slot count too low, another program's bytes) stays, and the next
  // append writes over it. A reader cuts nothing: it sees the file up to
  // its slots.
  static void Opened(SlotFile& file, const Header& h, int64_t length, bool read_only);
  // The room grown ahead goes, so the file closes at its slots' length.
  static bool DropRoom(SlotFile& file) {
    SlotFile::WriteScope scope(&file);
    return file.DropRoom();
  }
  // See RoomFile::SetDurable: turning it on cuts the room off; turning it
  // off checkpoints the redo log, so that nothing written from here on lies
  // under a record the log could replay (should that fail, the next change
  // tries again before it writes).
  static void SetDurable(Journal& journal, SlotFile& file, bool on) {
    SlotFile::WriteScope scope(&file);
    if (!on) journal.redo().Checkpoint(file);
    file.SetDurable(on);
  }
};

}  // namespace tolvex
