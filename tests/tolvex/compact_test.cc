// Compaction: the worked arrangements with the exact writes they take, the
// outcome against the quadratic search the file format has always used (byte
// for byte, on random files), logical contents and invariants after random
// insertions and deletions, refusal of damaged indexes, and failures of every
// single transfer and of the cut.
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/file_image.h"
#include "fault_fs.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::DataOf;
using tolvex_test::EntryOf;
using tolvex_test::FaultFileSystem;
using tolvex_test::Free;
using tolvex_test::InvariantFault;
using tolvex_test::Live;
using tolvex_test::LogicalRecords;
using tolvex_test::NRegistrosOf;
using tolvex_test::NRegTotalOf;
using tolvex_test::ReadBytes;
using tolvex_test::SizeRegOf;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 6;

// The SizeReg bytes of a record, distinct for every `tag`.
Bytes Record(int tag, int32_t size = kSize) {
  Bytes r;
  for (int32_t i = 0; i < size; ++i) r.push_back(static_cast<uint8_t>(tag * 31 + i));
  return r;
}

// A data file with `n` live records and the given entries; data slot p holds
// Record(p).
Bytes MakeFile(int32_t n, const std::vector<BTree>& entries, int32_t size = kSize) {
  Bytes b = tolvex_test::FileImage(size, n, entries);
  for (size_t k = 0; k < entries.size(); ++k) {
    tolvex_test::PutData(&b, size, static_cast<int64_t>(k),
                         Record(static_cast<int>(k), size).data());
  }
  return b;
}

// The compaction as the format defines it, with the downward search for the
// entry that names each vacated slot.
Bytes QuadraticCompact(Bytes b) {
  const int32_t n = NRegistrosOf(b), total = NRegTotalOf(b), size = SizeRegOf(b);
  if (total - n <= 0) return b;
  for (int32_t avance = total - 1; avance >= n; --avance) {
    const BTree inx = EntryOf(b, avance);
    const Bytes data = DataOf(b, avance);
    for (int32_t recorrido = avance; recorrido >= 0; --recorrido) {
      BTree curr_inx = EntryOf(b, recorrido);
      if (curr_inx.pos != avance) continue;
      curr_inx.pos = inx.pos;
      tolvex_test::PutEntry(&b, size, recorrido, curr_inx);
      tolvex_test::PutData(&b, size, inx.pos, data.data());
      break;
    }
  }
  tolvex::PutInt32(b.data() + tolvex::kOffNRegTotal, n);
  b.resize(static_cast<size_t>(tolvex::FileLength(n, size)));
  return b;
}

// A valid file of `total` slots, `n` live, with the slots handed out in random
// order.
Bytes RandomFile(std::mt19937* rng, int32_t n, int32_t total, int32_t size) {
  std::vector<int32_t> slots(static_cast<size_t>(total));
  for (int32_t s = 0; s < total; ++s) slots[static_cast<size_t>(s)] = s;
  std::shuffle(slots.begin(), slots.end(), *rng);
  std::vector<BTree> entries;
  for (int32_t k = 0; k < total; ++k) {
    entries.push_back(k < n ? Live(slots[static_cast<size_t>(k)])
                            : Free(slots[static_cast<size_t>(k)]));
  }
  return MakeFile(n, entries, size);
}

