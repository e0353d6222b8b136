// A file whose open fails on its journal is no dead end: check says why and
// what would recover it, and recover does it when asked by name (applying
// the journal as far as it goes, or setting the file and its journal aside
// together). Also the one record whose voiding a death forestalled after its
// operation had completed and cut the file: info names it so.
#include <filesystem>
#include <string>

#include "../support/power_cut_fs.h"
#include "journal/journal.h"
#include "run_tool.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::PowerCutFileSystem;
using Image = PowerCutFileSystem::Image;

constexpr int32_t kSize = 30;
constexpr int kRecords = 60;

void Fill(Tolvex& db, const char* path) {
  ASSERT_EQ(db.AbrirReg(path, kSize), 0);
  for (int32_t i = 0; i < kRecords; ++i) {
    const Bytes r = tolvex_test::NumberedRecord(kSize, i);
    ASSERT_EQ(db.InsReg(r.data(), db.Registros(), 0), 0);
  }
}

class Recover : public tolvex_test::Tool {
 protected:
  // The files a front deletion left, killed half-way through its shift,
  // with the one entry that shows where it stopped overwritten, so the next
  // open cannot find that place; *moving gets the entries it names.
  void Stranded(std::string* moving) {
    PowerCutFileSystem fs;
    Tolvex db(&fs);
    Fill(db, "f.fil");
    const int64_t from = fs.now();
    before_ = fs.ProcessDeath(from).at("f.fil");
    ASSERT_EQ(db.DelReg(0), 0);
    Image image = fs.ProcessDeath(from + (fs.now() - from) / 2);
    Bytes& b = image.at("f.fil");
    // The entry named twice side by side: where the shift stopped.
    int64_t twice = -1;
    for (int64_t k = 0; k + 1 < kRecords && twice < 0; ++k) {
      if (tolvex_test::EntryOf(b, k).pos == tolvex_test::EntryOf(b, k + 1).pos) twice = k + 1;
    }
    ASSERT_GE(twice, 0) << "the shift was cut short";
    tolvex::EncodeEntry({0x55, 1 << 30}, b.data() + tolvex::EntryOffset(twice, kSize));
    for (const auto& [name, bytes] : image) tolvex_test::WriteBytes(File(name), bytes);
    *moving = "moving entries 0 to " + std::to_string(kRecords - 1);
  }
  Bytes before_;
};

TEST_F(Recover, CheckSaysWhyTheOpenFailsAndApplyingTheJournalRecoversTheFile) {
  std::string moving;
  Stranded(&moving);
  {
    Tolvex db;
    EXPECT_NE(db.AbrirReg(File("f.fil").c_str(), kSize), 0) << "the open fails on the journal";
  }
  const auto check = Run("check f.fil");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find(moving), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("'tolvex recover f.fil --apply-journal'"), std::string::npos);
  EXPECT_NE(check.err.find("'tolvex recover f.fil --set-aside'"), std::string::npos);

  // Nothing is done unasked, or asked twice.
  EXPECT_EQ(Run("recover f.fil").status, 2);
  EXPECT_EQ(Run("recover f.fil --apply-journal --set-aside").status, 2);
  EXPECT_TRUE(std::filesystem::exists(File("f.fil-journal")));

  const auto applied = Run("recover f.fil --apply-journal");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("all but entries 0 to " + std::to_string(kRecords - 1)),
            std::string::npos)
      << applied.out;
  EXPECT_FALSE(std::filesystem::exists(File("f.fil-journal")));
  // The header and the length are back; the entries the journal never held
  // are as they were found, which check judges.
  const Bytes now = tolvex_test::ReadBytes(File("f.fil"));
  EXPECT_EQ(now.size(), before_.size());
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + tolvex::kHeaderSize, before_.begin()));
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(File("f.fil").c_str(), kSize), 0) << db.cError;
  EXPECT_EQ(db.Registros(), kRecords);
}

TEST_F(Recover, SettingAsideKeepsTheFileAndItsJournalTogether) {
  std::string moving;
  Stranded(&moving);
  const Bytes file = tolvex_test::ReadBytes(File("f.fil"));
  const Bytes journal = tolvex_test::ReadBytes(File("f.fil-journal"));
  // A name already taken is passed over.
  tolvex_test::WriteBytes(File("f.fil.set-aside"), Bytes{1});
  const auto aside = Run("recover f.fil --set-aside");
  EXPECT_EQ(aside.status, 0) << aside.err;
  EXPECT_FALSE(std::filesystem::exists(File("f.fil")));
  EXPECT_FALSE(std::filesystem::exists(File("f.fil-journal")));
  EXPECT_EQ(tolvex_test::ReadBytes(File("f.fil.set-aside-2")), file);
  EXPECT_EQ(tolvex_test::ReadBytes(File("f.fil.set-aside-2-journal")), journal);
  EXPECT_EQ(tolvex_test::ReadBytes(File("f.fil.set-aside")), Bytes{1});
  // The pair still says the same under its new name, and the old name is free.
  const auto check = Run("check f.fil.set-aside-2");
  EXPECT_NE(check.err.find(moving), std::string::npos) << check.err;
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(File("f.fil").c_str(), kSize), 0);
  EXPECT_EQ(db.Registros(), 0);
}

TEST_F(Recover, AFileInUseOrMissingIsRefused) {
  Tolvex db;
  Fill(db, File("f.fil").c_str());
  for (const char* way : {"--apply-journal", "--set-aside"}) {
    SCOPED_TRACE(way);
    const auto in_use = Run(std::string("recover f.fil ") + way);
    EXPECT_EQ(in_use.status, 1);
    EXPECT_NE(in_use.err.find("in use"), std::string::npos) << in_use.err;
    EXPECT_EQ(Run(std::string("recover missing.fil ") + way).status, 1);
  }
  db.CerrarReg();
  // With no journal there is nothing to apply, and nothing changes.
  const Bytes file = tolvex_test::ReadBytes(File("f.fil"));
  const auto nothing = Run("recover f.fil --apply-journal");
  EXPECT_EQ(nothing.status, 0);
  EXPECT_NE(nothing.out.find("nothing to apply"), std::string::npos) << nothing.out;
  EXPECT_EQ(tolvex_test::ReadBytes(File("f.fil")), file);
}

// A compaction that had written its header and cut the file, killed before
// it voided its record: the file is right, and info says that only the
// voiding was left, not that the record is another file's.
TEST_F(Recover, InfoNamesACompactionWhoseCutWasMadeBeforeItsRecordWasVoided) {
  PowerCutFileSystem fs;
  Tolvex db(&fs);
  Fill(db, "c.fil");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(db.DelReg(3), 0);
  const int64_t from = fs.now();
  ASSERT_EQ(db.ShortReg(), 0);
  int64_t cut = -1;
  for (int64_t e = from; e < fs.now() && cut < 0; ++e) {
    if (fs.log()[static_cast<size_t>(e)].kind == PowerCutFileSystem::Kind::kLength) cut = e + 1;
  }
  ASSERT_GE(cut, 0) << "the compaction cut the file";
  const Image image = fs.ProcessDeath(cut);
  ASSERT_NE(image.at("c.fil-journal").size(), 0u);
  for (const auto& [name, bytes] : image) tolvex_test::WriteBytes(File(name), bytes);
  const auto info = Run("info c.fil");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.err.find("had completed and made its cut"), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find("another state"), std::string::npos) << info.err;
}

}  // namespace
