// Nothing kept or done beside a data file may harm a file: a journal left by
// a session that never closed is applied only to the file state it was
// written for, a record that claims impossible bytes or lengths is never
// applied, the journal's name is never followed through a link, a folder the
// user cannot write still lets the file be read and overwritten, a refused
// open creates nothing, a change of working directory never redirects the
// journal, a failed append leaves the file byte for byte as it was, a sparse
// file keeps its holes, a new file never shows without its header, and a
// failed close keeps what recovery needs.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/file_image.h"
#include "fault_fs.h"
#include "inspect/byte_file.h"
#include "inspect/journal_view.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "test_util.h"
#include "tolvex/file.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::InChild;
using tolvex_test::InvariantFault;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;
using tolvex_test::WriteBytes;

constexpr int32_t kSize = 71;

std::string Rec(char c) { return std::string(kSize, c); }
// A record source for AppendRegs: every record all 'Z'.
bool Zs(void* record) {
  std::memset(record, 'Z', kSize);
  return true;
}

// A closed file at `path` holding one record per letter, in order.
Bytes MakeFile(const std::string& path, const std::string& letters) {
  std::filesystem::remove(path);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char c : letters) EXPECT_EQ(db.InsReg(Rec(c).data(), db.Registros(), 1), 0);
  db.CerrarReg();
  return ReadBytes(path);
}

std::string Journal(const std::string& path) { return tolvex::JournalName(path); }
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Opens and closes `path`; the open's status.
int OpenAndClose(const std::string& path) {
  Tolvex db;
  const int status = db.AbrirReg(path.c_str(), kSize);
  db.CerrarReg();
  return status;
}

Header HeaderOf(const Bytes& b) {
  Header h{};
  tolvex::DecodeHeader(b.data(), &h);
  return h;
}

// Leaves beside `dir`/`name` a sealed journal record (an operation in
// flight, as the death of its process leaves it) that names `old` and
// `old_length`, with `mark` and `cut`, holding the header of `from` when it
// is given.
void ForgeRecord(const TempDir& dir, const std::string& name, const Header& old, int64_t old_length,
                 const Header* mark, int64_t cut, const Bytes* from = nullptr) {
  std::unique_ptr<tolvex::Folder> folder;
  ASSERT_EQ(tolvex::FileSystem::Default()->OpenFolder(dir.path().string(), &folder),
            tolvex::OpenStatus::kOk);
  tolvex::Journal j(folder.get(), tolvex::JournalName(name));
  ASSERT_TRUE(j.Begin(old, old_length));
  if (from != nullptr) {
    tolvex::SlotFile image(std::make_unique<tolvex::ByteFile>(*from));
    ASSERT_TRUE(j.SaveBytes(image, 0, tolvex::kHeaderSize));
  }
  ASSERT_TRUE(j.Seal(mark, cut));
}

