// Reading records out of a data file for the dump: in logical order from a
// sound file, or, from a damaged one, every record that can still be read.
//
// Everything goes through tolvex::File and only reads, so a view of the file
// with other bytes laid over it can take the real file's place. Memory is one
// window of slots and, for salvage, two bits per slot the file really has;
// nothing is sized by the header's counts alone.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/slot_window.h"
#include "tolvex/file.h"
#include "tolvex/tolvex.h"

namespace tolvex_cli {

enum class State {
  kLive,     // named by a live entry
  kDeleted,  // named by a free entry: deleted, not yet reused
  kUnnamed,  // salvage: named by no usable entry, and not told live or deleted
};

const char* StateName(State s);

struct Mark {
  State state = State::kLive;
  int64_t position = -1;  // logical position of a live record
  int64_t slot = 0;       // data slot that holds it
};

// Called per record; false stops the reading (the output failed).
using Visit = std::function<bool(const Mark&, const uint8_t* record)>;

// A sound file's live records in logical order, then with `deleted` its free
// slots from the top of the free stack. False with `error` when a read fails.
bool ReadSound(tolvex::File& file, const Header& h, bool deleted, const Visit& visit,
               std::string* error);

struct SalvageResult {
  int64_t records = 0;  // handed to visit
  int64_t skipped = 0;  // entries and slots passed over
  int64_t faults = 0;   // lines of notes: what was wrong, skipped or unnamed
  bool read_failed = false;
  bool stopped = false;  // visit returned false
};

// Every readable record of a file of `size_reg`-byte records, each once:
// live entries that name a whole slot not named before, in order; then the
// slots no such entry named, by slot number: those a free entry names as
// deleted (only with `deleted`), the rest as unnamed, unless the header's
// counts tell them: none can be live when the live entries seen reach
// NRegistros (deleted then), all were when free entries name every free
// slot it counts (live, with no position). A note says what the counts
// bound ("7 live entries seen, the header counts 8: at most 1 of these 2
// unnamed records was live"). What is passed over and why goes to `notes`,
// a line each (the first 100, then a count).
SalvageResult Salvage(tolvex::File& file, const Header& h, int32_t size_reg, bool deleted,
                      const Visit& visit, std::ostream& notes);

// --record-size N: the size of a file's records where its header's is
// broken, 1 to the format's largest; false with a usage error.
bool ParseRecordSize(const std::string& value, int32_t* size, std::string* error);

}  // namespace tolvex_cli
