// Fuzz target: random transactions of random operations, with random
// rollbacks and deaths of the process, against an in-memory model of the
// records and against a reference file that takes the same calls one by
// one, outside any transaction.
//
// Input: byte 0 gives the record size (4 + its low 3 bits), durable mode
// (bit 3) and the number of records to start with (its high 4 bits, from 0
// to 4,500, enough for several blocks of a few thousand slots); then
// operations of three bytes each. The first byte's low 4 bits choose the
// call (Begin, Commit, Rollback, insertion, deletion, overwrite, an append
// of several records that may give up part-way, compaction, sort, close and
// reopen, sort of a range, read, the sort's memory, a change taken back as
// the SQLite module takes one back, insertion or deletion at the front or
// the back), its bits 4 to 6 a variant of it, its bit 7 kills the process
// at some point inside the call (the second and third bytes place it), and
// the other two bytes are the call's arguments.
//
// The file lives in the power-cut double's memory, which logs every write,
// so a death at any point of a call is the file as that write left it. What
// must hold: every call succeeds or fails as the model says, with the same
// status, code, counts and current record as on the reference, and reads
// see the transaction's changes as the reference holds them; outside a
// transaction (after a Commit, after a call of its own) the file is the
// reference byte for byte; after a Rollback it is the file at Begin, and the
// reference starts again from there; after a death the next open succeeds
// and leaves byte for byte the file the model allows: inside a transaction,
// the one at its Begin; for a Commit cut short, that or the committed one;
// for any other call, the file before or after it; a close leaves no
// journal.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/support/power_cut_fs.h"
#include "format/format.h"
#include "inspect/check.h"
#include "journal/journal.h"
#include "require.h"
#include "tolvex/tolvex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Record = std::vector<uint8_t>;
using Records = std::vector<Record>;
constexpr const char* kPath = "f.fil";
constexpr size_t kMaxOps = 40;
constexpr int32_t kStarts[16] = {0, 1, 2, 3, 4, 5, 7, 10, 15, 24, 40, 100, 300, 1000, 2100, 4500};
constexpr int64_t kBudgets[8] = {-1, 0, 1, 64, 256, 4096, 1 << 16, 1 << 20};

// The reference: the same calls one by one outside any transaction, on a
// file in memory.
struct Reference {
  tolvex::MemoryFileSystem fs;
  std::unique_ptr<Tolvex> db;
  // Starts again from `bytes`, with `actual` as its current record where a
  // read can put it there; false where it cannot.
  bool Restart(const Bytes& bytes, int32_t size, bool durable, int64_t budget, int32_t actual) {
    db.reset();
    fs.bytes(kPath) = bytes;
    db = std::make_unique<Tolvex>(&fs);
    db->SetDurable(durable);
    db->SetSortMemory(budget);
    REQUIRE(db->AbrirReg(kPath, size) == 0);
    Record r(static_cast<size_t>(size));
    return actual >= 0 && actual < db->Registros() && db->LeeReg(r.data(), actual) == 0;
  }
};

struct World {
  int32_t size = 4;
  bool durable = false;
  int64_t budget = -1, ref_budget = -1;  // the sort memory of each side
  uint32_t next_id = 1;
  std::unique_ptr<tolvex_test::PowerCutFileSystem> fs;
  std::unique_ptr<Tolvex> db;
  Reference ref;
  bool actual_known = true;  // the reference's current record is the engine's
  Records committed;         // inside a transaction: what a death or a rollback leaves
  Records current;           // what reads see
  Bytes at_begin;            // the file when the transaction began
  bool in_tx = false;

  Record Make() {
    Record r(static_cast<size_t>(size));
    const uint32_t id = next_id++;
    for (size_t i = 0; i < r.size(); ++i)
      r[i] = static_cast<uint8_t>(i < 4 ? id >> (8 * i) : id * 7 + i);
    return r;
  }
  const Bytes& File() {
    const Bytes* b = fs->Now(kPath);
    REQUIRE(b != nullptr);
    return *b;
  }
  void Open() {
    db = std::make_unique<Tolvex>(fs.get());
    db->SetDurable(durable);
    db->SetSortMemory(budget);
    REQUIRE(db->AbrirReg(kPath, size) == 0);
  }
  // The reference starts again from the file as it stands.
  void Restart() { actual_known = ref.Restart(File(), size, durable, ref_budget, db->RegActual()); }
  // Every record, read on the engine alone (which moves its current
  // record), or on both, which must read the same.
  Records Read() {
    Records out;
    for (int32_t k = 0; k < db->Registros(); ++k) {
      Record r(static_cast<size_t>(size));
      REQUIRE(db->LeeReg(r.data(), k) == 0);
      out.push_back(r);
    }
    return out;
  }
  Record ReadBoth(int32_t k) {
    Record a(static_cast<size_t>(size)), b(a.size());
    REQUIRE(Both([&](Tolvex& d) { return d.LeeReg((&d == db.get() ? a : b).data(), k); }) == 0);
    REQUIRE(a == b);
    return a;
  }
  // The model's records are what both read: all of them in a small file,
  // else the first, the last and some spread between.
  void Check() {
    const auto n = static_cast<int32_t>(current.size());
    REQUIRE(db->Registros() == n);
    const int32_t step = std::max(1, n / 64);
    for (int32_t k = 0; k < n; k += step) REQUIRE(ReadBoth(k) == current[static_cast<size_t>(k)]);
    if (n > 0) REQUIRE(ReadBoth(n - 1) == current.back());
  }

