// The structural check on files made byte by byte: each case breaks one rule
// of a sound file and names every line the report must hold, in order. Then
// the guarantees for hostile input: reads stay inside the real file, the
// list of findings is capped, a failing read makes the file unreadable, and a
// scan takes few transfers.
#include "inspect/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../tolvex/test_util.h"
#include "byte_file.h"
#include "inspect/byte_file.h"
#include "inspect/entry_reader.h"

namespace {

using cli_test::Bytes;
using cli_test::MakeFile;
using cli_test::SetInt32;
using cli_test::SoundMade;

// Flattens the findings into strings so that a case can compare the whole report at once, order
// included. A negative entry number marks a finding about the file as a whole: it gets the prefix
// "file", the others "entry k".
std::vector<std::string> Lines(const tolvex::CheckReport& r) {
  std::vector<std::string> out;
  for (const tolvex::Violation& v : r.violations) {
    out.push_back((v.entry < 0 ? std::string("file") : "entry " + std::to_string(v.entry)) + ": " +
                  v.what);
  }
  return out;
}

// Entry k of a file of 3-byte records.
size_t Entry(int k) { return static_cast<size_t>(tolvex::EntryOffset(k, 3)); }

// One fault and the complete report it must cause. The damage runs on a fresh copy of the image
// from SoundMade, so cases do not build on each other, and an empty report means that the file
// must still count as sound.
struct Case {
  const char* what;
  std::function<void(Bytes&)> damage;
  std::vector<std::string> report;
};

const std::string kLiveInFree = "code 0x20 ' ' in the free run, where entries are 0x2A '*'";
const std::string kFreeInLive = "code 0x2A '*' in the live run, where entries are 0x20 ' '";
// Only the start of the line, for the image at its full length: 245 header bytes and 5 slots of 8
// (a 5-byte entry, then 3 data bytes) make 285. The case adds what its changed count promises, 245
// + 6 * 8 = 293.
const std::string kLength285 = "file: the file is 285 bytes; the header promises ";

// The order inside each report matters: findings on the header and length come first, then those
// on single entries, then slots that no entry names. When entries lie past the end of the file,
// unnamed slots are not listed: cut to 279 bytes, the file loses entry 4 (bytes 277 to 281), the
// only one naming slot 3, yet no line about slot 3 is expected.
const Case kCases[] = {
    {"sound", [](Bytes&) {}, {}},
    {"empty file",
     [](Bytes& b) { b.clear(); },
     {"file: the file is 0 bytes, shorter than the 245-byte header"}},
    {"shorter than the header",
     [](Bytes& b) { b.resize(244); },
     {"file: the file is 244 bytes, shorter than the 245-byte header"}},
    {"duplicate pos",
     [](Bytes& b) { SetInt32(b, Entry(2) + 1, 0); },
     {"entry 2: pos 0 names the slot already named by entry 1",
      "file: slot 4 is named by no entry"}},
    {"every entry names slot 0",
     [](Bytes& b) {
       // An entry is a code byte followed by its pos, hence the + 1. Entry 0 is the first to claim
       // slot 0 and draws no finding; the four after it do, and slots 1 to 4 are left without a
       // name.
       for (int k = 0; k < 5; ++k) SetInt32(b, Entry(k) + 1, 0);
     },
     {"entry 1: pos 0 names the slot already named by entry 0",
      "entry 2: pos 0 names the slot already named by entry 0",
      "entry 3: pos 0 names the slot already named by entry 0",
      "entry 4: pos 0 names the slot already named by entry 0", "file: slot 1 is named by no entry",
      "file: slot 2 is named by no entry", "file: slot 3 is named by no entry",
      "file: slot 4 is named by no entry"}},
    {"live code in the free run", [](Bytes& b) { b[Entry(3)] = ' '; }, {"entry 3: " + kLiveInFree}},
    {"free code in the live run", [](Bytes& b) { b[Entry(0)] = '*'; }, {"entry 0: " + kFreeInLive}},
    {"code neither live nor free",
     [](Bytes& b) { b[Entry(1)] = 0; },
     {"entry 1: code 0x00 in the live run, where entries are 0x20 ' '"}},
    {"pos below zero",
     [](Bytes& b) { SetInt32(b, Entry(4) + 1, -1); },
     {"entry 4: pos -1 names no slot; slots are 0 to 4", "file: slot 3 is named by no entry"}},
    {"pos past the last slot",
     [](Bytes& b) { SetInt32(b, Entry(0) + 1, 5); },
     {"entry 0: pos 5 names no slot; slots are 0 to 4", "file: slot 2 is named by no entry"}},
    {"NRegistros one too low",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, 2); },
     {"entry 2: " + kLiveInFree}},
    {"NRegistros one too high",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, 4); },
     {"entry 3: " + kFreeInLive}},
    {"NRegistros above NRegTotal",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, 6); },
     {"file: NRegistros 6 exceeds NRegTotal 5", "entry 3: " + kFreeInLive,
      "entry 4: " + kFreeInLive}},
    {"NRegistros below zero",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegistros, -1); },
     {"file: NRegistros is -1, below 0", "entry 0: " + kLiveInFree, "entry 1: " + kLiveInFree,
      "entry 2: " + kLiveInFree}},
    {"NRegTotal one too high",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegTotal, 6); },
     {kLength285 + "293 (6 slots of 8 bytes after the header)",
      "file: entries 5 to 5 lie past the end of the file"}},
    {"NRegTotal one too low",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegTotal, 4); },
     // The slot past the count is a note, not a fault of its own.
     {"entry 2: pos 4 names no slot; slots are 0 to 3", "file: slot 3 is named by no entry"}},
    {"NRegTotal below zero",
     [](Bytes& b) { SetInt32(b, tolvex::kOffNRegTotal, -1); },
     {"file: NRegTotal is -1, below 0"}},
    {"truncated inside the last record",
     [](Bytes& b) { b.resize(283); },
     {"file: the file is 283 bytes; the header promises 285 (5 slots of 8 bytes after the header)",
      "entry 2: pos 4 names a slot past the end of the file"}},
    {"truncated inside the last entry",
     [](Bytes& b) { b.resize(279); },
     {"file: the file is 279 bytes; the header promises 285 (5 slots of 8 bytes after the header)",
      "file: entries 4 to 4 lie past the end of the file",
      "entry 2: pos 4 names a slot past the end of the file"}},
    {"cut to the header",
     [](Bytes& b) { b.resize(245); },
     {"file: the file is 245 bytes; the header promises 285 (5 slots of 8 bytes after the header)",
      "file: entries 0 to 4 lie past the end of the file"}},
    // Bytes past the last slot are room grown ahead or a note: never a fault.
    {"a byte past the last slot", [](Bytes& b) { b.push_back(0); }, {}},
    {"another program's byte past the last slot", [](Bytes& b) { b.push_back('x'); }, {}},
    {"record size 0",
     [](Bytes& b) { SetInt32(b, tolvex::kOffSizeReg, 0); },
     {"file: SizeReg is 0, outside 1 to 65535"}},
    {"record size above 65535",
     [](Bytes& b) { SetInt32(b, tolvex::kOffSizeReg, 65536); },
     {"file: SizeReg is 65536, outside 1 to 65535"}},
    {"format version 2",
     [](Bytes& b) { b[tolvex::kOffVerHi] = 2; },
     {"file: format version VerHi is 2; only 1 can be opened"}},
};

