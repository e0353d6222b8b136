// The built tool on real files in a scratch directory: its reports, outputs
// and exit statuses for a sound file, for files damaged byte by byte, for the
// console program's bulk fill, and for loading CSV; and that the commands
// that only read never change a byte of the file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../tolvex/test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::WriteBytes;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

class Tool : public ::testing::Test {
 public:
  // Runs the tool in the scratch directory with `input` on standard input.
  Outcome Run(const std::string& args, const std::string& input = "") {
    const char* bin = std::getenv("TOLVEX_BIN");
    if (bin == nullptr) {
      ADD_FAILURE() << "TOLVEX_BIN is not set";
      return {-1, "", ""};
    }
    WriteBytes(dir_.File("in.txt"), Bytes(input.begin(), input.end()));
    const std::string cmd = "cd '" + dir_.path().string() + "' && '" + bin + "' " + args +
                            " <in.txt >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir_.File("out.txt")),
            Slurp(dir_.File("err.txt"))};
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  tolvex_test::TempDir dir_;
};

// The console program's record k of its bulk fill, byte by byte.
Bytes BulkRecord(int k) {
  Bytes rec(71, 0);
  std::snprintf(reinterpret_cast<char*>(rec.data()), 15, "P%03d", 800 - k);
  std::snprintf(reinterpret_cast<char*>(rec.data()) + 15, 50, "P%03d", k);
  tolvex::PutInt32(rec.data() + 65, k);
  rec[69] = static_cast<uint8_t>(k);
  rec[70] = static_cast<uint8_t>(k >> 8);
  return rec;
}

// What the console program's bulk fill leaves in an empty file.
void BulkFill(const std::string& path) {
  Tolvex db;
  std::memcpy(db.MyHeader.ProgName, "Dummy Prog...", sizeof "Dummy Prog...");
  db.MyHeader.VerHi = 1;
  db.MyHeader.VerLow = 0;
  ASSERT_EQ(db.AbrirReg(path.c_str(), 71), 0);
  for (int k = 0; k < 800; ++k) ASSERT_EQ(db.InsReg(BulkRecord(k).data(), k, 1), 0);
  db.CerrarReg();
}

// The bulk fill less the records at positions 5 and then 10: entry 798 is
// the top free entry, naming slot 11, and entry 799 names slot 5.
void BulkWithTwoFree(const std::string& path) {
  BulkFill(path);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), 71), 0);
  ASSERT_EQ(db.DelReg(5), 0);
  ASSERT_EQ(db.DelReg(10), 0);
  db.CerrarReg();
}

size_t Entry(int k) { return static_cast<size_t>(tolvex::EntryOffset(k, 71)); }

TEST_F(Tool, InfoShowsTheHeaderFieldByField) {
  BulkWithTwoFree(File("d.fil"));
  const Bytes before = ReadBytes(File("d.fil"));
  const Outcome r = Run("info d.fil");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "signature:        \"Tolvex::QN::\"\n"
            "end-of-file code: 26\n"
            "format version:   1.0\n"
            "program:          \"Dummy Prog...\" version 1.0\n"
            "NRegistros:       798\n"
            "NRegTotal:        800\n"
            "SizeReg:          71\n"
            "length:           61045 bytes, as the header promises\n"
            "free slots:       2 (slots, top first: 11, 5)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBytes(File("d.fil")), before);
}

TEST_F(Tool, InfoMarksWhatDisagrees) {
  BulkWithTwoFree(File("d.fil"));
  Bytes b = ReadBytes(File("d.fil"));
  b[tolvex::kOffNBD] = 'X';
  b[tolvex::kOffEofCode] = 0;
  b[tolvex::kOffVerHi] = 2;
  b.erase(b.end() - 10, b.end());
  WriteBytes(File("d.fil"), b);
  const Outcome r = Run("info d.fil");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("signature:        \"Xolvex::QN::\" (not this format's signature)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("end-of-file code: 0 (expected 26)\n"), std::string::npos);
  EXPECT_NE(r.out.find("format version:   2.0 (only version 1 files can be opened)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("length:           61035 bytes; the header promises 61045\n"),
            std::string::npos);

  WriteBytes(File("short.fil"), Bytes(100, 0));
  const Outcome s = Run("info short.fil");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "length:           100 bytes, shorter than the 245-byte header\n");
}

TEST_F(Tool, CheckPassesASoundFile) {
  BulkWithTwoFree(File("d.fil"));
  const Outcome r = Run("check d.fil");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "d.fil: sound, 798 records in 800 slots\n");
  EXPECT_EQ(r.err, "");
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  std::string report;
};