  // Runs `call` on the engine and on the reference, the records made alike
  // on both: the same status, code, counts and current record. A call that
  // succeeds sets the current record on both, unless `positions` is false
  // (an append of no records leaves it where it was).
  template <class F>
  int Both(F call, bool positions = true) {
    const uint32_t id = next_id;
    const int status = call(*db);
    next_id = id;
    REQUIRE(call(*ref.db) == status);
    REQUIRE(status == 0 || db->lError == ref.db->lError);
    REQUIRE(db->Registros() == ref.db->Registros() && db->NRegTotal() == ref.db->NRegTotal());
    if (status == 0 && positions) actual_known = true;
    REQUIRE(!actual_known || db->RegActual() == ref.db->RegActual());
    return status;
  }
};

// A comparison by the first byte, so that sorts meet ties, which tallies its
// calls and the records it was given.
struct ByFirstByte {
  size_t size;
  uint64_t calls = 0, hash = 0;
  int operator()(const void* a, const void* b) {
    ++calls;
    for (const void* p : {a, b}) {
      for (size_t i = 0; i < size; ++i) hash = hash * 31 + static_cast<const uint8_t*>(p)[i];
    }
    return static_cast<int>(*static_cast<const uint8_t*>(a)) - *static_cast<const uint8_t*>(b);
  }
};
bool FirstByteLess(const Record& a, const Record& b) { return a[0] < b[0]; }

// The records of a raw file image, with its soundness checked.
Records RecordsOf(const Bytes& b, int32_t size) {
  const tolvex::CheckReport report = tolvex::CheckBytes(b);
  REQUIRE(report.readable && report.violations.empty());
  Records out;
  const int32_t n = tolvex::GetInt32(b.data() + tolvex::kOffNRegistros);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t slot = tolvex::GetInt32(b.data() + tolvex::EntryOffset(k, size) + 1);
    const auto at = b.begin() + tolvex::DataOffset(slot, size);
    out.emplace_back(at, at + size);
  }
  return out;
}

// A position from two bytes, spread over 0 .. end.
int32_t Spread(const uint8_t* op, int32_t end) {
  return static_cast<int32_t>((static_cast<int64_t>(op[1] << 8 | op[2]) * (end + 1)) >> 16);
}

// Where an insertion or a deletion goes: variant 0 as the first byte
// argument says (one past the last position refused), 1 the front, 2 the
// back, 3 one past the back (refused), the others anywhere. *refused tells
// whether the engine must refuse it.
int32_t Where(const uint8_t* op, int variant, int32_t end, bool* refused) {
  int32_t pos = 0;
  switch (variant) {
    case 0:
      pos = op[1] % (end + 2);
      break;
    case 1:
      pos = 0;
      break;
    case 2:
      pos = end;
      break;
    case 3:
      pos = end + 1;
      break;
    default:
      pos = Spread(op, end);
  }
  *refused = pos > end;
  return pos;
}

void Insert(World& w, const uint8_t* op, int variant) {
  const auto n = static_cast<int32_t>(w.current.size());
  bool refused = false;
  const int32_t pos = Where(op, variant, n, &refused);
  const Record r = w.Make();
  REQUIRE(w.Both([&](Tolvex& db) { return db.InsReg(r.data(), pos, 0); }) == (refused ? 1 : 0));
  if (!refused) w.current.insert(w.current.begin() + pos, r);
}

void Delete(World& w, const uint8_t* op, int variant) {
  const auto n = static_cast<int32_t>(w.current.size());
  bool refused = false;
  const int32_t pos = n == 0 ? 0 : Where(op, variant, n - 1, &refused);
  refused = refused || n == 0;
  REQUIRE(w.Both([&](Tolvex& db) { return db.DelReg(pos); }) == (refused ? 1 : 0));
  if (!refused) w.current.erase(w.current.begin() + pos);
}

