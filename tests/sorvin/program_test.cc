// Runs the built program with piped input and compares its whole output, byte
// for byte, under a plain and a UTF-8 locale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each input is piped into a fresh run of the program, and the captured output and exit status are
// checked against expected values. Both tests go through RunProgram: one walks the whole case
// table under the C locale, the other runs a single dialogue under a UTF-8 locale. The scratch
// directory is removed after each run, so no file carries over to the next.
struct Outcome {
  std::string output;
  int status;
};

// Runs the program named by SORVIN_BIN in a scratch directory.
Outcome RunProgram(const std::string& input, const std::string& locale) {
  const char* bin = std::getenv("SORVIN_BIN");
  if (bin == nullptr) {
    ADD_FAILURE() << "SORVIN_BIN is not set";
    return {"", -1};
  }
  const fs::path dir = fs::temp_directory_path() / ("sorvin_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // shell opens it.
  std::ofstream(dir / "in", std::ios::binary) << input;
  // The cd comes first, so a relative path in SORVIN_BIN would be looked up from the scratch
  // directory.
  const std::string cmd =
      "cd '" + dir.string() + "' && LC_ALL=" + locale + " '" + bin + "' <in >out";
  const int raw = std::system(cmd.c_str());
  std::ifstream out(dir / "out", std::ios::binary);
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  Outcome run{{std::istreambuf_iterator<char>(out), {}}, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  fs::remove_all(dir);
  return run;
}

// The first listing is entry 0 alone: free, naming slot 10.
const std::string kListing = "\n *10 ";
const std::string kPrompt = "\nIntroduzca posici\xA2n, y metodo ( ARRIBA=1, ABAJO=0 ) --->";
const std::string kEndsAfterInput = kListing + kPrompt;
const std::string kRejectedDeletion = kEndsAfterInput + "\nError registro no valido\n" + kListing;

struct Case {
  const char* what;
  std::string input;
  const std::string& output;
};

// Only methods 0 and 1 reach the rejection, after reduction to signed 16 bits: 65537 - 65536 = 1,
// and 65535 - 65536 = -1. 10^20 is a multiple of 65536, so 10^20 + 1 also gives 1.
const Case kCases[] = {
    {"deletion with method 0", "0 0\n", kRejectedDeletion},
    {"deletion with method 1", "5 1\n", kRejectedDeletion},
    {"method 2", "0 2\n", kEndsAfterInput},
    {"method -1", "0 -1\n", kEndsAfterInput},
    {"negative position", "-3 0\n", kRejectedDeletion},
    {"not a number", "abc\n", kEndsAfterInput},
    {"second value not a number", "3 x\n", kEndsAfterInput},
    {"digits run into a letter", "3x 1\n", kEndsAfterInput},
    {"lone sign", "- 1\n", kEndsAfterInput},
    {"no input", "", kEndsAfterInput},
    {"one number then end of input", "4", kEndsAfterInput},
    {"numbers on separate lines", "\n  7\n\n\t1", kRejectedDeletion},
    {"plus signs", "+2 +0\n", kRejectedDeletion},
    {"method 65537 wraps to 1", "0 65537\n", kRejectedDeletion},
    {"method 65538 wraps to 2", "0 65538\n", kEndsAfterInput},
    {"method -65535 wraps to 1", "0 -65535\n", kRejectedDeletion},
    {"method 65535 wraps to -1", "0 65535\n", kEndsAfterInput},
    {"method of 21 digits wraps to 1", "0 100000000000000000001\n", kRejectedDeletion},
    {"method of 21 digits wraps to 2", "0 100000000000000000002\n", kEndsAfterInput},
    {"position past 16 bits", "99999999999999999999 0\n", kRejectedDeletion},
};

TEST(ProgramTest, DialogueInPlainLocaleIsRawCodePage850) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunProgram(c.input, "C");
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(ProgramTest, DialogueInUtf8LocaleShowsUtf8) {
  // Without this locale the program could not switch to UTF-8 output, so the test is skipped.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
  std::setlocale(LC_CTYPE, "C");
  const Outcome run = RunProgram("1 0\n", "C.UTF-8");
  // The accented letter is two bytes here, against the single A2 in kPrompt.
  EXPECT_EQ(run.output,
            "\n *10 \nIntroduzca posici\xC3\xB3n, y metodo ( ARRIBA=1, ABAJO=0 ) --->"
            "\nError registro no valido\n\n *10 ");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
