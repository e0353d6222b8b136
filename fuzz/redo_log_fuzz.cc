// Fuzz target: the redo log's reader on bytes it did not write. A durable
// writer's session is made once (records appended and checkpointed, then
// front insertions, overwrites, deletions and appends) and the disk taken
// as a power cut leaves it with none of the data file's writes since the
// checkpoint kept, so the log alone holds the changes.
//
// Input: byte 0 even, the rest is the whole log; odd, the writer's own log
// is cut to the length bytes 1-2 give (little-endian, modulo its length
// plus one) and then flipped by the bytes after them, three each (offset,
// little-endian, and the mask).
//
// What must hold: no crash and no sanitizer report; the open succeeds and
// shows the records after some number of the writer's changes, in order
// (none when the log is not the writer's), and a reader opened first shows
// exactly what that open then leaves.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../tests/support/power_cut_fs.h"
#include "journal/journal.h"
#include "require.h"
#include "tolvex/tolvex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Records = std::vector<Bytes>;

constexpr int32_t kSize = 48;
constexpr const char* kPath = "f.fil";

Bytes Rec(uint32_t id) {
  Bytes r(kSize);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id * 29 + i);
  return r;
}

Records Read(Tolvex& db) {
  Records out;
  for (int32_t i = 0; i < db.Registros(); ++i) {
    Bytes r(kSize);
    REQUIRE(db.LeeReg(r.data(), i) == 0);
    out.push_back(r);
  }
  return out;
}

struct Session {
  Bytes data, log;
  std::vector<Records> states;  // after 0, 1, ... of the writer's changes
};

Session MakeSession() {
  tolvex_test::PowerCutFileSystem fs;
  Session s;
  Tolvex db(&fs);
  db.SetDurable(true);
  REQUIRE(db.AbrirReg(kPath, kSize) == 0);
  for (uint32_t id = 1; id <= 12; ++id) REQUIRE(db.InsReg(Rec(id).data(), db.Registros(), 0) == 0);
  db.CerrarReg();
  REQUIRE(db.AbrirReg(kPath, kSize) == 0);
  s.states.push_back(Read(db));
  for (uint32_t i = 0; i < 8; ++i) {
    const Bytes r = Rec(100 + i);
    switch (i % 4) {
      case 0:
        REQUIRE(db.InsReg(r.data(), 0, 0) == 0);
        break;
      case 1:
        REQUIRE(db.EscribeReg(r.data(), 3) == 0);
        break;
      case 2:
        REQUIRE(db.DelReg(2) == 0);
        break;
      case 3:
        REQUIRE(db.InsReg(r.data(), db.Registros(), 0) == 0);
        break;
    }
    s.states.push_back(Read(db));
  }
  const int64_t cut = fs.now();
  const auto full = fs.ProcessDeath(cut);
  std::mt19937_64 rng(1);
  for (const auto& image :
       fs.PowerCut(cut, tolvex_test::PowerCutFileSystem::Model::kPages, 64, rng)) {
    const auto log = image.find(tolvex::RedoLogName(kPath));
    if (log != image.end() && log->second == full.at(tolvex::RedoLogName(kPath)) &&
        image.at(kPath) != full.at(kPath)) {
      s.data = image.at(kPath);
      s.log = log->second;
      return s;
    }
  }
  REQUIRE(false);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) {
  static const Session session = MakeSession();
  if (n == 0) return 0;
  Bytes log;
  if (in[0] % 2 == 0) {
    log.assign(in + 1, in + n);
  } else {
    log = session.log;
    if (n >= 3) log.resize((in[1] | size_t{in[2]} << 8) % (log.size() + 1));
    for (size_t i = 3; i + 2 < n && !log.empty(); i += 3) {
      log[(in[i] | size_t{in[i + 1]} << 8) % log.size()] ^= in[i + 2];
    }
  }
  tolvex::MemoryFileSystem mem;
  mem.bytes(kPath) = session.data;
  mem.bytes(tolvex::RedoLogName(kPath)) = log;
  Records seen;
  {
    Tolvex reader(&mem);
    REQUIRE(reader.AbrirReg(kPath, kSize, tolvex::OpenMode::kReadOnly) == 0);
    seen = Read(reader);
  }
  REQUIRE(mem.bytes(kPath) == session.data);
  Tolvex db(&mem);
  REQUIRE(db.AbrirReg(kPath, kSize) == 0);
  const Records now = Read(db);
  REQUIRE(now == seen);
  bool known = false;
  for (const Records& r : session.states) known = known || r == now;
  REQUIRE(known);
  if (in[0] % 2 == 0 && log.size() >= 8 &&
      std::memcmp(log.data(), tolvex::journal_record::kLogHeadMagic, 8) != 0) {
    REQUIRE(now == session.states.front());
  }
  return 0;
}
