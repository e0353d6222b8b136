// The mapped file beneath the engine: it agrees with plain system calls byte
// for byte while the file grows, shrinks and is reopened, and a mapping that
// faults (the file cut short behind the engine's back, as a failing device
// would) gives a failure status instead of killing the process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "test_util.h"
#include "tolvex/file.h"

namespace {

using tolvex_test::Bytes;

TEST(MappedFile, AgreesWithAModelThroughGrowthAndCuts) {
  tolvex_test::TempDir dir;
  std::string path = dir.File("m.bin");
  std::unique_ptr<tolvex::Folder> folder;
  ASSERT_EQ(tolvex::FileSystem::Default()->OpenFolder(dir.path().string(), &folder),
            tolvex::OpenStatus::kOk);
  std::unique_ptr<tolvex::File> f;
  ASSERT_EQ(folder->CreateLocked("m.bin", nullptr, 0, &f), tolvex::OpenStatus::kOk);
  Bytes model;
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      // Writes inside, across the end and at the end; growth past the first
      // mapping's size (1 MiB) included.
      size_t n = 1 + rng() % 3000;
      int64_t off = model.empty() ? 0 : static_cast<int64_t>(rng() % (model.size() + 1));
      Bytes data(n);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      ASSERT_TRUE(f->WriteAt(off, data.data(), n));
      if (model.size() < off + n) model.resize(off + n, 0);
      std::copy(data.begin(), data.end(), model.begin() + off);
    } else if (op < 9 && !model.empty()) {
      size_t n = 1 + rng() % 200;
      int64_t off = static_cast<int64_t>(rng() % model.size());
      Bytes got(n, 0xAB);
      bool ok = f->ReadAt(off, got.data(), n);
      ASSERT_EQ(ok, off + n <= model.size()) << "a read past the end fails";
      if (ok) {
        EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + off));
      }
    } else if (step % 50 == 9) {
      size_t len = model.size() / 2;
      ASSERT_TRUE(f->SetLength(static_cast<int64_t>(len)));
      model.resize(len);
    }
    int64_t len = -1;
    ASSERT_TRUE(f->Length(&len));
    ASSERT_EQ(len, static_cast<int64_t>(model.size()));
  }
  ASSERT_TRUE(f->Sync());
  f.reset();
  EXPECT_EQ(tolvex_test::ReadBytes(path), model);
}

// A reader's file (OpenShared) is mapped for reading: its view shows the
// bytes, and every write or growth fails (EBADF) without touching the file.
TEST(MappedFile, AReadersFileIsAReadOnlyView) {
  tolvex_test::TempDir dir;
  Bytes bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  tolvex_test::WriteBytes(dir.File("r.bin"), bytes);
  std::unique_ptr<tolvex::Folder> folder;
  ASSERT_EQ(tolvex::FileSystem::Default()->OpenFolder(dir.path().string(), &folder),
            tolvex::OpenStatus::kOk);
  std::unique_ptr<tolvex::File> f;
  ASSERT_EQ(folder->OpenShared("r.bin", &f), tolvex::OpenStatus::kOk);
  const tolvex::FileView v = f->View();
  ASSERT_NE(v.data, nullptr);
  ASSERT_EQ(v.length, 10000);
  EXPECT_EQ(Bytes(v.data, v.data + v.length), bytes);
  uint8_t got[16];
  ASSERT_TRUE(f->ReadAt(5000, got, sizeof got));
  EXPECT_EQ(Bytes(got, got + sizeof got), Bytes(bytes.begin() + 5000, bytes.begin() + 5016));
  errno = 0;
  EXPECT_FALSE(f->WriteAt(0, got, sizeof got));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(f->WriteAt(10000, got, sizeof got));
  EXPECT_FALSE(f->SetLength(20000));
  f.reset();
  EXPECT_EQ(tolvex_test::ReadBytes(dir.File("r.bin")), bytes);
}

TEST(MappedFile, FileCutShortBehindTheEngineGivesCodeEightNotACrash) {
  tolvex_test::TempDir dir;
  std::string path = dir.File("cut.fil");
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), 1000), 0);
  std::string rec(1000, 'r');
  for (int i = 0; i < 20; ++i) ASSERT_EQ(db.InsReg(rec.data(), db.Registros(), 1), 0);

  // Someone else cuts the file to its header; the pages behind the mapping
  // are gone, so touching them raises SIGBUS.
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 245), 0);
  ::close(fd);

  std::string buf(1000, '?');
  EXPECT_EQ(db.LeeReg(buf.data(), 15), 1);
  EXPECT_EQ(db.lError, 8);
  EXPECT_EQ(buf, std::string(1000, '?'));
  EXPECT_EQ(db.EscribeReg(rec.data(), 16), 1);
  EXPECT_EQ(db.lError, 8);
  EXPECT_EQ(db.Registros(), 20);

  // While the file is shorter than its slots, every write is refused: none
  // may grow it back sparsely with zero entries and report success.
  const std::vector<std::pair<const char*, std::function<int()>>> writes = {
      {"append", [&] { return db.InsReg(rec.data(), db.Registros(), 1); }},
      {"insertion at the front", [&] { return db.InsReg(rec.data(), 0, 0); }},
      {"deletion", [&] { return db.DelReg(3); }},
      {"compaction", [&] { return db.ShortReg(); }},
      {"append of many",
       [&] {
         return db.AppendRegs(2, [&](void* r) {
           std::memcpy(r, rec.data(), rec.size());
           return true;
         });
       }},
      {"overwrite", [&] { return db.EscribeReg(rec.data(), 0); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write(), 1);
    EXPECT_EQ(db.lError, 8);
    EXPECT_EQ(tolvex_test::ReadBytes(path).size(), 245u);
  }
  EXPECT_EQ(db.Registros(), 20);
}

}  // namespace
