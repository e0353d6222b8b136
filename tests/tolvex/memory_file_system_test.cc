// The engine's memory file system: its locks, creates and removals follow
// the real one's rules, and the engine works on it as on disk.
#include "io/memory_file_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tolvex/tolvex.h"

namespace {

using tolvex::OpenStatus;

struct Held {
  std::unique_ptr<tolvex::File> file;
  OpenStatus status;
};

// Which second open a first one lets through, as flock's rules have it.
TEST(MemoryFileSystem, LocksAsTheRealOne) {
  enum Way { kLocked, kShared, kCompanion };
  struct Case {
    Way first, second;
    OpenStatus expected;
  } cases[] = {
      {kLocked, kLocked, OpenStatus::kLocked}, {kLocked, kShared, OpenStatus::kLocked},
      {kShared, kLocked, OpenStatus::kLocked}, {kShared, kShared, OpenStatus::kOk},
      {kLocked, kCompanion, OpenStatus::kOk},  {kCompanion, kLocked, OpenStatus::kOk},
  };
  for (const Case& c : cases) {
    tolvex::MemoryFileSystem fs;
    fs.bytes("d/f") = {1, 2, 3};
    std::unique_ptr<tolvex::Folder> folder;
    ASSERT_EQ(fs.OpenFolder("d", &folder), OpenStatus::kOk);
    auto open = [&](Way w) {
      Held h;
      h.status = w == kLocked   ? folder->OpenLocked("f", &h.file)
                 : w == kShared ? folder->OpenShared("f", &h.file)
                                : folder->OpenCompanion("f", false, &h.file);
      return h;
    };
    Held first = open(c.first);
    ASSERT_EQ(first.status, OpenStatus::kOk);
    EXPECT_EQ(open(c.second).status, c.expected) << c.first << " then " << c.second;
    first.file.reset();
    // The lock ends with the File.
    EXPECT_EQ(open(kLocked).status, OpenStatus::kOk);
  }
}

TEST(MemoryFileSystem, CreateNeverReplacesAndRemoveLeavesOpenFilesWhole) {
  tolvex::MemoryFileSystem fs;
  std::unique_ptr<tolvex::Folder> folder;
  ASSERT_EQ(fs.OpenFolder(".", &folder), OpenStatus::kOk);
  std::unique_ptr<tolvex::File> f, g;
  ASSERT_EQ(folder->CreateLocked("a", "xyz", 3, &f), OpenStatus::kOk);
  EXPECT_EQ(folder->CreateLocked("a", "new", 3, &g), OpenStatus::kExists);
  EXPECT_EQ(fs.bytes("a"), (tolvex::MemoryFileSystem::Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(folder->OpenLocked("missing", &g), OpenStatus::kNotFound);
  EXPECT_EQ(folder->OpenCompanion("missing", false, &g), OpenStatus::kNotFound);
  EXPECT_FALSE(fs.Exists("missing"));

  // Writes past the end grow with zeros; reads past it fail whole.
  ASSERT_TRUE(f->WriteAt(5, "!", 1));
  char buf[6];
  ASSERT_TRUE(f->ReadAt(0, buf, 6));
  EXPECT_EQ(std::string(buf, 6), std::string("xyz\0\0!", 6));
  EXPECT_FALSE(f->ReadAt(4, buf, 3));
  EXPECT_FALSE(f->WriteAt(-1, "!", 1));

  ASSERT_TRUE(folder->Remove("a"));
  EXPECT_FALSE(fs.Exists("a"));
  int64_t length = 0;
  ASSERT_TRUE(f->Length(&length));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(folder->CreateLocked("a", "n", 1, &g), OpenStatus::kOk);  // a new file, unlocked name
}

TEST(MemoryFileSystem, TheEngineKeepsItsFilesThere) {
  tolvex::MemoryFileSystem fs;
  const char rec[8] = "record";
  {
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg("data.fil", sizeof rec), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(db.InsReg(rec, 0, 0), 0);
    // Held for update: a second object is kept out, for update or to read.
    Tolvex other(&fs);
    EXPECT_NE(other.AbrirReg("data.fil", sizeof rec, tolvex::OpenMode::kExisting), 0);
    EXPECT_NE(other.AbrirReg("data.fil", sizeof rec, tolvex::OpenMode::kReadOnly), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  EXPECT_TRUE(fs.Exists("data.fil"));
  Tolvex a(&fs), b(&fs);
  ASSERT_EQ(a.AbrirReg("data.fil", sizeof rec, tolvex::OpenMode::kReadOnly), 0);
  ASSERT_EQ(b.AbrirReg("data.fil", sizeof rec, tolvex::OpenMode::kReadOnly), 0);
  EXPECT_EQ(a.Registros(), 3);
  char got[8] = {};
  ASSERT_EQ(b.LeeReg(got, 2), 0);
  EXPECT_STREQ(got, "record");
}

}  // namespace
