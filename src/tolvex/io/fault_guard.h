// Turns a SIGBUS raised by an access to one of our file mappings into a flag
// instead of the death of the process.
//
// A mapped page that the device cannot read or store, or that lies past the
// end of a file cut short by someone else, raises SIGBUS on the access. The
// handler puts a blank private page over the faulting page, sets the
// mapping's flag and returns, so the access completes on the blank page; the
// owner sees the flag, reports the transfer as failed and stops using the
// mapping.
//
// The handler is installed at the first registration, once per process, and
// stays: a fault outside every registered mapping is handed to the
// disposition found at installation (the application's handler, called as
// the kernel would call it, or the default, which ends the process), and the
// guard still serves the next fault that is ours. Registration, moves and
// releases may run on any threads at once (each slot has one owner); the
// handler only reads the table, through atomics.
#pragma once

#include <atomic>
#include <cstddef>

namespace tolvex {

// Registers a mapping; returns its slot, or -1 when the table is full.
int GuardRegister(void* begin, size_t length);
// Moves a registered mapping (after it was remapped) and clears nothing.
void GuardMove(int slot, void* begin, size_t length);
void GuardRelease(int slot);
// The flag the handler sets for a fault inside the slot's mapping.
const std::atomic<bool>* GuardFlag(int slot);

}  // namespace tolvex
