// The test file system's folder hands every call on to the folder it wraps:
// a call it left to the defaults would make tests through it see no held
// lock, no companion to read and folder syncs that cannot fail.
#include "../support/fault_fs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support/scratch.h"
#include "inspect/lock_probe.h"

namespace {

using tolvex::OpenStatus;

class FaultFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fs_.OpenFolder(dir_.path().string(), &folder_), OpenStatus::kOk);
  }
  tolvex_test::TempDir dir_;
  tolvex_test::FaultFileSystem fs_;
  std::unique_ptr<tolvex::Folder> folder_;
};

TEST_F(FaultFolderTest, TellsALockHeldOpen) {
  EXPECT_FALSE(folder_->HeldOpen("data"));
  std::unique_ptr<tolvex::File> held;
  ASSERT_EQ(folder_->CreateLocked("data", "ab", 2, &held), OpenStatus::kOk);
  EXPECT_TRUE(folder_->HeldOpen("data"));
  EXPECT_TRUE(tolvex::HeldOpen(dir_.File("data"), &fs_));
  held.reset();
  EXPECT_FALSE(folder_->HeldOpen("data"));
}

TEST_F(FaultFolderTest, OpensACompanionToReadWithItsReadsCounted) {
  std::unique_ptr<tolvex::File> file;
  EXPECT_EQ(folder_->OpenCompanionToRead("data.jnl", &file), OpenStatus::kNotFound);
  ASSERT_EQ(folder_->OpenCompanion("data.jnl", true, &file), OpenStatus::kOk);
  ASSERT_TRUE(file->WriteAt(0, "xyz", 3));
  file.reset();

  ASSERT_EQ(folder_->OpenCompanionToRead("data.jnl", &file), OpenStatus::kOk);
  fs_.Arm(1);
  char got[3] = {};
  ASSERT_TRUE(file->ReadAt(0, got, 3));
  EXPECT_EQ(std::string(got, 3), "xyz");
  EXPECT_FALSE(file->ReadAt(0, got, 3));  // the armed second transfer
  EXPECT_EQ(fs_.transfers(), 2);
}

TEST_F(FaultFolderTest, ASyncOfItsNamesIsATransferThatCanFail) {
  folder_->SetDurable(true);
  fs_.Arm(0);
  EXPECT_FALSE(folder_->Sync());
  EXPECT_TRUE(fs_.failed());
  fs_.Disarm();
  EXPECT_TRUE(folder_->Sync());
}

}  // namespace