class CompactTest : public ::testing::Test {
 protected:
  // Writes `bytes` as the data file and opens it.
  void Open(const Bytes& bytes) {
    WriteBytes(path_, bytes);
    ASSERT_EQ(db_.AbrirReg(path_.c_str(), SizeRegOf(bytes)), 0) << db_.cError;
  }
  Bytes OnDisk() const { return ReadBytes(path_); }
  // Overwrites entry k in place on disk, behind the open object's back.
  void Damage(int64_t k, const BTree& e) {
    uint8_t buf[tolvex::kEntrySize];
    tolvex::EncodeEntry(e, buf);
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(tolvex::EntryOffset(k, kSize));
    f.write(reinterpret_cast<const char*>(buf), sizeof buf);
  }
  // Compacts `bytes` once without a fault: the number of the transfer that
  // makes the cut and the compacted file.
  int64_t CleanRun(const Bytes& bytes, Bytes* compacted) {
    Open(bytes);
    Watch();
    EXPECT_EQ(db_.ShortReg(), 0);
    const std::vector<FaultFileSystem::Transfer>& log = fs_.log();
    const auto cut = std::find_if(log.begin(), log.end(),
                                  [this](const auto& t) { return t.cut && t.path == path_; });
    EXPECT_NE(cut, log.end());
    *compacted = OnDisk();
    db_.CerrarReg();
    return cut - log.begin();
  }
  // No byte was written to any file since Watch.
  bool NothingWritten() {
    return std::none_of(fs_.log().begin(), fs_.log().end(),
                        [](const auto& t) { return (t.write || t.cut) && !t.failed; });
  }
  // Starts counting transfers and writing writes down afresh.
  void Watch() {
    fs_.Arm(-1);
    fs_.set_logging(true);
    fs_.log().clear();
  }
  // The writes since Watch: "e3" entry 3, "d1" data of slot 1, "h" the header.
  std::string Writes() {
    std::string out;
    const int64_t slot = tolvex::SlotSize(kSize);
    for (const FaultFileSystem::Transfer& w : fs_.WritesTo(path_)) {
      if (w.cut) continue;  // the length, not bytes
      if (!out.empty()) out += ' ';
      const int64_t rel = w.offset - tolvex::kHeaderSize;
      if (w.offset == 0) {
        out += 'h';
      } else {
        out += (rel % slot == 0 ? 'e' : 'd') + std::to_string(rel / slot);
      }
    }
    return out;
  }

  tolvex_test::TempDir dir_;
  std::string path_ = dir_.File("data.fil");
  FaultFileSystem fs_;
  Tolvex db_{&fs_};
};

struct Arrangement {
  const char* name;
  int32_t n;
  std::vector<BTree> entries;
  const char* writes;  // the writes in order, entry before data, header before the cut
  std::vector<int32_t> final_slots;  // pos of the live entries afterwards
};

TEST_F(CompactTest, ArrangementsTakeTheirWritesAndKeepTheOrder) {
  const std::vector<Arrangement> cases = {
      {"one live record in three slots: its data passes through slot 1 to slot 0",
       1,
       {Live(2), Free(0), Free(1)},
       "e0 d0 h",
       {0}},
      {"a free entry naming its own slot is rewritten in place", 1, {Live(0), Free(1)}, "h", {0}},
      {"free data moves from one free slot to another", 1, {Live(0), Free(2), Free(1)}, "h", {0}},
      {"two live records above the bound",
       2,
       {Live(3), Live(2), Free(0), Free(1)},
       "e0 d1 e1 d0 h",
       {1, 0}},
      {"every record deleted", 0, {Free(1), Free(0)}, "h", {}},
  };
  for (const Arrangement& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = MakeFile(c.n, c.entries);
    Open(before);
    Watch();
    ASSERT_EQ(db_.ShortReg(), 0);
    EXPECT_EQ(Writes(), c.writes);

    const Bytes after = OnDisk();
    EXPECT_EQ(InvariantFault(after), "");
    EXPECT_EQ(after.size(), static_cast<size_t>(tolvex::FileLength(c.n, kSize)));
    EXPECT_EQ(NRegTotalOf(after), c.n);
    EXPECT_EQ(LogicalRecords(after), LogicalRecords(before));
    for (int32_t k = 0; k < c.n; ++k) EXPECT_EQ(EntryOf(after, k).pos, c.final_slots[k]);
    EXPECT_EQ(db_.Registros(), c.n);
    EXPECT_EQ(db_.NRegTotal(), c.n);
    EXPECT_EQ(db_.RegActual(), c.n - 1);
    db_.CerrarReg();
  }
}

TEST_F(CompactTest, WithoutFreeSlotsNothingIsTouched) {
  Open(MakeFile(2, {Live(1), Live(0)}));
  Bytes dato(kSize);
  ASSERT_EQ(db_.LeeReg(dato.data(), 0), 0);
  const Bytes before = OnDisk();
  Watch();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(db_.ShortReg(), 0);
    EXPECT_EQ(fs_.transfers(), 0);
    EXPECT_EQ(OnDisk(), before);
    EXPECT_EQ(db_.RegActual(), 0);
  }
}

