// The open modes: for update without creating, and read-only under a shared
// lock. A mistyped name must create nothing; readers must read together, in
// this process and others, while a writer is kept off, and keep writers off;
// a reader must change nothing, neither the file nor what lies beside it, and
// see a file a dead process left half-changed as the next update open will.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/fault_fs.h"
#include "test_util.h"

namespace {

using tolvex::OpenMode;
using tolvex_test::Bytes;
using tolvex_test::ReadBytes;

constexpr int32_t kSize = 8;

Bytes Rec(char c) { return Bytes(kSize, static_cast<uint8_t>(c)); }

// A file of records 'a', 'b', 'c', then 'b' deleted (one free slot).
void MakeFile(const std::string& path) {
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  for (char c : {'a', 'b', 'c'}) ASSERT_EQ(db.InsReg(Rec(c).data(), db.Registros(), 1), 0);
  ASSERT_EQ(db.DelReg(1), 0);
  ASSERT_EQ(db.Close(), 0);
}

std::string Records(Tolvex& db) {
  std::string out;
  Bytes rec(kSize);
  for (int32_t k = 0; k < db.Registros(); ++k) {
    if (db.LeeReg(rec.data(), k) != 0) return "read " + std::to_string(k) + " failed";
    out += static_cast<char>(rec[0]);
  }
  return out;
}

// Neither mode creates: a mistyped name is code 1, and no file appears.
TEST(OpenMode, ExistingAndReadOnlyNeverCreate) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("typo.fil");
  for (OpenMode mode : {OpenMode::kExisting, OpenMode::kReadOnly}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize, mode), 1);
    EXPECT_EQ(db.lError, kTolvexCannotInit);
    EXPECT_EQ(db.SystemError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(db.InUse());
  }
  MakeFile(path);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize, OpenMode::kExisting), 0);
  EXPECT_EQ(Records(db), "ac");
  EXPECT_EQ(db.InsReg(Rec('d').data(), 2, 0), 0);  // for update as ever
  EXPECT_EQ(db.Close(), 0);
}

// Only a regular file is a data file: a FIFO (which a blocking open would
// wait on for a writer forever), a device or a folder is refused at once
// with code 1 in every mode, and nothing is made beside it. Each open runs
// in a child under an alarm, so a hang fails the case instead of the run.
TEST(OpenMode, AnythingButARegularFileIsRefusedWithoutWaiting) {
  tolvex_test::TempDir dir;
  const std::string fifo = dir.File("pipe.fil");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.File("folder.fil");
  std::filesystem::create_directory(folder);
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kExisting, OpenMode::kCreate}) {
      SCOPED_TRACE(path + " in mode " + std::to_string(static_cast<int>(mode)));
      const int status = tolvex_test::InChild([&] {
        ::alarm(10);
        Tolvex db;
        return db.AbrirReg(path.c_str(), kSize, mode) == 1 && db.lError == kTolvexCannotInit &&
                       !db.InUse()
                   ? 0
                   : 1;
      });
      EXPECT_EQ(status, 0);
    }
  }
  int names = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++names;
  EXPECT_EQ(names, 2);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A reader's file is mapped, under the same fault guard as a writer's: a