const std::string kLength = "file: the file is 61045 bytes; the header promises ";

const Damage kDamages[] = {
    {"duplicate pos", [](Bytes& b) { tolvex::PutInt32(b.data() + Entry(3) + 1, 4); },
     "entry 4: pos 4 names the slot already named by entry 3\n"
     "file: slot 3 is named by no entry\n"
     "d.fil: damaged, 2 faults\n"},
    {"live code in the free run", [](Bytes& b) { b[Entry(799)] = ' '; },
     "entry 799: code 0x20 ' ' in the free run, where entries are 0x2A '*'\n"
     "d.fil: damaged, 1 faults\n"},
    {"truncated", [](Bytes& b) { b.erase(b.end() - 10, b.end()); },
     "file: the file is 61035 bytes; the header promises 61045 (800 slots of 76 bytes after the "
     "header)\n"
     "entry 797: pos 799 names a slot past the end of the file\n"
     "d.fil: damaged, 2 faults\n"},
    {"NRegistros counts the free entries",
     [](Bytes& b) { tolvex::PutInt32(b.data() + tolvex::kOffNRegistros, 800); },
     "entry 798: code 0x2A '*' in the live run, where entries are 0x20 ' '\n"
     "entry 799: code 0x2A '*' in the live run, where entries are 0x20 ' '\n"
     "d.fil: damaged, 2 faults\n"},
    {"NRegTotal one short",
     [](Bytes& b) { tolvex::PutInt32(b.data() + tolvex::kOffNRegTotal, 799); },
     kLength + "60969 (799 slots of 76 bytes after the header)\n"
               "entry 797: pos 799 names no slot; slots are 0 to 798\n"
               "file: slot 5 is named by no entry\n"
               "d.fil: damaged, 3 faults\n"},
};

TEST_F(Tool, CheckReportsDamageMadeByteByByteAndLeavesTheFileAlone) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    BulkWithTwoFree(File("d.fil"));
    Bytes b = ReadBytes(File("d.fil"));
    d.apply(b);
    WriteBytes(File("d.fil"), b);
    const Outcome r = Run("check d.fil");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, d.report);
    EXPECT_EQ(ReadBytes(File("d.fil")), b);
    std::remove(File("d.fil").c_str());
  }
}

TEST_F(Tool, CommandsThatReadSayWhyAFileCannotBeRead) {
  std::filesystem::create_directory(File("dir.fil"));
  for (const char* cmd : {"info", "check", "dump"}) {
    SCOPED_TRACE(cmd);
    const Outcome missing = Run(std::string(cmd) + " none.fil");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tolvex: none.fil: no such file\n");
    const Outcome dir = Run(std::string(cmd) + " dir.fil");
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "tolvex: dir.fil: is a directory\n");
  }
}

std::string Hex(const Bytes& rec) {
  std::string s;
  char buf[4];
  for (uint8_t b : rec) {
    std::snprintf(buf, sizeof buf, " %02x", b);
    s += buf;
  }
  return s;
}

TEST_F(Tool, DumpsTheBulkFillInEveryFormat) {
  BulkFill(File("bulk.fil"));
  const Bytes before = ReadBytes(File("bulk.fil"));
  std::string hex, csv = "nombre,apellidos,DNI,Grupo\n", json = "[";
  char row[128];
  for (int k = 0; k < 800; ++k) {
    hex += std::to_string(k) + ":" + Hex(BulkRecord(k)) + "\n";
    std::snprintf(row, sizeof row, "P%03d,P%03d,%d,%d\n", 800 - k, k, k, k);
    csv += row;
    std::snprintf(
        row, sizeof row,
        "%s\n{\"nombre\": \"P%03d\", \"apellidos\": \"P%03d\", \"DNI\": %d, \"Grupo\": %d}",
        k == 0 ? "" : ",", 800 - k, k, k, k);
    json += row;
  }
  json += "\n]\n";
  const struct {
    const char* args;
    const std::string& out;
  } formats[] = {
      {"dump bulk.fil", hex},
      {"dump --format hex bulk.fil", hex},
      {"dump --layout dummy --format csv bulk.fil", csv},
      {"dump --layout=dummy --format=json bulk.fil", json},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.args);
    const Outcome r = Run(f.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, f.out);
  }
  EXPECT_EQ(ReadBytes(File("bulk.fil")), before);
}