TEST(CheckFile, ReportsEachBrokenRuleOnItsOwnLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because the damage changes the bytes in place.
    Bytes b = MakeFile(SoundMade());
    c.damage(b);
    const tolvex::CheckReport r = tolvex::CheckBytes(b);
    // Damaged content is not a failed read: even the empty file must come back as readable, with
    // its fault listed.
    EXPECT_TRUE(r.readable);
    EXPECT_EQ(Lines(r), c.report);
    EXPECT_EQ(r.sound(), c.report.empty());
    // The length reported is the real one, not the one the header's counts promise.
    EXPECT_EQ(r.length, static_cast<int64_t>(b.size()));
  }
}

TEST(CheckFile, SignatureAndProgramHeaderAreNotItsBusiness) {
  // The engine opens such files, so they are sound.
  Bytes b = MakeFile(SoundMade());
  b[0] = 'X';
  b[tolvex::kOffEofCode] = 0;
  // Only the low version byte is free to differ; a changed kOffVerHi is a finding, as the last
  // case of the table shows.
  b[tolvex::kOffVerLow] = 9;
  b[tolvex::kOffMyHeader] = 'Q';
  EXPECT_EQ(Lines(tolvex::CheckBytes(b)), std::vector<std::string>{});
}

TEST(CheckFile, HandsBackTheHeaderAsStored) {
  const Bytes b = MakeFile(SoundMade());
  const tolvex::CheckReport r = tolvex::CheckBytes(b);
  EXPECT_EQ(r.header.NRegistros, 3);
  EXPECT_EQ(r.header.NRegTotal, 5);
  EXPECT_EQ(r.header.SizeReg, 3);
  EXPECT_STREQ(r.header.NBD, tolvex::kSignature);
}