// file cut short by another process underneath fails the read with code 8,
// and the program goes on (in a child, so a SIGBUS would fail the case).
TEST(OpenMode, AReaderOfAFileCutUnderneathFailsTheReadAndGoesOn) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("cut.fil");
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    const Bytes rec = Rec('r');
    ASSERT_EQ(db.AppendRegs(3000,
                            [&](void* out) {
                              std::memcpy(out, rec.data(), kSize);
                              return true;
                            }),
              0);
    ASSERT_EQ(db.Close(), 0);
  }
  const int status = tolvex_test::InChild([&] {
    Tolvex db;
    if (db.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly) != 0) return 10;
    Bytes rec(kSize);
    if (db.LeeReg(rec.data(), 2500) != 0 || rec != Rec('r')) return 11;
    if (::truncate(path.c_str(), tolvex::kHeaderSize) != 0) return 12;
    if (db.LeeReg(rec.data(), 2500) != 1 || db.lError != kTolvexIoError) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(OpenMode, ReadersShareAndExcludeWriters) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("shared.fil");
  MakeFile(path);
  Tolvex r1, r2, w;
  ASSERT_EQ(r1.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
  ASSERT_EQ(r2.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
  EXPECT_TRUE(r1.ReadOnly());
  EXPECT_EQ(Records(r1), "ac");
  EXPECT_EQ(Records(r2), "ac");
  // A reader in another process shares the lock; a writer there is kept off.
  EXPECT_EQ(tolvex_test::InChild([&] {
              Tolvex other;
              if (other.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly) != 0) return 10;
              return Records(other) == "ac" ? 0 : 11;
            }),
            0);
  EXPECT_EQ(tolvex_test::InChild([&] {
              Tolvex other;
              return other.AbrirReg(path.c_str(), kSize) == 1 && other.lError == 1 ? 0 : 12;
            }),
            0);
  for (OpenMode mode : {OpenMode::kCreate, OpenMode::kExisting}) {
    EXPECT_EQ(w.AbrirReg(path.c_str(), kSize, mode), 1);
    EXPECT_EQ(w.lError, kTolvexCannotInit);
  }
  // One reader left still keeps the writer off.
  EXPECT_EQ(r1.Close(), 0);
  EXPECT_EQ(w.AbrirReg(path.c_str(), kSize), 1);
  EXPECT_EQ(r2.Close(), 0);

  // And a writer keeps readers off.
  ASSERT_EQ(w.AbrirReg(path.c_str(), kSize), 0);
  EXPECT_EQ(r1.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 1);
  EXPECT_EQ(r1.lError, kTolvexCannotInit);
  EXPECT_EQ(w.Close(), 0);
  EXPECT_EQ(r1.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
}

TEST(OpenMode, ReadOnlyRefusesEveryChangeAndTouchesNothing) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("ro.fil");
  MakeFile(path);
  const Bytes before = ReadBytes(path);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
  const Bytes rec = Rec('z');
  struct Change {
    const char* call;
    int (*run)(Tolvex&, const Bytes&);
  };
  const Change changes[] = {
      {"InsReg", [](Tolvex& d, const Bytes& r) { return d.InsReg(r.data(), 0, 0); }},
      {"DelReg", [](Tolvex& d, const Bytes&) { return d.DelReg(0); }},
      {"EscribeReg", [](Tolvex& d, const Bytes& r) { return d.EscribeReg(r.data(), 0); }},
      {"ShortReg", [](Tolvex& d, const Bytes&) { return d.ShortReg(); }},
      {"SortReg",
       [](Tolvex& d, const Bytes&) {
         return d.SortReg([](const void* a, const void* b) { return std::memcmp(b, a, kSize); });
       }},
      {"AppendRegs",
       [](Tolvex& d, const Bytes& r) {
         return d.AppendRegs(2, [&r](void* out) {
           std::memcpy(out, r.data(), kSize);
           return true;
         });
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(db, rec), 1);
    EXPECT_EQ(db.lError, kTolvexIoError);
    EXPECT_EQ(db.SystemError(), EBADF);
    EXPECT_EQ(std::string(db.ErrorText()).rfind(c.call, 0), 0u) << db.ErrorText();
  }
  EXPECT_EQ(Records(db), "ac");
  EXPECT_EQ(db.Registros(), 2);
  EXPECT_EQ(db.NRegTotal(), 3);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

// A reader's failed read is code 8 with nothing behind it in errno (the
// file system returned false), and the reader reads on once the device does.
TEST(OpenMode, AReaderSurvivesAFailedRead) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("faulty.fil");
  MakeFile(path);
  tolvex_test::FaultFileSystem fs;
  Tolvex db(&fs);
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
  fs.Watch(path);
  Bytes rec(kSize);
  fs.Arm(0);
  EXPECT_EQ(db.LeeReg(rec.data(), 1), 1);
  EXPECT_TRUE(fs.failed());
  EXPECT_EQ(db.lError, kTolvexIoError);
  EXPECT_EQ(db.SystemError(), 0);
  EXPECT_STREQ(db.ErrorText(),
               "LeeReg: the data file could not be read or written; the operation was cancelled");
  fs.Disarm();
  EXPECT_EQ(Records(db), "ac");
  EXPECT_EQ(db.Close(), 0);
}

// A journal left by an operation cut short: the reader shows the file as the
// update open will leave it, and leaves both the file and the journal as
// they are for that open to repair.
TEST(OpenMode, ReadOnlySeesAnInterruptedOperationUndone) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("cut.fil"), journal = path + "-journal";
  MakeFile(path);
  const Bytes base = ReadBytes(path);
  // The insertion at the front with transfer `fail_from` and all after it
  // failing, its rollback included; the transfers it made.
  auto insert = [&](int64_t fail_from) {
    tolvex_test::WriteBytes(path, base);
    tolvex_test::FaultFileSystem fs;
    Tolvex db(&fs);
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    fs.Watch(path);
    fs.Arm(fail_from, true);
    db.InsReg(Rec('z').data(), 0, 0);
    const int64_t made = fs.transfers();
    fs.Disarm();
    db.CerrarReg();
    return made;
  };
  insert(insert(-1) - 1);  // all but the header written
  ASSERT_NE(ReadBytes(path), base);
  const Bytes half = ReadBytes(path), record = ReadBytes(journal);
  ASSERT_FALSE(record.empty());
  Tolvex reader;
  ASSERT_EQ(reader.AbrirReg(path.c_str(), kSize, OpenMode::kReadOnly), 0);
  EXPECT_EQ(Records(reader), "ac");
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(ReadBytes(path), half);
  EXPECT_EQ(ReadBytes(journal), record);
  Tolvex writer;
  ASSERT_EQ(writer.AbrirReg(path.c_str(), kSize), 0);
  EXPECT_EQ(Records(writer), "ac");
}

}  // namespace
