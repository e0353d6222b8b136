// Fuzz target: random transactions of random operations, with random
// rollbacks and deaths of the process, against an in-memory model of the
// records.
//
// Input: byte 0 gives the record size (4 + its low 3 bits), durable mode
// (bit 3) and the number of records to start with (its high 4 bits); then
// operations of three bytes each: the first byte's low 4 bits choose the
// call (Begin, Commit, Rollback, insertion, deletion, overwrite, an append
// of several records that may give up part-way, compaction, sort, close and
// reopen), its bit 7 kills the process at some point inside the call (the
// second and third bytes place it), and the other two bytes are the call's
// arguments.
//
// The file lives in the power-cut double's memory, which logs every write,
// so a death at any point of a call is the file as that write left it. What
// must hold: every call succeeds or fails as the model says; reads see the
// transaction's changes; after a death the next open succeeds, the file is
// sound and holds the records the model allows: inside a transaction, those
// at its Begin; for a Commit cut short, those at Begin or after the commit;
// for any other call, those before or after it; a close leaves no journal.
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

using Record = std::vector<uint8_t>;
using Records = std::vector<Record>;
constexpr const char* kPath = "f.fil";
constexpr size_t kMaxOps = 40;

struct World {
  int32_t size = 4;
  bool durable = false;
  uint32_t next_id = 1;
  std::unique_ptr<tolvex_test::PowerCutFileSystem> fs;
  std::unique_ptr<Tolvex> db;
  Records committed;  // what a death or a rollback leaves
  Records current;    // what reads see
  bool in_tx = false;

  Record Make() {
    Record r(static_cast<size_t>(size));
    const uint32_t id = next_id++;
    for (size_t i = 0; i < r.size(); ++i)
      r[i] = static_cast<uint8_t>(i < 4 ? id >> (8 * i) : id * 7 + i);
    return r;
  }
  void Open() {
    db = std::make_unique<Tolvex>(fs.get());
    db->SetDurable(durable);
    REQUIRE(db->AbrirReg(kPath, size) == 0);
  }
  Records Read() {
    Records out;
    for (int32_t k = 0; k < db->Registros(); ++k) {
      Record r(static_cast<size_t>(size));
      REQUIRE(db->LeeReg(r.data(), k) == 0);
      out.push_back(r);
    }
    return out;
  }
};

int ByRecord(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }

// The records of a raw file image, with its soundness checked.
Records RecordsOf(const std::vector<uint8_t>& b, int32_t size) {
  REQUIRE(tolvex::CheckBytes(b).readable && tolvex::CheckBytes(b).violations.empty());
  Records out;
  const int32_t n = tolvex::GetInt32(b.data() + tolvex::kOffNRegistros);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t slot = tolvex::GetInt32(b.data() + tolvex::EntryOffset(k, size) + 1);
    const auto at = b.begin() + tolvex::DataOffset(slot, size);
    out.emplace_back(at, at + size);
  }
  return out;
}