TEST_F(CompactTest, SecondCompactionReturnsAtOnceAndTheNextInsertionAppends) {
  Open(MakeFile(2, {Live(3), Live(1), Free(0), Free(2)}));
  ASSERT_EQ(db_.ShortReg(), 0);
  Bytes dato(kSize);
  ASSERT_EQ(db_.LeeReg(dato.data(), 0), 0);
  const Bytes compacted = OnDisk();
  Watch();
  EXPECT_EQ(db_.ShortReg(), 0);
  EXPECT_EQ(fs_.transfers(), 0);
  EXPECT_EQ(OnDisk(), compacted);
  EXPECT_EQ(db_.RegActual(), 0);

  const Bytes added = Record(99);
  ASSERT_EQ(db_.InsReg(added.data(), 0, 0), 0);
  const Bytes grown = OnDisk();
  EXPECT_EQ(InvariantFault(grown), "");
  EXPECT_EQ(NRegTotalOf(grown), 3);
  EXPECT_EQ(EntryOf(grown, 0).pos, 2);
  EXPECT_EQ(DataOf(grown, 2), added);
}

TEST_F(CompactTest, MatchesTheQuadraticSearchByteForByte) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t total = static_cast<int32_t>(rng() % 12) + 1;
    const int32_t n = static_cast<int32_t>(rng() % static_cast<uint32_t>(total + 1));
    const int32_t size = static_cast<int32_t>(rng() % 9) + 1;
    const Bytes before = RandomFile(&rng, n, total, size);
    SCOPED_TRACE("trial " + std::to_string(trial));
    WriteBytes(path_, before);
    ASSERT_EQ(db_.AbrirReg(path_.c_str(), size), 0);
    ASSERT_EQ(db_.ShortReg(), 0);
    db_.CerrarReg();
    ASSERT_EQ(ReadBytes(path_), QuadraticCompact(before));
  }
}

// Files grown by the engine itself, with overwrites and deletions in between.
TEST_F(CompactTest, RandomFilesKeepTheirRecordsAndEndCompact) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    tolvex_test::TempDir dir;
    const std::string path = dir.File("r.fil");
    const int32_t size = static_cast<int32_t>(rng() % 20) + 1;
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), size), 0);
    const int ops = static_cast<int>(rng() % 120);
    for (int op = 0; op < ops; ++op) {
      const int32_t n = db.Registros();
      const Bytes r = Record(op, size);
      const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      int rc = 0;
      switch (rng() % 4) {
        case 0:
        case 1:
          rc = db.InsReg(r.data(), at, static_cast<int8_t>(rng() % 2));
          break;
        case 2:
          if (at < n) rc = db.DelReg(at);
          break;
        default:
          if (at < n) rc = db.EscribeReg(r.data(), at);
      }
      ASSERT_EQ(rc, 0) << db.cError;
    }
    const Bytes before = ReadBytes(path);
    const int32_t n = db.Registros();
    ASSERT_EQ(db.ShortReg(), 0);
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(InvariantFault(after), "");
    EXPECT_EQ(NRegTotalOf(after), n);
    EXPECT_EQ(after.size(), static_cast<size_t>(tolvex::FileLength(n, size)));
    const std::vector<Bytes> records = LogicalRecords(before);
    EXPECT_EQ(LogicalRecords(after), records);
    Bytes dato(static_cast<size_t>(size));
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_EQ(db.LeeReg(dato.data(), k), 0);
      EXPECT_EQ(dato, records[static_cast<size_t>(k)]);
    }
  }
}

struct Damaged {
  const char* name;
  int64_t entry;  // the entry overwritten in the sound file Live(2), Live(0), Free(1), Free(3)
  BTree with;
};

TEST_F(CompactTest, DamagedIndexIsRefusedBeforeAnythingIsWritten) {
  const std::vector<Damaged> cases = {
      {"two entries name one slot", 3, Free(1)},
      {"a pos beyond the slots", 0, Live(4)},
      {"a negative pos", 2, Free(-1)},
      {"a free code in the live run", 1, Free(0)},
      {"a live code among the free", 3, Live(3)},
      {"an unknown code", 2, {'x', 1}},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    Open(MakeFile(2, {Live(2), Live(0), Free(1), Free(3)}));
    Damage(c.entry, c.with);
    const Bytes before = OnDisk();
    Watch();
    EXPECT_EQ(db_.ShortReg(), 1);
    EXPECT_EQ(db_.lError, 8);
    EXPECT_STREQ(db_.cError, "Acceso de operacion no permitida.");
    EXPECT_EQ(Writes(), "");
    EXPECT_EQ(OnDisk(), before);
    EXPECT_EQ(db_.Registros(), 2);
    EXPECT_EQ(db_.NRegTotal(), 4);
    db_.CerrarReg();
  }
}