TEST_F(Tool, DumpFollowsTheLogicalOrderNotTheSlots) {
  BulkWithTwoFree(File("d.fil"));
  const Outcome r = Run("dump --layout dummy --format csv d.fil");
  ASSERT_EQ(r.status, 0);
  // Positions 5 and 11 of the fill are gone; the row at position 10 is the
  // fill's record 12.
  std::string expected = "nombre,apellidos,DNI,Grupo\n";
  for (int k : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12}) {
    char row[64];
    std::snprintf(row, sizeof row, "P%03d,P%03d,%d,%d\n", 800 - k, k, k, k);
    expected += row;
  }
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 799);
}

// Files the tool must not take as dummy records: d.fil, the bulk fill;
// damaged.fil, the same with a free code on its first entry; small.fil, an
// empty file of 3-byte records.
void MakeRefusedFiles(const Tool& t) {
  BulkFill(t.File("d.fil"));
  Bytes b = ReadBytes(t.File("d.fil"));
  b[Entry(0)] = '*';
  WriteBytes(t.File("damaged.fil"), b);
  Tolvex small;
  ASSERT_EQ(small.AbrirReg(t.File("small.fil").c_str(), 3), 0);
  small.CerrarReg();
}

TEST_F(Tool, DumpRefusesWhatItCannotDumpRight) {
  MakeRefusedFiles(*this);

  const struct {
    const char* args;
    int status;
    std::string err;
  } cases[] = {
      {"dump --layout dummy --format csv damaged.fil", 1,
       "tolvex: damaged.fil is damaged; 'tolvex check damaged.fil' lists its faults\n"},
      {"dump --layout dummy --format json small.fil", 1,
       "tolvex: small.fil holds records of 3 bytes; layout dummy has 71\n"},
      {"dump --format csv d.fil", 2,
       "tolvex: --format csv needs --layout dummy\nRun 'tolvex --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const Outcome hex = Run("dump small.fil");
  EXPECT_EQ(hex.status, 0);
  EXPECT_EQ(hex.out, "");
}

const std::string kRows =
    "nombre,apellidos,DNI,Grupo\n"
    "José,\"Muñoz, Peña\",12345678,3\n"
    "Ñandú,\"el \"\"Gato\"\"\",-1,-32768\n"
    "Ana,\"dos\nlíneas\",2147483647,32767\n"
    "ñññññññññññññ,,0,0\n";

TEST_F(Tool, LoadThenDumpGivesTheSameRows) {
  const Outcome load = Run("load --layout dummy rt.fil", kRows);
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.out, "appended 4 records to rt.fil; it holds 4\n");
  // A new file carries the console program's header.
  const Bytes b = ReadBytes(File("rt.fil"));
  ASSERT_GE(b.size(), 245u);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 33),
            Bytes({'D', 'u', 'm', 'm', 'y', ' ', 'P', 'r', 'o', 'g', '.', '.', '.', 0, 0, 1, 0}));
  EXPECT_EQ(tolvex_test::InvariantFault(b), "");
  // "ñ" is stored as the code page 850 byte 0xA4.
  EXPECT_EQ(tolvex_test::LogicalRecords(b)[3][0], 0xA4);

  const Outcome dump = Run("dump --layout dummy --format csv rt.fil");
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out, kRows);

  // A second load appends behind the records already there.
  ASSERT_EQ(Run("load --layout dummy rt.fil", kRows.substr(kRows.find('\n') + 1)).status, 0);
  EXPECT_EQ(Run("dump --layout dummy --format csv rt.fil").out,
            kRows + kRows.substr(kRows.find('\n') + 1));
}