// A journal left by a session that ended without closing, then another sound
// file copied over the name: the journal belongs to another file state and
// must not reach this one.
TEST(ForeignJournal, ASessionKilledAfterItsLastOperationNeverReachesALaterFile) {
  struct Case {
    const char* name;
    std::string history;  // records the killed session's file held
    bool delete_last;     // its last operation a deletion instead of an append
    std::string backup;   // the file copied over the name afterwards
  };
  const Case cases[] = {
      {"an append to an empty file, then a file of two", "A", false, "XY"},
      {"an append, then a file of the same count", "AB", false, "XY"},
      {"a deletion, then a longer file", "ABC", true, "XYZW"},
      {"an append, then an empty file", "AB", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("dummy.fil");
    const Bytes backup = MakeFile(dir.File("backup.fil"), c.backup);
    MakeFile(path, c.history.substr(0, c.history.size() - 1));
    ASSERT_EQ(InChild([&] {
                Tolvex* db = new Tolvex;  // never closed: the process just ends
                if (db->AbrirReg(path.c_str(), kSize) != 0) return 1;
                const int status = c.delete_last ? db->InsReg(Rec(c.history.back()).data(), 0, 0) ||
                                                       db->DelReg(db->Registros() - 1)
                                                 : db->InsReg(Rec(c.history.back()).data(), 0, 0);
                return status;
              }),
              0);
    WriteBytes(path, backup);
    ASSERT_EQ(OpenAndClose(path), 0);
    EXPECT_EQ(ReadBytes(path), backup);
    EXPECT_EQ(InvariantFault(ReadBytes(path)), "");
    EXPECT_FALSE(Exists(Journal(path)));
  }
}

// A record of an operation in flight is held against the file's header and
// length: only the state it started from (or a torn mix of that header and
// the one it was writing) is rolled back, only the state it completed gets a
// cut it owed, anything else is left byte for byte; and what the record
// claims must be possible for the file it names.
TEST(ForeignJournal, ARecordIsAppliedOnlyToTheStateItNames) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes two = MakeFile(path, "AB");
  const Bytes three = MakeFile(path, "ABC");
  const Bytes other = MakeFile(dir.File("o.fil"), "XYZW");
  const Header h2 = HeaderOf(two), h3 = HeaderOf(three);
  Header one = h2;
  one.NRegistros = one.NRegTotal = 1;
  Header insane = h2;
  insane.NRegistros = 5;  // more live records than slots
  const int64_t len2 = static_cast<int64_t>(two.size()), len3 = static_cast<int64_t>(three.size());
  // An append of C to "AB" cut short: the new slot is written, the header is
  // still the old one, or torn (the live count new, the slot count old).
  Bytes grown = three;
  std::copy(two.begin(), two.begin() + tolvex::kHeaderSize, grown.begin());
  Bytes torn = grown;
  std::copy(three.begin() + tolvex::kOffNRegistros, three.begin() + tolvex::kOffNRegTotal,
            torn.begin() + tolvex::kOffNRegistros);
  struct Case {
    const char* name;
    Header old;
    int64_t old_length;
    const Header* mark;
    int64_t cut;
    const Bytes* file;  // what lies under the name at the open
    const Bytes* want;
  };
  const Case cases[] = {
      // The rollback cuts the new slot away.
      {"cut short, grown", h2, len2, &h3, -1, &grown, &two},
      {"cut short in the header write", h2, len2, &h3, -1, &torn, &two},
      // The same record with a file copied over the name that has the
      // header of neither state.
      {"another file", h2, len2, &h3, -1, &other, &other},
      // The file shows the header the operation wrote: it completed.
      {"completed", h2, len2, &h3, -1, &three, &three},
      // Shorter than the old length: no operation shrinks a file before
      // it commits, so this state is not the one the record started from.
      {"shorter than the old length", h3, len3 + 76, nullptr, -1, &three, &three},
      // A sound checksum on claims no operation of this file can have made:
      // a rollback never grows the file, and a cut is only ever to exactly
      // the length the committed header describes.
      {"an old length of 3 GiB", h2, int64_t{3} << 30, nullptr, -1, &two, &two},
      {"a cut of every record under the file's own header", one, 245 + 76, &h2, 245, &two, &two},
      {"an old length short of the old header's slots", h2, 245, nullptr, -1, &two, &two},
      {"an old header no file can have", insane, len2, nullptr, -1, &two, &two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, *c.file);
    ForgeRecord(dir, "f.fil", c.old, c.old_length, c.mark, c.cut, &two);
    ASSERT_EQ(OpenAndClose(path), 0);
    EXPECT_EQ(ReadBytes(path), *c.want);
    EXPECT_FALSE(Exists(Journal(path)));
  }
}