TEST_F(CompactTest, NoFileInUseFailsWithCode5AfterAClose) {
  // Never opened: both counts are 0, so there is nothing to compact.
  EXPECT_EQ(db_.ShortReg(), 0);
  EXPECT_EQ(db_.lError, 0);

  // Closed with free slots still counted in the header copy.
  Open(MakeFile(1, {Live(1), Free(0)}));
  db_.CerrarReg();
  const Bytes before = OnDisk();
  EXPECT_EQ(db_.ShortReg(), 1);
  EXPECT_EQ(db_.lError, 5);
  EXPECT_EQ(OnDisk(), before);
  EXPECT_EQ(db_.NRegTotal(), 2);
}

// A record size of 0 cannot reach compaction's buffer request: the open
// refuses such a file (code 3) and leaves it untouched, so compaction then
// finds no file in use.
TEST_F(CompactTest, RecordSizeZeroNeverReachesCompaction) {
  const Bytes before = MakeFile(1, {Live(1), Free(0)}, 0);
  WriteBytes(path_, before);
  EXPECT_EQ(db_.AbrirReg(path_.c_str(), 0), 1);
  EXPECT_EQ(db_.lError, 3);
  EXPECT_EQ(db_.ShortReg(), 1);
  EXPECT_EQ(db_.lError, 5);
  EXPECT_EQ(OnDisk(), before);
}

TEST_F(CompactTest, EveryFailedTransferFailsWithCode8) {
  const Bytes sound = MakeFile(2, {Live(3), Live(2), Free(0), Free(1)});
  Bytes compacted;
  const int64_t cut = CleanRun(sound, &compacted);

  // Every transfer before the cut: the counts and the current record stay as
  // they were, and what reached the file is rolled back from the journal, so
  // the file is as it was.
  for (int64_t k = 0; k < cut; ++k) {
    SCOPED_TRACE("transfer " + std::to_string(k));
    Open(sound);
    Bytes dato(kSize);
    ASSERT_EQ(db_.LeeReg(dato.data(), 1), 0);
    Watch();
    fs_.Arm(k);
    EXPECT_EQ(db_.ShortReg(), 1);
    EXPECT_EQ(db_.lError, 8);
    EXPECT_EQ(db_.Registros(), 2);
    EXPECT_EQ(db_.NRegTotal(), 4);
    EXPECT_EQ(db_.RegActual(), 1);
    EXPECT_EQ(OnDisk(), sound);
    // The four entries are all read and checked before the first write.
    if (k < 4) {
      EXPECT_TRUE(NothingWritten());
    }
    db_.CerrarReg();
  }

  // The cut alone failing: the header on disk already says two slots, so the
  // object keeps the new counts and the file its length; the next operation
  // makes the cut it is owed first, then grows the file by its new slot.
  Open(sound);
  fs_.Arm(cut);
  EXPECT_EQ(db_.ShortReg(), 1);
  EXPECT_EQ(db_.lError, 8);
  EXPECT_EQ(db_.NRegTotal(), 2);
  EXPECT_EQ(db_.RegActual(), 1);
  Bytes uncut = OnDisk();
  EXPECT_EQ(uncut.size(), sound.size());
  EXPECT_TRUE(std::equal(compacted.begin(), compacted.end(), uncut.begin()));
  fs_.Arm(-1);
  const Bytes added = Record(77);
  ASSERT_EQ(db_.InsReg(added.data(), 2, 0), 0);
  const Bytes grown = OnDisk();
  EXPECT_EQ(grown.size(), static_cast<size_t>(tolvex::FileLength(3, kSize)));
  EXPECT_EQ(NRegTotalOf(grown), 3);
  EXPECT_EQ(DataOf(grown, 2), added);
  EXPECT_EQ(InvariantFault(grown), "");
}

TEST_F(CompactTest, AFailedCutIsMadeByTheNextOpen) {
  const Bytes sound = MakeFile(2, {Live(3), Live(2), Free(0), Free(1)});
  Bytes compacted;
  const int64_t cut = CleanRun(sound, &compacted);

  Open(sound);
  fs_.Arm(cut);
  EXPECT_EQ(db_.ShortReg(), 1);
  EXPECT_EQ(db_.lError, 8);
  fs_.Arm(-1);
  db_.CerrarReg();
  EXPECT_EQ(OnDisk().size(), sound.size()) << "closed with its old length";
  Tolvex again;
  ASSERT_EQ(again.AbrirReg(path_.c_str(), kSize), 0);
  EXPECT_EQ(again.NRegTotal(), 2);
  again.CerrarReg();
  EXPECT_EQ(OnDisk(), compacted) << "the open made the cut the journal still asked for";
}

}  // namespace
