// Fuzz target: arbitrary bytes as a data file, opened and worked on.
//
// Input: byte 0 gives the record size (1 + its low 4 bits) and two flags:
// bit 7 gives the image the header the engine would write for it (signature,
// version, record size, the slots that fit, a live count among them), and
// bit 6, with bit 7, turns its entries into a sound index that keeps the
// order of the slot numbers they held. Bytes 1-2 (little-endian) are the
// image's length, capped by the input; the image follows; with bit 5, 8
// bytes that describe a journal record left beside it; then operations of
// three bytes each (insert, delete, overwrite, read, compact, sort, sort a
// range, append several, close and reopen).
//
// What must hold for every input: no crash and no sanitizer report; a
// journal record, whatever it claims, never makes the file longer; without
// one, an open that fails leaves the file byte for byte as it was; a file
// that was sound (and that no record changed) when opened is sound after the
// operations (and at every reopen among them), holds exactly the records an
// in-memory model of the operations holds, and every call succeeded or
// failed as the model says; no journal is left behind by a close.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "../tests/support/scratch.h"
#include "format/format.h"
#include "inspect/byte_file.h"
#include "inspect/check.h"
#include "journal/journal.h"
#include "require.h"
#include "store/slot_file.h"
#include "tolvex/file.h"
#include "tolvex/tolvex.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxOps = 24;

// One scratch folder for the whole run, removed at exit.
struct Scratch {
  tolvex_test::TempDir dir;
  std::string path = dir.File("f.fil");
  std::string journal = tolvex::JournalName(path);
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  REQUIRE(out.good());
}

int32_t g_size = 1;
int WholeRecord(const void* a, const void* b) {
  return std::memcmp(a, b, static_cast<size_t>(g_size));
}

// The header the engine would write for `image`, and with `index` a sound
// index too.
void Repair(Bytes& image, int32_t size, bool index) {
  if (image.size() < static_cast<size_t>(tolvex::kHeaderSize)) return;
  Header h;
  tolvex::DecodeHeader(image.data(), &h);
  std::memcpy(h.NBD, tolvex::kSignature, sizeof h.NBD);
  h.VerHi = tolvex::kFormatVerHi;
  h.SizeReg = size;
  const auto slots = static_cast<int32_t>(
      (static_cast<int64_t>(image.size()) - tolvex::kHeaderSize) / tolvex::SlotSize(size));
  image.resize(static_cast<size_t>(tolvex::FileLength(slots, size)));
  h.NRegTotal = slots;
  h.NRegistros =
      static_cast<int32_t>(static_cast<uint32_t>(h.NRegistros) % static_cast<uint32_t>(slots + 1));
  tolvex::EncodeHeader(h, image.data());
  if (!index) return;
  auto entry = [&](int32_t k) { return image.data() + tolvex::EntryOffset(k, size); };
  std::vector<int32_t> by_pos(static_cast<size_t>(slots));
  std::iota(by_pos.begin(), by_pos.end(), 0);
  std::stable_sort(by_pos.begin(), by_pos.end(), [&](int32_t x, int32_t y) {
    return tolvex::DecodeEntry(entry(x)).pos < tolvex::DecodeEntry(entry(y)).pos;
  });
  for (int32_t slot = 0; slot < slots; ++slot) {
    const int32_t k = by_pos[static_cast<size_t>(slot)];
    tolvex::EncodeEntry({k < h.NRegistros ? tolvex::kLiveCode : tolvex::kFreeCode, slot}, entry(k));
  }
}

// What a sound file holds: the records in logical order and the slot count.
struct Model {
  std::vector<Bytes> records;
  int32_t total = 0;
  bool operator==(const Model&) const = default;
};

Model Contents(const Bytes& b) {
  Header h;
  tolvex::DecodeHeader(b.data(), &h);
  Model m;
  m.total = h.NRegTotal;
  for (int32_t k = 0; k < h.NRegistros; ++k) {
    const BTree e = tolvex::DecodeEntry(b.data() + tolvex::EntryOffset(k, h.SizeReg));
    const uint8_t* d = b.data() + tolvex::DataOffset(e.pos, h.SizeReg);
    m.records.emplace_back(d, d + h.SizeReg);
  }
  return m;
}