// A record whose checksum holds but that claims one region more than it
// carries was never written by the engine: the open discards it and goes on,
// the file untouched, instead of refusing the file for as long as it lies
// there.
TEST(ForeignJournal, ARecordClaimingMoreRegionsThanItHoldsIsDiscarded) {
  namespace jr = tolvex::journal_record;
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes two = MakeFile(path, "AB");
  ForgeRecord(dir, "f.fil", HeaderOf(two), static_cast<int64_t>(two.size()), nullptr, -1, &two);
  Bytes record = ReadBytes(Journal(path));
  const size_t total = static_cast<size_t>(jr::GetU64(record.data() + jr::kOffTotal));
  ASSERT_LE(total, record.size());
  uint8_t* regions = record.data() + jr::kOffRegions;
  tolvex::PutInt32(regions, tolvex::GetInt32(regions) + 1);
  jr::Hasher body;
  body.Update(record.data() + jr::kFixed, total - jr::kFixed - jr::kSum);
  jr::PutU64(record.data() + total - jr::kSum, jr::RecordSum(record.data(), body.Final()));
  WriteBytes(Journal(path), record);

  ASSERT_EQ(OpenAndClose(path), 0);
  EXPECT_EQ(ReadBytes(path), two);
  EXPECT_FALSE(Exists(Journal(path)));
}

// A journal file read through the engine's File, counting the bytes read.
class CountingFile final : public tolvex::File {
 public:
  explicit CountingFile(std::unique_ptr<tolvex::File> base) : base_(std::move(base)) {}
  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    read_ += static_cast<int64_t>(n);
    return base_->ReadAt(offset, buf, n);
  }
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool SetLength(int64_t) override { return false; }
  bool Sync() override { return false; }
  bool Length(int64_t* length) override { return base_->Length(length); }
  int64_t read() const { return read_; }

 private:
  std::unique_ptr<tolvex::File> base_;
  int64_t read_ = 0;
};

// A sparse journal of 8 GiB beside a small file: whether its record claims
// the whole length or a sound record lies at its start, recovery reads no
// more than the record can hold for this file (the bytes it reads are
// counted; a reader that trusted the claim would read all 8 GiB), and the
// open then discards the claim or applies the sound record.
TEST(ForeignJournal, ASparseHugeJournalIsReadOnlyAsFarAsItsRecordCanHold) {
  namespace jr = tolvex::journal_record;
  constexpr int64_t kHuge = int64_t{8} << 30;
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes two = MakeFile(path, "AB");
  const Bytes three = MakeFile(path, "ABC");
  // An append of C to "AB" cut short: the new slot written, the old header.
  Bytes grown = three;
  std::copy(two.begin(), two.begin() + tolvex::kHeaderSize, grown.begin());
  // What the open leaves of it with no record beside it.
  WriteBytes(path, grown);
  ASSERT_EQ(OpenAndClose(path), 0);
  const Bytes alone = ReadBytes(path);
  struct Case {
    const char* name;
    bool claim_all;  // the record's total claims the whole journal
    const Bytes* want;
  };
  const Case cases[] = {
      {"a record claiming 8 GiB", true, &alone},
      {"a sound record, then 8 GiB of holes", false, &two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, grown);
    const Header h3 = HeaderOf(three);
    ForgeRecord(dir, "f.fil", HeaderOf(two), static_cast<int64_t>(two.size()), &h3, -1, &two);
    Bytes record = ReadBytes(Journal(path));
    if (c.claim_all) {
      jr::PutU64(record.data() + jr::kOffTotal, static_cast<uint64_t>(kHuge));
      record.resize(tolvex::journal_record::kFixed);  // the rest a hole
    }
    WriteBytes(Journal(path), record);
    ASSERT_EQ(::truncate(Journal(path).c_str(), kHuge), 0);

    std::unique_ptr<tolvex::File> file;
    ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(Journal(path), &file),
              tolvex::OpenStatus::kOk);
    CountingFile journal(std::move(file));
    jr::Found found;
    bool claims_ok = false;
    const jr::Read read =
        jr::ReadJournal(journal, &found, &claims_ok, nullptr, static_cast<int64_t>(grown.size()));
    EXPECT_EQ(read, c.claim_all ? jr::Read::kNo : jr::Read::kYes);
    EXPECT_LE(journal.read(), 4096);

    ASSERT_EQ(OpenAndClose(path), 0);
    EXPECT_EQ(ReadBytes(path), *c.want);
    EXPECT_FALSE(Exists(Journal(path)));
  }
}