void Sort(World& w, int32_t left, int32_t right, bool whole) {
  const auto n = static_cast<int32_t>(w.current.size());
  ByFirstByte on_file{static_cast<size_t>(w.size)}, on_ref{on_file};
  const int status = w.Both([&](Tolvex& db) {
    ByFirstByte& c = &db == w.db.get() ? on_file : on_ref;
    return whole ? db.SortReg(c) : db.SortRegi(c, left, right);
  });
  REQUIRE(on_file.calls == on_ref.calls && on_file.hash == on_ref.hash);
  // A whole sort of fewer than two records is refused (code 4).
  REQUIRE(status == (whole && n < 2 ? 1 : 0));
  if (whole) left = 0, right = n - 1;
  if (status == 0 && left < right) {
    // Ties may fall in any order: the model takes the engine's.
    Records got;
    for (int32_t k = left; k <= right; ++k) got.push_back(w.ReadBoth(k));
    REQUIRE(std::is_sorted(got.begin(), got.end(), FirstByteLess));
    Records model(w.current.begin() + left, w.current.begin() + right + 1);
    std::copy(got.begin(), got.end(), w.current.begin() + left);
    std::sort(model.begin(), model.end());
    std::sort(got.begin(), got.end());
    REQUIRE(model == got);
  }
}