// A closed file that was sound is sound, holds the model, has no journal.
void CheckClosed(const Scratch& s, const Model* model) {
  REQUIRE(!std::filesystem::exists(s.journal));
  if (model == nullptr) return;
  const Bytes b = ReadFile(s.path);
  REQUIRE(tolvex::CheckBytes(b).sound());
  REQUIRE(Contents(b) == *model);
}

// Leaves beside the file a sealed journal record, as a death in the middle
// of an operation leaves it, built from the 8 bytes at `j`: its old header
// (the image's, or with the live count one off), its old length (the image's
// give or take), a commit mark (none, the image's header, or one with no free
// slot), a cut (none, or near the length the mark describes) and one region
// of the image's bytes. Every choice may or may not fit the file.
void LeaveRecord(const Scratch& s, const Bytes& image, const uint8_t* j) {
  Header h;
  tolvex::DecodeHeader(image.data(), &h);
  Header old = h;
  // Wraps rather than overflows: the image's count may be anything.
  old.NRegistros = static_cast<int32_t>(static_cast<uint32_t>(old.NRegistros) + j[0] % 3 - 1u);
  const int64_t old_length = static_cast<int64_t>(image.size()) + static_cast<int8_t>(j[1]) * 7;
  Header mark = h;
  if (j[2] % 3 == 2) mark.NRegTotal = mark.NRegistros;
  const Header* commit = j[2] % 3 == 0 ? nullptr : &mark;
  const int64_t cut =
      (j[3] & 1) ? tolvex::FileLength(mark.NRegTotal, mark.SizeReg) + static_cast<int8_t>(j[4]) % 3
                 : -1;
  std::unique_ptr<tolvex::Folder> folder;
  REQUIRE(tolvex::FileSystem::Default()->OpenFolder(s.dir.path().string(), &folder) ==
          tolvex::OpenStatus::kOk);
  tolvex::Journal journal(folder.get(), tolvex::JournalName("f.fil"));
  tolvex::SlotFile from(std::make_unique<tolvex::ByteFile>(image));
  if (!journal.Begin(old, old_length) || !journal.SaveBytes(from, j[5] * 3, j[6] + j[7])) return;
  journal.Seal(commit, cut);
}