// A record whose checksum holds and whose region covers the header with
// bytes other than its own old header's was never written by the engine
// (it saves the header as the operation found it): the open discards it and
// leaves the file byte for byte, and the tool's view shows the file as it is.
TEST(ForeignJournal, ARecordRewritingTheHeaderIsDiscarded) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes two = MakeFile(path, "AB");
  const Header h2 = HeaderOf(two);
  struct Case {
    const char* name;
    size_t at;  // the header byte the region puts back differently
  };
  const Case cases[] = {
      {"the signature", tolvex::kOffNBD},
      {"the record size", tolvex::kOffSizeReg},
      {"the slot count", tolvex::kOffNRegTotal},
      {"the last byte", tolvex::kHeaderSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, two);
    Bytes forged = two;
    forged[c.at] ^= 0x41;
    ForgeRecord(dir, "f.fil", h2, static_cast<int64_t>(two.size()), nullptr, -1, &forged);

    std::unique_ptr<tolvex::File> data;
    ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(path, &data), tolvex::OpenStatus::kOk);
    EXPECT_EQ(tolvex::ViewThroughJournal(Journal(path), &data).kind,
              tolvex::JournalVerdict::Kind::kForeign);

    ASSERT_EQ(OpenAndClose(path), 0);
    EXPECT_EQ(ReadBytes(path), two);
    EXPECT_FALSE(Exists(Journal(path)));
  }
  // The same record putting back the old header's own bytes is applied.
  WriteBytes(path, two);
  ForgeRecord(dir, "f.fil", h2, static_cast<int64_t>(two.size()), nullptr, -1, &two);
  std::unique_ptr<tolvex::File> data;
  ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(path, &data), tolvex::OpenStatus::kOk);
  EXPECT_EQ(tolvex::ViewThroughJournal(Journal(path), &data).kind,
            tolvex::JournalVerdict::Kind::kRollBack);
}