// Runs one call on the engine and on the model.
void Step(World& w, const uint8_t* op) {
  const int kind = op[0] & 0x0F;
  const auto n = static_cast<int32_t>(w.current.size());
  Tolvex& db = *w.db;
  switch (kind % 10) {
    case 0:  // Begin
      REQUIRE(db.Begin() == (w.in_tx ? 1 : 0));
      w.in_tx = true;
      break;
    case 1:  // Commit
      REQUIRE(db.Commit() == (w.in_tx ? 0 : 1));
      if (w.in_tx) w.committed = w.current;
      w.in_tx = false;
      break;
    case 2:  // Rollback
      REQUIRE(db.Rollback() == (w.in_tx ? 0 : 1));
      if (w.in_tx) w.current = w.committed;
      w.in_tx = false;
      break;
    case 3: {  // insertion at a position, one past the end refused
      const int32_t pos = op[1] % (n + 2);
      const Record r = w.Make();
      const int status = db.InsReg(r.data(), pos, 0);
      REQUIRE(status == (pos <= n ? 0 : 1));
      if (status == 0) w.current.insert(w.current.begin() + pos, r);
      break;
    }
    case 4: {  // deletion
      const int32_t pos = op[1] % (n + 1);
      const int status = db.DelReg(pos);
      REQUIRE(status == (pos < n ? 0 : 1));
      if (status == 0) w.current.erase(w.current.begin() + pos);
      break;
    }
    case 5: {  // overwrite
      const int32_t pos = op[1] % (n + 1);
      const Record r = w.Make();
      const int status = db.EscribeReg(r.data(), pos);
      REQUIRE(status == (pos < n ? 0 : 1));
      if (status == 0) w.current[static_cast<size_t>(pos)] = r;
      break;
    }
    case 6: {  // an append of several; with bit 7 of the count byte it gives up
      const int32_t count = op[1] % 6;
      const bool gives_up = (op[2] & 0x80) != 0 && count > 0;
      const int32_t at = gives_up ? op[2] % count : count;
      Records made;
      int32_t given = 0;
      const int status = db.AppendRegs(count, [&](void* rec) {
        if (given++ == at) return false;
        made.push_back(w.Make());
        std::memcpy(rec, made.back().data(), made.back().size());
        return true;
      });
      REQUIRE(status == (gives_up ? 1 : 0));
      if (status == 0) w.current.insert(w.current.end(), made.begin(), made.end());
      break;
    }
    case 7:  // compaction
      REQUIRE(db.ShortReg() == 0);
      break;
    case 8: {  // sort: fewer than two records is refused (code 4)
      const size_t size = static_cast<size_t>(w.size);
      const int status =
          db.SortReg([size](const void* a, const void* b) { return ByRecord(a, b, size); });
      REQUIRE(status == (n >= 2 ? 0 : 1));
      std::sort(w.current.begin(), w.current.end());
      break;
    }
    default:  // close and reopen: a transaction open is rolled back
      db.lError = kTolvexOk;
      db.CerrarReg();
      REQUIRE(db.lError == 0);
      REQUIRE(!w.fs->ProcessDeath(w.fs->now()).count(tolvex::JournalName(kPath)));
      REQUIRE(db.AbrirReg(kPath, w.size) == 0);
      w.current = w.committed;
      w.in_tx = false;
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World w;
  w.size = 4 + (data[0] & 7);
  w.durable = (data[0] & 8) != 0;
  w.fs = std::make_unique<tolvex_test::PowerCutFileSystem>();
  w.Open();
  const int start = data[0] >> 4;
  for (int i = 0; i < start; ++i) {
    const Record r = w.Make();
    REQUIRE(w.db->InsReg(r.data(), w.db->Registros(), 0) == 0);
    w.current.push_back(r);
  }
  w.committed = w.current;
  w.fs->MakeDurable();

  const uint8_t* op = data + 1;
  for (size_t i = 0; i < kMaxOps && op + 3 <= data + size; ++i, op += 3) {
    const Records before = w.current, committed_before = w.committed;
    const bool in_tx_before = w.in_tx;
    const int64_t from = w.fs->now();
    Step(w, op);
    REQUIRE(w.Read() == w.current);
    if (!w.in_tx) w.committed = w.current;  // a call outside a transaction is its own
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
    const Records found = RecordsOf(w.fs->ProcessDeath(w.fs->now()).at(kPath), w.size);
    REQUIRE(found == w.Read());
    // What the death may leave: inside a transaction (or at its Begin) the
    // state at Begin; a commit, the state at Begin or after it; any other
    // call, the state before or after it.
    const bool committing =
        in_tx_before && !w.in_tx && w.committed == w.current && (op[0] & 0x0F) % 10 == 1;
    std::vector<const Records*> allowed;
    if (committing) {
      allowed = {&committed_before, &w.committed};
    } else if (in_tx_before || w.in_tx) {
      allowed = {&committed_before};
    } else {
      allowed = {&before, &w.current};
    }
    REQUIRE(std::find_if(allowed.begin(), allowed.end(),
                         [&](const Records* r) { return *r == found; }) != allowed.end());
    w.committed = w.current = found;
    w.in_tx = false;
  }
  w.db->lError = kTolvexOk;
  w.db->CerrarReg();
  REQUIRE(w.db->lError == 0);
  const auto left = w.fs->ProcessDeath(w.fs->now());
  REQUIRE(left.count(tolvex::JournalName(kPath)) == 0);
  REQUIRE(RecordsOf(left.at(kPath), w.size) == w.committed || w.in_tx);
  return 0;
}