// A position from -1 to n - 1 + extra, so some are refused.
int32_t PositionOf(uint8_t byte, int32_t n, int32_t extra) {
  return static_cast<int32_t>(byte % static_cast<uint32_t>(n + 1 + extra)) - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  if (size < 3) return 0;
  const int32_t rsize = 1 + (data[0] & 0x0F);
  g_size = rsize;
  const size_t len = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
  Bytes image(data + 3, data + 3 + len);
  if (data[0] & 0x80) Repair(image, rsize, (data[0] & 0x40) != 0);
  const bool journaled = (data[0] & 0x20) != 0 && size - 3 - len >= 8 &&
                         image.size() >= static_cast<size_t>(tolvex::kHeaderSize);
  const size_t journal_bytes = journaled ? 8 : 0;
  const uint8_t* ops = data + 3 + len + journal_bytes;
  const size_t nops = std::min((size - 3 - len - journal_bytes) / 3, kMaxOps);

  std::filesystem::remove(s.journal);
  WriteFile(s.path, image);
  if (journaled) LeaveRecord(s, image, data + 3 + len);
  const bool sound = tolvex::CheckBytes(image).sound();
  Model model;
  if (sound) model = Contents(image);
  Model* m = sound ? &model : nullptr;

  Tolvex db;
  const int opened = db.AbrirReg(s.path.c_str(), rsize);
  if (journaled) {
    // Whatever the record claims, the open never makes the file longer; a
    // record it applied leaves contents no model of this input knows.
    const Bytes now = ReadFile(s.path);
    REQUIRE(now.size() <= image.size());
    if (now != image) m = nullptr;
    if (opened != 0) return 0;
  }
  if (opened != 0) {
    REQUIRE(ReadFile(s.path) == image);
    return 0;
  }
  Bytes rec(static_cast<size_t>(rsize)), out(static_cast<size_t>(rsize));
  for (size_t i = 0; i < nops; ++i) {
    const uint8_t op = ops[3 * i] % 9, a = ops[3 * i + 1], c = ops[3 * i + 2];
    const int32_t n = db.Registros();
    if (m) REQUIRE(n == static_cast<int32_t>(m->records.size()) && db.NRegTotal() == m->total);
    for (size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<uint8_t>(c + k * a);
    // The position of a deletion, overwrite or read, and whether it is refused.
    const int32_t at = PositionOf(a, n, 1);
    const bool refused = at < 0 || at >= n;
    switch (op) {
      case 0: {
        const int32_t pos = PositionOf(a, n, 2);
        const auto ab = static_cast<int8_t>(c & 1);
        const int got = db.InsReg(rec.data(), pos, ab);
        if (!m) break;
        const int32_t adj = ab == 1 && pos == n - 1 ? n : pos;
        const bool ok = adj >= 0 && adj <= n;
        REQUIRE(got == (ok ? 0 : 1));
        if (!ok) break;
        const int32_t index = n == 0 ? 0 : std::min(adj + ab, n);
        m->records.insert(m->records.begin() + index, rec);
        if (m->total == n) ++m->total;
        REQUIRE(db.RegActual() == index);
        break;
      }
      case 1:
        if (db.DelReg(at) == 0) {
          REQUIRE(!m || !refused);
          if (m) m->records.erase(m->records.begin() + at);
        } else {
          REQUIRE(!m || refused);
        }
        break;
      case 2:
        if (db.EscribeReg(rec.data(), at) == 0) {
          REQUIRE(!m || !refused);
          if (m) m->records[static_cast<size_t>(at)] = rec;
        } else {
          REQUIRE(!m || refused);
        }
        break;
      case 3:
        if (db.LeeReg(out.data(), at) == 0) {
          REQUIRE(!m || (!refused && out == m->records[static_cast<size_t>(at)]));
        } else {
          REQUIRE(!m || refused);
        }
        break;
      case 4: {
        const int got = db.ShortReg();
        if (!m) break;
        REQUIRE(got == 0);
        m->total = n;
        break;
      }
      case 5: {
        const int got = db.SortReg(WholeRecord);
        if (!m) break;
        // Below two records the first step's pivot lies outside the file.
        REQUIRE(got == (n < 2 ? 1 : 0));
        std::sort(m->records.begin(), m->records.end());
        break;
      }
      case 6: {
        // A sub-range of two or more records.
        if (n < 2) break;
        int32_t lo = a % n, hi = c % n;
        if (lo > hi) std::swap(lo, hi);
        if (lo == hi) break;
        const int got = db.SortRegi(WholeRecord, lo, hi);
        if (!m) break;
        REQUIRE(got == 0);
        std::sort(m->records.begin() + lo, m->records.begin() + hi + 1);
        break;
      }
      case 7: {
        // Up to three records after the last, as one operation.
        const int32_t count = a % 4;
        int32_t j = 0;
        std::vector<Bytes> added;
        const int got = db.AppendRegs(count, [&](void* record) {
          Bytes r = rec;
          r[0] = static_cast<uint8_t>(r[0] + j++);
          std::memcpy(record, r.data(), r.size());
          added.push_back(r);
          return true;
        });
        if (!m) break;
        REQUIRE(got == 0 && j == count);
        m->records.insert(m->records.end(), added.begin(), added.end());
        m->total = std::max(m->total, n + count);
        if (count > 0) REQUIRE(db.RegActual() == n + count - 1);
        break;
      }
      default: {
        db.CerrarReg();
        CheckClosed(s, m);
        const int got = db.AbrirReg(s.path.c_str(), rsize);
        if (m) REQUIRE(got == 0);
        if (got != 0) return 0;
        break;
      }
    }
  }
  db.CerrarReg();
  CheckClosed(s, m);
  return 0;
}
