// Fuzz target: the recovery of a shift that a record names instead of
// saving, on a data file of 2^24 slots and more held in sparse memory, where
// slot numbers pass 2^24 and an entry torn between neighbours can be neither.
//
// Input: byte 0 gives the record size (1 + its low 3 bits), the shift's
// direction (bit 3), which part of the torn entry is new (bit 4) and where
// it is torn (bits 5-6: after byte 1 to 4); bytes 1-2 (little-endian) the
// length of the tail of the index that is looked at (16 to 1039 entries),
// bytes 3-4 where the shift starts in it, bytes 5-6 how many entries the
// shift had written when it died; then a byte per tail entry (its code, and
// in its low bit whether it names a slot above 2^24 or below, each slot
// named once); then, after a byte 0xFF, bytes of the journal flipped, three
// bytes each (offset, little-endian, and the mask).
//
// The record is sealed by the engine's own journal, the shift then played
// as far as the input says with the entry at its stop torn, and the file
// recovered as an open recovers it. What must hold: no crash and no
// sanitizer report; the file never grows; without flipped bytes the file
// ends as it was before the shift, or (a file this shift cannot have left,
// a tear no death leaves) exactly as it was found, and a recovery that
// fails leaves it as found too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/support/sparse_fs.h"
#include "format/format.h"
#include "journal/journal.h"
#include "ops/file_lifetime.h"
#include "require.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tolvex::kEntrySize;
using tolvex::kHeaderSize;

constexpr int64_t kHighSlots = int64_t{1} << 24;
constexpr int64_t kMostTail = 1039;
constexpr int32_t kMostSize = 8;
constexpr const char* kFolder = "f";
constexpr const char* kName = "big.fil";
constexpr const char* kPath = "f/big.fil";

tolvex_test::SparseFileSystem& Files() {
  static tolvex_test::SparseFileSystem fs(
      tolvex::FileLength(kHighSlots + kMostTail, kMostSize) + (int64_t{1} << 20), false);
  return fs;
}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t Next16() { return Next() | uint32_t{Next()} << 8; }
};

// The header and the tail as they are.
Bytes State(int64_t first_entry, int64_t end, int32_t size) {
  auto& fs = Files();
  const uint8_t* d = fs.Data(kPath);
  const int64_t from = tolvex::EntryOffset(first_entry, size);
  Bytes b(static_cast<size_t>(kHeaderSize + end - from));
  std::memcpy(b.data(), d, kHeaderSize);
  std::memcpy(b.data() + kHeaderSize, d + from, static_cast<size_t>(end - from));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t flags = in.Next();
  const int32_t rec = 1 + (flags & 7);
  const int delta = (flags & 8) != 0 ? 1 : -1;
  const bool new_low = (flags & 16) != 0;
  const size_t split = 1 + ((flags >> 5) & 3);
  const int64_t tail = 16 + in.Next16() % (kMostTail - 15);
  const int64_t slots = kHighSlots + tail;
  const int64_t base = slots - tail;
  const int64_t first = base + in.Next16() % (tail - 4);
  const int64_t last = slots - 1;
  const int64_t count = last - first + 1;
  const int64_t m = in.Next16() % (count + 1);

  auto& fs = Files();
  REQUIRE(fs.ok());
  // A fresh file: the header, the slots' length, the tail.
  fs.SetLength(kPath, 0);
  fs.SetLength(tolvex::JournalName(kPath), 0);
  {
    // The engine's own header, for a file of no slots yet.
    Tolvex db(&fs);
    fs.Remove(kPath);
    REQUIRE(db.AbrirReg(kPath, rec) == 0);
    db.CerrarReg();
  }
  const int64_t length = tolvex::FileLength(slots, rec);
  REQUIRE(fs.SetLength(kPath, length));
  uint8_t* d = fs.Data(kPath);
  Header h{};
  tolvex::DecodeHeader(d, &h);
  h.NRegistros = static_cast<int32_t>(slots);
  h.NRegTotal = static_cast<int32_t>(slots);
  tolvex::EncodeHeader(h, d);
  for (int64_t j = 0; j < tail; ++j) {
    const uint8_t b = in.Next();
    const int64_t slot = (b & 1) != 0 ? kHighSlots + j : j;
    tolvex::EncodeEntry({static_cast<int8_t>(b), static_cast<int32_t>(slot)},
                        d + tolvex::EntryOffset(base + j, rec));
  }
  const int64_t tail_end = length;
  const Bytes before = State(base, tail_end, rec);

  // The record, sealed by the journal itself.
  uint8_t edge[kEntrySize];
  tolvex::EncodeEntry({1, static_cast<int32_t>(kHighSlots + tail)}, edge);
  {
    std::unique_ptr<tolvex::Folder> folder;
    std::unique_ptr<tolvex::File> file;
    REQUIRE(fs.OpenFolder(kFolder, &folder) == tolvex::OpenStatus::kOk);
    REQUIRE(folder->OpenLocked(kName, &file) == tolvex::OpenStatus::kOk);
    tolvex::SlotFile slot_file(std::move(file));
    slot_file.SetRecordSize(rec);
    tolvex::Journal journal(folder.get(), tolvex::JournalName(kName));
    Header mark = h;
    mark.NRegistros -= 1;
    REQUIRE(journal.Begin(h, length));
    REQUIRE(journal.SaveShift(slot_file, first, last, delta, edge));
    REQUIRE(journal.SaveBytes(slot_file, 0, kHeaderSize));
    REQUIRE(journal.Seal(&mark, -1));
  }

  // The shift as far as it got, counted from the end it starts at, and the
  // entry at its stop torn.
  const auto at = [&](int64_t p) {
    return d + tolvex::EntryOffset(delta > 0 ? last - p : first + p, rec);
  };
  std::vector<Bytes> a;
  for (int64_t p = 0; p < count; ++p) a.emplace_back(at(p), at(p) + kEntrySize);
  a.emplace_back(edge, edge + kEntrySize);
  for (int64_t p = 0; p < m; ++p) std::memcpy(at(p), a[p + 1].data(), kEntrySize);
  if (m < count) {
    for (size_t b = 0; b < kEntrySize; ++b)
      at(m)[b] = ((b < split) == new_low ? a[m + 1] : a[m])[b];
  }

  bool flipped = false;
  if (in.Next() == 0xFF) {
    const std::string journal = tolvex::JournalName(kPath);
    const int64_t jlength = fs.Length(journal);
    uint8_t* j = fs.Data(journal);
    while (in.n >= 3 && jlength > 0) {
      const int64_t off = in.Next16() % jlength;
      j[off] ^= in.Next();
      flipped = true;
    }
  }
  const Bytes found = State(base, tail_end, rec);

  bool recovered = false;
  {
    std::unique_ptr<tolvex::Folder> folder;
    std::unique_ptr<tolvex::File> file;
    REQUIRE(fs.OpenFolder(kFolder, &folder) == tolvex::OpenStatus::kOk);
    REQUIRE(folder->OpenLocked(kName, &file) == tolvex::OpenStatus::kOk);
    tolvex::SlotFile slot_file(std::move(file));
    tolvex::Journal journal(folder.get(), tolvex::JournalName(kName));
    try {
      recovered = tolvex::FileLifetime::Recover(journal, slot_file);
    } catch (const std::bad_alloc&) {
      recovered = false;
    }
  }
  REQUIRE(fs.Length(kPath) <= length);
  if (!flipped) {
    const Bytes now = State(base, tail_end, rec);
    REQUIRE(now == found || (recovered && now == before));
    if (!recovered) REQUIRE(now == found);
  }
  return 0;
}