// A File over bytes that counts its transfers and can fail every read from
// some offset on.
class ProbeFile final : public tolvex::File {
 public:
  explicit ProbeFile(Bytes b) : bytes_(std::move(b)), inner_(bytes_) {}
  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    // Counted before the checks below, so refused reads count as transfers too.
    ++reads;
    // A read fails as soon as its last byte reaches fail_from, even if it starts below it. With
    // fail_from 100, a read of bytes 0 to 244 fails as a whole.
    if (offset + static_cast<int64_t>(n) > fail_from) return false;
    if (!inner_.ReadAt(offset, buf, n)) return false;
    // The end of the furthest successful read, one past its last byte, so it may equal the file's
    // size.
    furthest = std::max(furthest, offset + static_cast<int64_t>(n));
    return true;
  }
  // Writes and length changes are both refused and share one counter, so a test can show that a
  // check left the file alone.
  bool WriteAt(int64_t, const void*, size_t) override {
    ++writes;
    return false;
  }
  bool SetLength(int64_t) override {
    ++writes;
    return false;
  }
  bool Sync() override { return true; }
  bool Length(int64_t* length) override { return inner_.Length(length); }

  int64_t fail_from = INT64_MAX;
  int reads = 0;
  int writes = 0;
  int64_t furthest = 0;

 private:
  // Must stay declared before inner_: members are initialised in this order, and inner_ is built
  // from bytes_ after the constructor's argument has been moved from.
  Bytes bytes_;
  tolvex::ByteFile inner_;
};

TEST(CheckFile, AHugeSlotCountReadsOnlyTheRealFile) {
  Bytes b = MakeFile(SoundMade());
  SetInt32(b, tolvex::kOffNRegTotal, INT32_MAX);
  ProbeFile f(b);
  const tolvex::CheckReport r = tolvex::CheckFile(f);
  ASSERT_TRUE(r.readable);
  EXPECT_LE(f.furthest, static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.writes, 0);
  // An assert, because the next line indexes the second finding; the first is the length that does
  // not match.
  ASSERT_GE(r.violations.size(), 2u);
  EXPECT_EQ(r.violations[1].what, "entries 5 to 2147483646 lie past the end of the file");
}

TEST(CheckFile, ListsAtMostTheCapAndCountsTheRest) {
  // 3000 entries that the header calls live, all marked free.
  cli_test::Made m{1, 3000, {}};
  // Each entry names its own slot, so the code is the only fault and there is exactly one finding
  // per entry.
  for (int32_t k = 0; k < 3000; ++k) m.entries.push_back({'*', k});
  const tolvex::CheckReport r = tolvex::CheckBytes(MakeFile(m));
  EXPECT_EQ(r.violations.size(), tolvex::kMaxListedViolations);
  EXPECT_EQ(r.unlisted, 3000 - static_cast<int64_t>(tolvex::kMaxListedViolations));
  EXPECT_FALSE(r.sound());
}