// A socket bound at `path`, left there (its descriptor closed).
bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Something at the journal's name that is not a plain file of our own is
// never opened, cut, written or removed: the data file opens and reads, and
// the operations that need the journal fail with code 8 and write nothing.
TEST(JournalName, ALinkOrAnotherFileOrAnythingElseThereIsNeverTouched) {
  struct Case {
    const char* name;
    // Puts the thing at the journal's name; `victim` is a file it may lead to.
    std::function<bool(const std::string& journal, const std::string& victim)> make;
    bool file_exists;  // the data file exists before the open
  };
  const auto symlink = [](const std::string& j, const std::string&) {
    return ::symlink("victim.txt", j.c_str()) == 0;
  };
  const auto hard_link = [](const std::string& j, const std::string& v) {
    return ::link(v.c_str(), j.c_str()) == 0;
  };
  const auto folder = [](const std::string& j, const std::string&) {
    return ::mkdir(j.c_str(), 0755) == 0;
  };
  const auto fifo = [](const std::string& j, const std::string&) {
    return ::mkfifo(j.c_str(), 0644) == 0;
  };
  const auto socket = [](const std::string& j, const std::string&) { return MakeSocket(j); };
  const Case cases[] = {
      {"a symbolic link, existing file", symlink, true},
      {"a symbolic link, new file", symlink, false},
      {"a hard link, existing file", hard_link, true},
      {"a folder, existing file", folder, true},
      {"a folder, new file", folder, false},
      {"a FIFO, existing file", fifo, true},
      {"a socket, existing file", socket, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("dummy.fil");
    const std::string victim = dir.File("victim.txt");
    WriteBytes(victim, Bytes(1000, 'v'));
    if (c.file_exists) MakeFile(path, "AB");
    ASSERT_TRUE(c.make(Journal(path), victim));
    {
      Tolvex db;
      ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      std::string buf(kSize, '?');
      if (c.file_exists) {
        EXPECT_EQ(db.LeeReg(buf.data(), 1), 0);
        EXPECT_EQ(buf, Rec('B'));
        EXPECT_EQ(db.EscribeReg(Rec('Q').data(), 0), 0);
      }
      // Appends into new slots overwrite nothing and need no journal.
      const int32_t before = db.Registros();
      EXPECT_EQ(db.InsReg(Rec('Z').data(), db.Registros(), 1), 0);
      EXPECT_EQ(db.AppendRegs(1, Zs), 0);
      EXPECT_EQ(db.Registros(), before + 2);
      // Everything that overwrites needs one, and is refused untouched.
      const Bytes written = ReadBytes(path);
      const std::vector<std::function<int()>> ops = {
          [&] { return db.InsReg(Rec('Z').data(), 0, 0); },
          [&] { return db.DelReg(0); },
          [&] { return db.SortReg([](const void*, const void*) { return 0; }); },
      };
      for (const auto& op : ops) {
        EXPECT_EQ(op(), 1);
        EXPECT_EQ(db.lError, 8);
        EXPECT_EQ(ReadBytes(path), written);
      }
    }
    EXPECT_EQ(ReadBytes(victim), Bytes(1000, 'v'));
    EXPECT_TRUE(Exists(Journal(path))) << "the link stays where it was";
  }
}

// A name whose journal name ("<name>-journal") would be longer than a file
// name can be is refused at the open (code 1), created or not, untouched;
// the longest name whose journal can exist opens and takes every change.
TEST(JournalName, ANameWhoseJournalCannotExistIsRefusedAtTheOpen) {
  TempDir dir;
  const size_t longest = NAME_MAX - std::strlen("-journal");
  for (size_t length : {longest + 1, size_t{250}, size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    const std::string path = dir.File(std::string(length, 'n'));
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 1);
    EXPECT_EQ(db.lError, 1);
    EXPECT_FALSE(Exists(path)) << "created";
    WriteBytes(path, MakeFile(dir.File("made.fil"), "AB"));
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 1);
    EXPECT_EQ(db.lError, 1);
    EXPECT_EQ(ReadBytes(path), ReadBytes(dir.File("made.fil")));
  }
  const std::string path = dir.File(std::string(longest, 'n'));
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char c : std::string("ABC")) ASSERT_EQ(db.InsReg(Rec(c).data(), 0, 0), 0) << db.cError;
  ASSERT_EQ(db.DelReg(1), 0) << db.cError;
  EXPECT_EQ(db.Registros(), 2);
}

// Runs `body` in a child without the rights to write into `dir` (as an
// unprivileged user when the tests run as root).
template <typename F>
int WithoutWriteRights(const TempDir& dir, F body) {
  return InChild([&] {
    if (::geteuid() == 0) {
      ::chmod(dir.path().c_str(), 0755);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
    } else {
      ::chmod(dir.path().c_str(), 0555);
    }
    return body();
  });
}