// Runs one call on the engine, on the reference and on the model.
void Step(World& w, const uint8_t* op) {
  const int kind = op[0] & 0x0F;
  const int variant = (op[0] >> 4) & 7;
  const auto n = static_cast<int32_t>(w.current.size());
  Tolvex& db = *w.db;
  switch (kind) {
    case 0:  // Begin
      if (!w.in_tx) {
        w.at_begin = w.File();
        w.committed = w.current;
      }
      REQUIRE(db.Begin() == (w.in_tx ? 1 : 0));
      w.in_tx = true;
      break;
    case 1:  // Commit
      REQUIRE(db.Commit() == (w.in_tx ? 0 : 1));
      w.in_tx = false;
      break;
    case 2:  // Rollback: the file at Begin, and the reference from there
      REQUIRE(db.Rollback() == (w.in_tx ? 0 : 1));
      if (w.in_tx) {
        w.current = w.committed;
        REQUIRE(w.File() == w.at_begin);
        w.Restart();
      }
      w.in_tx = false;
      break;
    case 3:
    case 14:
      Insert(w, op, kind == 14 ? 1 + variant % 2 : variant);
      break;
    case 4:
    case 15:
      Delete(w, op, kind == 15 ? 1 + variant % 2 : variant);
      break;
    case 5: {  // overwrite; variant 3 one past the last record (refused)
      const int32_t pos = variant == 3 ? n : variant == 0 ? op[1] % (n + 1) : Spread(op, n - 1);
      const Record r = w.Make();
      const int status = w.Both([&](Tolvex& d) { return d.EscribeReg(r.data(), pos); });
      REQUIRE(status == (pos < n ? 0 : 1));
      if (status == 0) w.current[static_cast<size_t>(pos)] = r;
      break;
    }
    case 6: {  // an append of up to 5 records (variant 7: 40 more); with bit 7 of
               // the third byte its source gives up part-way
      const int32_t count = op[1] % 6 + (variant == 7 ? 40 : 0);
      const bool gives_up = (op[2] & 0x80) != 0 && count > 0;
      const int32_t at = gives_up ? op[2] % count : count;
      Records made;
      const int status = w.Both(
          [&](Tolvex& d) {
            made.clear();
            int32_t given = 0;
            return d.AppendRegs(count, [&](void* rec) {
              if (given++ == at) return false;
              made.push_back(w.Make());
              std::memcpy(rec, made.back().data(), made.back().size());
              return true;
            });
          },
          count > 0);
      REQUIRE(status == (gives_up ? 1 : 0));
      if (status == 0) w.current.insert(w.current.end(), made.begin(), made.end());
      break;
    }
    case 7:  // compaction
      REQUIRE(w.Both([](Tolvex& d) { return d.ShortReg(); }) == 0);
      break;
    case 8:  // sort of the whole file
      Sort(w, 0, n - 1, true);
      break;
    case 10: {  // sort of a range inside the live records
      if (n < 2) break;
      const int32_t left = Spread(op, n - 2);
      const int32_t right = std::min(n - 1, left + 1 + op[2] % (variant == 0 ? 8 : 600));
      Sort(w, left, right, false);
      break;
    }
    case 11: {  // a read and the slot at a position (one past the last refused)
      const int32_t pos = variant == 3 ? n : Spread(op, n - 1);
      Record a(static_cast<size_t>(w.size)), b(a.size());
      const int status =
          w.Both([&](Tolvex& d) { return d.LeeReg((&d == w.db.get() ? a : b).data(), pos); });
      REQUIRE(status == (pos >= 0 && pos < n ? 0 : 1));
      REQUIRE(status != 0 || (a == b && a == w.current[static_cast<size_t>(pos)]));
      int32_t sa = -1, sb = -1;
      REQUIRE(w.Both([&](Tolvex& d) { return d.SlotReg(pos, &d == w.db.get() ? &sa : &sb); }) ==
              status);
      REQUIRE(sa == sb);
      break;
    }
    case 12:  // the sort's memory, each side its own: it may change how a
              // call goes about its work, never what it does
      w.budget = kBudgets[variant];
      w.ref_budget = kBudgets[op[1] & 7];
      db.SetSortMemory(w.budget);
      w.ref.db->SetSortMemory(w.ref_budget);
      break;
    case 13: {  // inside a transaction, a change taken back by the opposite
                // call, as the SQLite module's savepoints do: the position
                // keeps its record and its slot
      if (n == 0 || !w.in_tx) break;
      const int32_t pos = Spread(op, n - 1);
      int32_t before = -1, after = -1;
      REQUIRE(db.SlotReg(pos, &before) == 0);
      const Record r = w.Make();
      const Record old = w.current[static_cast<size_t>(pos)];
      if (variant % 2 == 0) {
        REQUIRE(w.Both([&](Tolvex& d) { return d.InsReg(r.data(), pos, 0); }) == 0);
        REQUIRE(w.Both([&](Tolvex& d) { return d.DelReg(pos); }) == 0);
      } else {
        REQUIRE(w.Both([&](Tolvex& d) { return d.DelReg(pos); }) == 0);
        REQUIRE(w.Both([&](Tolvex& d) { return d.InsReg(old.data(), pos, 0); }) == 0);
      }
      REQUIRE(db.SlotReg(pos, &after) == 0);
      REQUIRE(before == after);
      break;
    }
    default:  // close and reopen: a transaction open is rolled back
      db.lError = kTolvexOk;
      db.CerrarReg();
      REQUIRE(db.lError == 0);
      REQUIRE(!w.fs->ProcessDeath(w.fs->now()).count(tolvex::JournalName(kPath)));
      if (w.in_tx) {
        REQUIRE(w.File() == w.at_begin);
        w.current = w.committed;
      }
      w.Open();
      w.in_tx = false;
      w.Restart();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World w;
  w.size = 4 + (data[0] & 7);
  w.durable = (data[0] & 8) != 0;
  const int32_t start = kStarts[data[0] >> 4];
  w.fs = std::make_unique<tolvex_test::PowerCutFileSystem>();
  w.Open();
  REQUIRE(w.db->AppendRegs(start, [&](void* rec) {
    const Record r = w.Make();
    std::memcpy(rec, r.data(), r.size());
    w.current.push_back(r);
    return true;
  }) == 0);
  w.fs->MakeDurable();
  w.Restart();

  const uint8_t* op = data + 1;
  for (size_t i = 0; i < kMaxOps && op + 3 <= data + size; ++i, op += 3) {
    const Bytes bytes_before = w.File(), at_begin = w.at_begin;
    const bool in_tx_before = w.in_tx;
    const int64_t from = w.fs->now();
    Step(w, op);
    w.Check();
    if (!w.in_tx) REQUIRE(w.File() == w.ref.fs.bytes(kPath));
    if ((op[0] & 0x80) == 0) continue;

    // A death at some point inside the call just made.
    const int64_t span = w.fs->now() - from;
    const int64_t cut = from + (span == 0 ? 0 : (op[1] << 8 | op[2]) % (span + 1));
    const tolvex_test::PowerCutFileSystem::Image image = w.fs->ProcessDeath(cut);
    w.db.reset();
    w.fs = std::make_unique<tolvex_test::PowerCutFileSystem>();
    w.fs->Load(image);
    w.fs->MakeDurable();
    w.Open();
    // The file as the recovering open left it.
    const Bytes found = w.File();
    const Records records = RecordsOf(found, w.size);
    REQUIRE(records == w.Read());
    // What the death may leave: inside a transaction (or at its Begin) the
    // file at Begin; a commit, that or the committed file; any other call,
    // the file before or after it.
    const bool committing = in_tx_before && (op[0] & 0x0F) == 1;
    const Bytes& after = w.ref.fs.bytes(kPath);
    if (committing) {
      REQUIRE(found == at_begin || found == after);
    } else if (in_tx_before) {
      REQUIRE(found == at_begin);
    } else if (w.in_tx) {  // a Begin: nothing changed yet
      REQUIRE(found == bytes_before);
    } else {
      REQUIRE(found == bytes_before || found == after);
    }
    w.current = records;
    w.in_tx = false;
    w.Restart();
  }
  w.db->lError = kTolvexOk;
  w.db->CerrarReg();
  REQUIRE(w.db->lError == 0);
  const auto left = w.fs->ProcessDeath(w.fs->now());
  REQUIRE(left.count(tolvex::JournalName(kPath)) == 0);
  REQUIRE(RecordsOf(left.at(kPath), w.size) == (w.in_tx ? w.committed : w.current));
  return 0;
}