TEST(CheckFile, AFailedReadMakesTheFileUnreadable) {
  const Bytes b = MakeFile(SoundMade());
  // The first limit falls inside the 245-byte header. The second is 245 + 3 * 8 = 269, so the
  // header can be read and the failure comes among the entries.
  for (int64_t fail_from : {int64_t{100}, tolvex::EntryOffset(3, 3)}) {
    SCOPED_TRACE(fail_from);
    ProbeFile f(b);
    f.fail_from = fail_from;
    const tolvex::CheckReport r = tolvex::CheckFile(f);
    EXPECT_FALSE(r.readable);
    EXPECT_FALSE(r.sound());
  }
}

TEST(CheckFile, ScansManySlotsInFewTransfers) {
  cli_test::Made m{3, 20000, {}};
  for (int32_t k = 0; k < 20000; ++k) m.entries.push_back({' ', k});
  ProbeFile f(MakeFile(m));
  int progress_calls = 0;
  // Starts below zero so that a first call reporting 0 would pass; after that each call must
  // report more than the one before.
  int64_t last_done = -1;
  const tolvex::CheckReport r = tolvex::CheckFile(f, [&](int64_t done, int64_t total) {
    ++progress_calls;
    EXPECT_GT(done, last_done);
    EXPECT_EQ(total, 20000);
    last_done = done;
  });
  EXPECT_TRUE(r.sound());
  // 160,000 bytes of slots: a handful of 64 KiB reads, not one per entry.
  EXPECT_LT(f.reads, 10);
  EXPECT_GE(progress_calls, 2);
  EXPECT_EQ(last_done, 20000);
}

TEST(EntryReader, StartsAtTheIndexAskedForAndStopsAtTheEnd) {
  const Bytes b = MakeFile(SoundMade());
  tolvex::ByteFile f(b);
  // The last argument is an end index, not a count: from entry 3 to 5 the reader gives entries 3
  // and 4, the free stack of SoundMade.
  tolvex::EntryReader reader(f, 3, 3, 5);
  BTree e;
  ASSERT_TRUE(reader.Next(&e));
  EXPECT_EQ(e.code, '*');
  EXPECT_EQ(e.pos, 1);
  ASSERT_TRUE(reader.Next(&e));
  EXPECT_EQ(e.pos, 3);
  EXPECT_FALSE(reader.Next(&e));
  // Next has just returned false because the entries ran out; failed() must stay false, so that
  // the end is told apart from a read error.
  EXPECT_FALSE(reader.failed());
}

TEST(CheckFile, FilesTheEngineMadeAreSound) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("made.fil");
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), 7), 0);
    const char rec[7] = "record";
    // Position i / 2 never exceeds the count i, so each call is valid. Alternating sides mostly
    // insert in the middle, which moves entries and leaves their order different from that of the
    // slots.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(db.InsReg(rec, i / 2, static_cast<int8_t>(i % 2)), 0);
    // The count falls from 40 to 37 before the last call, so position 30 still exists.
    for (int pos : {3, 17, 0, 30}) ASSERT_EQ(db.DelReg(pos), 0);
    db.CerrarReg();
  }
  std::unique_ptr<tolvex::File> f;
  ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(path, &f), tolvex::OpenStatus::kOk);
  const tolvex::CheckReport r = tolvex::CheckFile(*f);
  EXPECT_EQ(Lines(r), std::vector<std::string>{});
  EXPECT_TRUE(r.sound());
  EXPECT_EQ(r.header.NRegistros, 36);
  // Deleting moves an entry to the free stack and keeps its slot: 40 - 4 = 36 records are live
  // while the total stays 40.
  EXPECT_EQ(r.header.NRegTotal, 40);
}

}  // namespace