// A writable data file in a folder the user cannot write opens and reads,
// EscribeReg and appends work, and an operation that needs a journal it
// cannot have fails with code 8 and writes nothing.
TEST(ReadOnlyFolder, TheFileOpensReadsAndIsOverwrittenButNotChangedUnprotected) {
  TempDir dir;
  const std::string path = dir.File("dummy.fil");
  MakeFile(path, "ABC");
  ::chmod(path.c_str(), 0666);
  const int status = WithoutWriteRights(dir, [&] {
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize) != 0) return 10 + db.lError;
    std::string buf(kSize, '?');
    if (db.LeeReg(buf.data(), 2) != 0 || buf != Rec('C')) return 20;
    if (db.EscribeReg(Rec('Q').data(), 1) != 0) return 21;
    // An append overwrites nothing: it needs no journal and is made.
    if (db.InsReg(Rec('D').data(), db.Registros(), 1) != 0 || db.Registros() != 4) return 22;
    const Bytes written = ReadBytes(path);
    if (db.InsReg(Rec('Z').data(), 0, 0) != 1 || db.lError != 8) return 30;
    if (db.DelReg(0) != 1 || db.lError != 8) return 31;
    if (db.ShortReg() != 0) return 32;  // nothing to compact: no journal needed
    if (ReadBytes(path) != written) return 33;
    if (Exists(Journal(path))) return 34;
    db.CerrarReg();
    return 0;
  });
  EXPECT_EQ(status, 0);
  std::string buf(kSize, '?');
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  ASSERT_EQ(db.LeeReg(buf.data(), 1), 0);
  EXPECT_EQ(buf, Rec('Q'));
}

// An open that is refused creates nothing beside the file.
TEST(RefusedOpen, LeavesNoJournal) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes sound = MakeFile(path, "AB");
  Bytes v2 = sound;
  v2[tolvex::kOffVerHi] = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t sizereg;
  };
  const Case cases[] = {
      {"another record size", sound, kSize - 1},
      {"a short file", Bytes(sound.begin(), sound.begin() + 100), kSize},
      {"format version 2", v2, kSize},
  };
  for (const auto& [name, bytes, sizereg] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(path, bytes);
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), sizereg), 1);
    EXPECT_EQ(db.lError, 3);
    EXPECT_FALSE(Exists(Journal(path)));
    EXPECT_EQ(ReadBytes(path), bytes);
  }
}

// The journal stays beside the file it was opened with, whatever the
// working directory becomes.
TEST(JournalPlace, AChangeOfDirectoryNeverRedirectsTheJournal) {
  TempDir a, b;
  MakeFile(a.File("f.fil"), "AB");
  const Bytes decoy(40, 'd');
  WriteBytes(b.File("f.fil-journal"), decoy);
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(a.path().c_str()), 0);
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg("f.fil", kSize), 0);
    ASSERT_EQ(::chdir(b.path().c_str()), 0);
    EXPECT_EQ(db.InsReg(Rec('C').data(), 0, 0), 0);
    EXPECT_TRUE(Exists(a.File("f.fil-journal")));
    db.CerrarReg();
  }
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(ReadBytes(b.File("f.fil-journal")), decoy);
  EXPECT_FALSE(Exists(a.File("f.fil-journal")));
  EXPECT_EQ(InvariantFault(ReadBytes(a.File("f.fil"))), "");
}

// At the file-size limit the write that grows the file stores only part of
// a slot; the failed operation must leave the file byte for byte as before,
// length included, so the tool and every later open still take it.
TEST(FailedGrowth, LeavesTheFileExactlyAsItWas) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  struct Case {
    const char* name;
    std::function<int(Tolvex&)> op;
    std::vector<int64_t> rooms;  // bytes the file may still grow by
  };
  const Case cases[] = {
      {"an append",
       [](Tolvex& db) { return db.InsReg(Rec('Z').data(), db.Registros(), 1); },
       {0, 71}},
      {"an insertion at the front",
       [](Tolvex& db) { return db.InsReg(Rec('Z').data(), 0, 0); },
       {0, 71}},
      {"an append of many", [](Tolvex& db) { return db.AppendRegs(50, Zs); }, {0, 71, 76 * 20 + 3}},
  };
  // Enough records that the journal's record fits under the limit too.
  const std::string letters(30, 'L');
  for (const Case& c : cases) {
    for (int64_t room : c.rooms) {
      SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room));
      const Bytes before = MakeFile(path, letters);
      const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        Tolvex db;
        if (db.AbrirReg(path.c_str(), kSize) != 0) return 10;
        const rlimit lim{static_cast<rlim_t>(before.size() + room),
                         static_cast<rlim_t>(before.size() + room)};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 11;
        if (c.op(db) != 1) return 12;
        if (db.lError != 8) return 13;
        if (db.Registros() != 30 || db.NRegTotal() != 30) return 14;
        db.CerrarReg();
        return 0;
      });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_FALSE(Exists(Journal(path)));
    }
  }
}

