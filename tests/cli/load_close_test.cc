// load through a file system whose sync fails when the engine closes the
// file: the records may not be on the disk, so the load is no success. The
// tool's library runs on a fault file system that fails the file's last
// transfer, which is the close's sync.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fault_fs.h"
#include "../support/scratch.h"
#include "../tolvex/test_util.h"
#include "tool.h"

namespace tolvex_test {
namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Load(tolvex::FileSystem* fs, std::vector<std::string> args) {
  std::vector<const char*> argv = {"tolvex", "load"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  const int status =
      tolvex_cli::Run(static_cast<int>(argv.size()), argv.data(), {in, out, err, fs});
  return {status, out.str(), err.str()};
}

TEST(LoadClose, AFailedSyncAtTheCloseIsAFailure) {
  struct Case {
    const char* name;
    bool create;  // else an existing file is appended to
  };
  for (const Case& c : {Case{"create", true}, Case{"append", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("club.fil");
    const std::string input = dir.File("socios.csv");
    WriteBytes(input, {'A', 'n', 'a', ',', 'L', 'o', 'p', 'e', 'z', ',', '1', ',', '2', '\n'});
    std::vector<std::string> args = {"--layout", "dummy", file, input};
    if (c.create) {
      args.insert(args.begin(), "--create");
    } else {
      ASSERT_EQ(Load(nullptr, {"--create", "--layout", "dummy", file, input}).status, 0);
    }
    const Bytes before = c.create ? Bytes{} : ReadBytes(file);
    auto reset = [&] {
      std::filesystem::remove(file);
      if (!c.create) WriteBytes(file, before);
    };

    // A run that passes counts the file's transfers.
    FaultFileSystem fs;
    fs.Watch(file);
    const Result passed = Load(&fs, args);
    ASSERT_EQ(passed.status, 0) << passed.err;
    const int64_t transfers = fs.transfers();
    ASSERT_GT(transfers, 0);
    reset();

    fs.Arm(transfers - 1);
    const Result r = Load(&fs, args);
    EXPECT_TRUE(fs.failed());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tolvex: closing " + file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("may not be on the disk"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tolvex_test