TEST_F(Tool, LoadWithFaultsAppendsNothing) {
  const std::string input =
      "ok,fine,1,1\n"
      "\"two\nlines\",x,1,1\n"
      "ÑandúÑandúÑandú,x,1,1\n"
      "a,b,c\n"
      "a,b,1,70000\n"
      "a,€,1,1\n"
      "a,b,9999999999,1\n";
  const std::string faults =
      "line 4: nombre is 15 bytes in code page 850; at most 14 fit\n"
      "line 5: 3 fields where the layout has 4 (nombre, apellidos, DNI, Grupo)\n"
      "line 6: Grupo 70000 is out of range (-32768 to 32767)\n"
      "line 7: apellidos has a character that code page 850 lacks, or is not UTF-8\n"
      "line 8: DNI 9999999999 is out of range (-2147483648 to 2147483647)\n"
      "tolvex: nothing appended: 5 lines with faults\n";
  const Outcome fresh = Run("load --layout dummy new.fil", input);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, faults);
  EXPECT_FALSE(std::filesystem::exists(File("new.fil")));

  BulkFill(File("d.fil"));
  const Bytes before = ReadBytes(File("d.fil"));
  const Outcome existing = Run("load --layout dummy d.fil", input);
  EXPECT_EQ(existing.status, 1);
  EXPECT_EQ(existing.err, faults);
  EXPECT_EQ(ReadBytes(File("d.fil")), before);
}

TEST_F(Tool, LoadRefusesAFileItShouldNotChange) {
  MakeRefusedFiles(*this);

  const struct {
    const char* file;
    std::string err;
  } cases[] = {
      {"damaged.fil",
       "tolvex: damaged.fil is damaged; nothing appended ('tolvex check damaged.fil' lists its "
       "faults)\n"},
      {"small.fil", "tolvex: small.fil holds records of 3 bytes; layout dummy has 71\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes before = ReadBytes(File(c.file));
    const Outcome r = Run(std::string("load --layout dummy ") + c.file, "a,b,1,1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadBytes(File(c.file)), before);
  }
}

TEST_F(Tool, LoadReportsTheEnginesError) {
  // This process holds the file's lock, so the tool's engine cannot open it.
  Tolvex holder;
  ASSERT_EQ(holder.AbrirReg(File("held.fil").c_str(), 71), 0);
  const Outcome r = Run("load --layout dummy held.fil", "a,b,1,1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvex: held.fil: engine error 1: Imposible inicializar base de datos\n");
  EXPECT_EQ(holder.Registros(), 0);
}

TEST_F(Tool, HelpForTheToolAndEachCommand) {
  const struct {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"--help", "Usage: tolvex COMMAND [OPTIONS] FILE\n"},
      {"-h", "Usage: tolvex COMMAND [OPTIONS] FILE\n"},
      {"info --help", "Usage: tolvex info FILE\n"},
      {"check -h", "Usage: tolvex check FILE\n"},
      {"dump --help", "Usage: tolvex dump [--layout dummy] [--format hex|csv|json] FILE\n"},
      {"load --help", "Usage: tolvex load --layout dummy FILE < records.csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, std::strlen(c.first_line)), c.first_line);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tool, UsageErrorsExitWithTwo) {
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate x.fil", "unknown command 'frobnicate'"},
      {"check", "no FILE given"},
      {"check a.fil b.fil", "more than one FILE given"},
      {"check --format csv a.fil", "--format is an option of dump"},
      {"info --layout dummy a.fil", "--layout is an option of dump and load"},
      {"dump --format xml a.fil", "unknown format 'xml'; use hex, csv or json"},
      {"dump --layout other a.fil", "unknown layout 'other'; the one layout is 'dummy'"},
      {"dump --format", "--format needs a value"},
      {"load a.fil", "load needs --layout dummy"},
      {"dump --verbose a.fil", "unknown option '--verbose'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tolvex: ") + c.reason + "\nRun 'tolvex --help' for usage.\n");
  }
}

}  // namespace