// Opening a sparse file allocates nothing: its holes stay holes.
TEST(SparseFile, TheOpenAllocatesNothing) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  MakeFile(path, "AB");
  const int64_t big = int64_t{8} << 30;
  ASSERT_EQ(::truncate(path.c_str(), big), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const int64_t blocks = st.st_blocks;
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    std::string buf(kSize, '?');
    ASSERT_EQ(db.LeeReg(buf.data(), 1), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_blocks, blocks + 64) << "blocks allocated at the open";
  }
}

// A new file shows under its name only with its header in it, and leaves no
// temporary name behind; an existing name, even a dangling link, is never
// replaced.
TEST(NewFile, AppearsWithItsHeaderAndReplacesNothing) {
  TempDir dir;
  const std::string path = dir.File("new.fil");
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    EXPECT_EQ(ReadBytes(path).size(), 245u);
  }
  size_t names = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++names;
  EXPECT_EQ(names, 1u) << "only the file itself";

  const std::string dangling = dir.File("dangling.fil");
  ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(dangling.c_str(), kSize), 1);
  EXPECT_EQ(db.lError, 1);
  EXPECT_FALSE(Exists(dir.File("nowhere")));
}

// A process killed at any instant while it creates files leaves every name
// either absent or holding a whole header that opens.
TEST(NewFile, AKillDuringCreationNeverLeavesAHeaderlessFile) {
  TempDir dir;
  int64_t files = 0;
  for (int kill = 0; kill < 40; ++kill) {
    // The child says when its first file is made, so that every kill lands
    // among creations however slow a loaded machine starts the child.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        Tolvex db;
        db.AbrirReg(dir.File("c" + std::to_string(kill) + "-" + std::to_string(i)).c_str(), kSize);
        if (i == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(200 + 97 * kill));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    SCOPED_TRACE(e.path().filename().string());
    ++files;
    EXPECT_EQ(std::filesystem::file_size(e.path()), 245u);
    EXPECT_EQ(OpenAndClose(e.path().string()), 0);
  }
  EXPECT_GT(files, 40);
}

// A failed sync at the close is reported (code 8) and the journal stays.
TEST(Close, AFailedSyncIsReportedAndKeepsTheJournal) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  MakeFile(path, "AB");
  tolvex_test::FaultFileSystem fs;
  Tolvex db(&fs);
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  ASSERT_EQ(db.InsReg(Rec('C').data(), 0, 0), 0);
  fs.Arm(0);  // the close's sync
  db.CerrarReg();
  EXPECT_TRUE(fs.failed());
  EXPECT_EQ(db.lError, 8);
  EXPECT_TRUE(Exists(Journal(path)));
  EXPECT_EQ(OpenAndClose(path), 0);
  EXPECT_EQ(tolvex_test::LogicalRecords(ReadBytes(path)).size(), 3u);
}

// A compaction whose cut failed owes the cut; a read fault while the next
// operation saves its record must neither apply a half-built record nor
// wedge the object: once the device works, every call works again.
TEST(Wedge, AFaultWhileSavingAfterAFailedCutLeavesTheObjectUsable) {
  TempDir dir;
  const std::string path = dir.File("f.fil");
  const Bytes base = MakeFile(path, "ABCDE");
  for (int64_t k = 0; k < 10; ++k) {
    SCOPED_TRACE("fault " + std::to_string(k));
    WriteBytes(path, base);
    tolvex_test::FaultFileSystem fs;
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    fs.set_logging(true);
    ASSERT_EQ(db.ShortReg(), 0);
    int64_t cut = -1;
    for (size_t i = 0; i < fs.log().size(); ++i) {
      if (fs.log()[i].cut) cut = static_cast<int64_t>(i);
    }
    db.CerrarReg();
    WriteBytes(path, base);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    ASSERT_EQ(db.DelReg(1), 0);
    fs.Arm(cut);
    EXPECT_EQ(db.ShortReg(), 1);
    EXPECT_EQ(db.lError, 8);
    // The fault may hit the owed cut (which the insertion then goes on
    // without) or the insertion itself (which then fails and rolls back).
    fs.Arm(k);
    const int inserted = db.InsReg(Rec('Z').data(), 0, 0) == 0 ? 1 : 0;
    if (!inserted) {
      EXPECT_EQ(db.lError, 8);
    }
    fs.Disarm();
    std::string buf(kSize, '?');
    EXPECT_EQ(db.LeeReg(buf.data(), 0), 0) << "the object is usable again";
    EXPECT_EQ(buf, Rec(inserted ? 'Z' : 'A'));
    EXPECT_EQ(db.InsReg(Rec('Z').data(), 0, 0), 0);
    db.CerrarReg();
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(InvariantFault(after), "");
    EXPECT_EQ(tolvex_test::LogicalRecords(after).size(), 4u + inserted);
  }
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TOLVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEX_TEST_ASAN 1
#endif
#endif

#ifndef TOLVEX_TEST_ASAN
// The process's address space in use now, in bytes.
int64_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}
#endif

// Under a memory limit far below the file's size, compaction and a recovery
// from a large journal record stream what they move in bounded memory: they
// succeed (or fail with code 7), and never end the process.
TEST(Memory, CompactionAndRecoveryStayBoundedUnderALimit) {
#ifdef TOLVEX_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
  TempDir dir;
  const std::string path = dir.File("big.fil");
  constexpr int32_t kLive = 200000, kTotal = 400000;  // about 30 MB
  {
    std::vector<BTree> entries;
    for (int32_t k = 0; k < kTotal; ++k) {
      // Live records in the upper half, so compaction moves every one.
      const int32_t slot = (k + kTotal / 2) % kTotal;
      entries.push_back(k < kLive ? tolvex_test::Live(slot) : tolvex_test::Free(slot));
    }
    WriteBytes(path, tolvex_test::FileImage(kSize, kLive, entries, 'r'));
  }
  const int status = InChild([&] {
    // A record of every byte after the header, left as by a death: the
    // journal is as large as the file.
    {
      std::unique_ptr<tolvex::Folder> folder;
      if (tolvex::FileSystem::Default()->OpenFolder(dir.path().string(), &folder) !=
          tolvex::OpenStatus::kOk) {
        return 10;
      }
      std::unique_ptr<tolvex::File> f;
      if (folder->OpenLocked("big.fil", &f) != tolvex::OpenStatus::kOk) return 11;
      tolvex::SlotFile data(std::move(f));
      int64_t length = 0;
      Header h{};
      if (!data.Length(&length) || !data.ReadHeader(&h)) return 12;
      tolvex::Journal j(folder.get(), tolvex::JournalName("big.fil"));
      if (!j.Begin(h, length) || !j.SaveBytes(data, tolvex::kHeaderSize, length) ||
          !j.Seal(nullptr, -1)) {
        return 13;
      }
    }
    const int64_t limit = AddressSpace() + (int64_t{16} << 20);
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) return 14;
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize) != 0) return 20 + db.lError;
    const int compacted = db.ShortReg();
    if (compacted != 0 && db.lError != 7) return 30 + db.lError;
    db.CerrarReg();
    return compacted == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: code 7; 2x: the open failed; 3x: compaction failed otherwise";
  const Bytes after = ReadBytes(path);
  EXPECT_EQ(InvariantFault(after), "");
  EXPECT_EQ(tolvex_test::NRegTotalOf(after), kLive);
#endif
}

}  // namespace
