// The built tool on real files in a scratch directory: its reports, outputs
// and exit statuses for a sound file, for files damaged byte by byte, for
// files that are no data files, for the console program's bulk fill; salvage
// and deleted records; loading CSV and JSON, and a JSON dump rebuilding its
// file byte for byte; failed writes and closed pipes; and that the commands
// that only read never change a byte of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "../support/fault_fs.h"
#include "../support/file_image.h"
#include "../tolvex/test_util.h"
#include "inspect/journal_view.h"
#include "run_tool.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::WriteBytes;

using tolvex_test::Outcome;
using tolvex_test::Slurp;
using tolvex_test::Tool;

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
            "program:          \"Dummy Prog...\"\n"
            "program version:  1.0\n"
            "other:            200 zero bytes\n"
            "NRegistros:       798\n"
            "NRegTotal:        800\n"
            "SizeReg:          71\n"
            "length:           61045 bytes, as the header promises\n"
            "free slots:       2 (slots, top first: 11, 5)\n"
            "check:            sound\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBytes(File("d.fil")), before);
}

// The creating program's version, as --program NAME:3.1 gives it, and its
// own 200 bytes, shown as text when they are text and in hex otherwise.
TEST_F(Tool, InfoShowsTheProgramsVersionAndItsOwnBytes) {
  const Outcome load =
      Run("load --create --layout 'struct R { char c[4]; };' --program Clientes:3.1 c.fil", "ab\n");
  ASSERT_EQ(load.status, 0) << load.err;
  const Outcome info = Run("info c.fil");
  EXPECT_NE(info.out.find("program:          \"Clientes\"\nprogram version:  3.1\n"),
            std::string::npos)
      << info.out;
  Bytes b = ReadBytes(File("c.fil"));
  const std::string firm = "Muñoz S.A.";
  const std::string cp850 = "Mu\xA4oz S.A.";
  std::copy(cp850.begin(), cp850.end(), b.begin() + 33);
  WriteBytes(File("c.fil"), b);
  EXPECT_NE(Run("info c.fil").out.find("other:            \"" + firm + "\", then 190 zero bytes\n"),
            std::string::npos);
  b[33] = 0x01;
  b[34] = 0xFF;
  b[232] = 0x80;
  WriteBytes(File("c.fil"), b);
  const std::string hex =
      "hex 01ff" + std::string("a46f7a20532e412e") + std::string(2 * 189, '0') + "80";
  EXPECT_NE(Run("info c.fil").out.find("other:            " + hex + "\n"), std::string::npos)
      << Run("info c.fil").out;
  // A colon not followed by a version is part of the name; a version out of
  // range is a usage error.
  ASSERT_EQ(
      Run("load --create --layout 'struct R { char c[4]; };' --program A:B d.fil", "x\n").status,
      0);
  EXPECT_NE(Run("info d.fil").out.find("program:          \"A:B\"\nprogram version:  0.0\n"),
            std::string::npos);
  const Outcome big =
      Run("load --create --layout 'struct R { char c[4]; };' --program A:300 e.fil", "x\n");
  EXPECT_EQ(big.status, 2);
  EXPECT_EQ(big.err,
            "tolvex: --program A:300: a version is two numbers of 0 to 127 (NAME:3.1)\n"
            "Run 'tolvex --help' for usage.\n");
}

TEST_F(Tool, InfoMarksWhatDisagrees) {
  BulkWithTwoFree(File("d.fil"));
  Bytes b = ReadBytes(File("d.fil"));
  b[tolvex::kOffNBD] = 'X';
  b[tolvex::kOffEofCode] = 0;
  b[tolvex::kOffVerHi] = 2;
  WriteBytes(File("d.fil"), b);
  const Outcome r = Run("info d.fil");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("signature:        \"Xolvex::QN::\" (not this format's signature)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("end-of-file code: 0 (expected 26)\n"), std::string::npos);
  EXPECT_NE(r.out.find("format version:   2.0 (only version 1 files can be opened)\n"),
            std::string::npos);

  BulkWithTwoFree(File("t.fil"));
  Bytes t = ReadBytes(File("t.fil"));
  t.erase(t.end() - 10, t.end());
  WriteBytes(File("t.fil"), t);
  EXPECT_NE(
      Run("info t.fil").out.find("length:           61035 bytes; the header promises 61045\n"),
      std::string::npos);

  // The start of a data file, cut short inside its header.
  Bytes cut(100, 0);
  std::memcpy(cut.data(), tolvex::kSignature, sizeof tolvex::kSignature);
  WriteBytes(File("short.fil"), cut);
  const Outcome s = Run("info short.fil");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "length:           100 bytes, shorter than the 245-byte header\n");
}

TEST_F(Tool, SaysInOneLineThatAFileIsNoDataFile) {
  // 300 bytes of something else: a text file, say.
  std::string text;
  while (text.size() < 300) text += "Querido diario, hoy he vuelto a perder los datos. ";
  WriteBytes(File("notes.txt"), Bytes(text.begin(), text.end()));
  const std::string line =
      "notes.txt: not a data file of this format: it does not start with the signature "
      "\"Tolvex::QN::\", and its counts and record size describe no such file\n";
  for (const char* cmd : {"info", "check"}) {
    SCOPED_TRACE(cmd);
    const Outcome r = Run(std::string(cmd) + " notes.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, line);
  }
  const Outcome d = Run("dump notes.txt");
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(d.err, "tolvex: " + line);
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

const Damage kDamages[] = {
    {"duplicate pos", [](Bytes& b) { tolvex::PutInt32(b.data() + Entry(3) + 1, 4); },
     "entry 4: pos 4 names the slot already named by entry 3\n"
     "file: slot 3 is named by no entry\n"
     "d.fil: damaged, 2 faults\n"},
    {"live code in the free run", [](Bytes& b) { b[Entry(799)] = ' '; },
     "entry 799: code 0x20 ' ' in the free run, where entries are 0x2A '*'\n"
     "d.fil: damaged, 1 fault\n"},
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
     "entry 797: pos 799 names no slot; slots are 0 to 798\n"
     "file: slot 5 is named by no entry\n"
     "note: 76 bytes past the 799 slots the header counts (from offset 60969) are not room "
     "grown ahead nor an append cut short; they are left as they are until an append writes "
     "over them\n"
     "d.fil: damaged, 2 faults\n"},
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
  // A FIFO is refused at once, never waited on for a writer (the timeout
  // turns a hang into status 124).
  ASSERT_EQ(::mkfifo(File("pipe.fil").c_str(), 0600), 0);
  for (const char* cmd : {"info", "check", "dump", "schema", "layout"}) {
    SCOPED_TRACE(cmd);
    const Outcome missing = Run(std::string(cmd) + " none.fil");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tolvex: none.fil: no such file\n");
    const Outcome dir = Run(std::string(cmd) + " dir.fil");
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "tolvex: dir.fil: is a directory\n");
    for (const char* odd : {"pipe.fil", "/dev/null"}) {
      const Outcome o = Run(std::string(cmd) + " " + odd, "", ">out.txt", "timeout 20 ");
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, std::string("tolvex: ") + odd + ": not a regular file that can be read\n");
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(File("pipe.fil")));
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
  std::string hex, csv = "nombre,apellidos,DNI,Grupo\n", ndjson, json_records;
  char row[128];
  for (int k = 0; k < 800; ++k) {
    hex += std::to_string(k) + ":" + Hex(BulkRecord(k)) + "\n";
    std::snprintf(row, sizeof row, "P%03d,P%03d,%d,%d\n", 800 - k, k, k, k);
    csv += row;
    std::snprintf(row, sizeof row,
                  "{\"nombre\": \"P%03d\", \"apellidos\": \"P%03d\", \"DNI\": %d, \"Grupo\": %d}",
                  800 - k, k, k, k);
    ndjson += row + std::string("\n");
    json_records += (k == 0 ? "\n" : ",\n") + std::string(row);
  }
  const struct {
    const char* args;
    const std::string& out;
  } formats[] = {
      {"dump bulk.fil", csv},  // the console program's file: its layout is known
      {"dump --format hex bulk.fil", hex},
      {"dump --layout dummy --format csv bulk.fil", csv},
      {"dump --format csv bulk.fil", csv},  // the console program's file is read as dummy
      {"dump --layout=dummy --format=ndjson bulk.fil", ndjson},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.args);
    const Outcome r = Run(f.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, f.out);
  }
  const Outcome json = Run("dump --format json bulk.fil");
  EXPECT_EQ(json.status, 0);
  const std::string tail = "\"records\": [" + json_records + "\n]}\n";
  ASSERT_GE(json.out.size(), tail.size());
  EXPECT_EQ(json.out.substr(json.out.size() - tail.size()), tail);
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
       "tolvex: damaged.fil is damaged; 'tolvex check damaged.fil' lists its faults, 'tolvex "
       "dump --salvage' gives what can still be read\n"},
      {"dump --layout dummy --format json small.fil", 2,
       "tolvex: small.fil holds records of 3 bytes; layout DummyStruct has 71\n"},
      {"dump --layout 'struct R { char c[2]; };' small.fil", 2,
       "tolvex: small.fil holds records of 3 bytes; layout R has 2\n"},
      {"dump --layout 'struct R { long double x; };' --format csv small.fil", 2,
       "tolvex: line 1: long double has no layout here (10 bytes on some DOS compilers, 8 on "
       "others); declare the bytes as unsigned char x[N]\n"},
      {"dump --table t small.fil", 2,
       "tolvex: --table goes with --format sql\nRun 'tolvex --help' for usage.\n"},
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

TEST_F(Tool, AnyLayoutFromADeclarationOrTheProgramsHeader) {
  // An inventory program's file: struct Item { char code[6]; long qty; double price; }.
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(File("inv.fil").c_str(), 18), 0);
  for (int k = 0; k < 3; ++k) {
    Bytes rec(18, 0);
    std::snprintf(reinterpret_cast<char*>(rec.data()), 6, "A-%d", k);
    tolvex::PutInt32(rec.data() + 6, -k);
    const double price = 0.5 + k;
    std::memcpy(rec.data() + 10, &price, 8);
    ASSERT_EQ(db.InsReg(rec.data(), k, 1), 0);
  }
  db.CerrarReg();
  const std::string csv = "code,qty,price\nA-0,0,0.5\nA-1,-1,1.5\nA-2,-2,2.5\n";
  const Outcome inline_decl =
      Run("dump --format csv --layout 'struct Item { char code[6]; long qty; double price; };' "
          "inv.fil");
  EXPECT_EQ(inline_decl.status, 0) << inline_decl.err;
  EXPECT_EQ(inline_decl.out, csv);

  WriteBytes(File("inv.h"), [] {
    const std::string h =
        "#define LCODE 6\n/* the stock */\ntypedef struct { char code[LCODE]; long qty;\n"
        "  double price; } ITEM;\nstruct Other { int x; };\n";
    return Bytes(h.begin(), h.end());
  }());
  const Outcome header = Run("dump --format csv --layout inv.h --struct ITEM inv.fil");
  EXPECT_EQ(header.status, 0) << header.err;
  EXPECT_EQ(header.out, csv);

  // Without a layout: one column of raw bytes, and a pointer to the guess.
  const Outcome raw = Run("dump --format csv inv.fil");
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out.substr(0, 46), "record\n\\x412d3000000000000000000000000000e03f\n");
  EXPECT_EQ(raw.err,
            "tolvex: no --layout: each record is one column of raw bytes; 'tolvex layout FILE' "
            "guesses a declaration ('--save' keeps it beside the file for every command)\n");

  // The guess reads back as a layout of the right size.
  const Outcome guess = Run("layout inv.fil");
  EXPECT_EQ(guess.status, 0);
  EXPECT_NE(guess.out.find("struct Record {\n  char text_0[6];"), std::string::npos) << guess.out;
  WriteBytes(File("guess.h"), Bytes(guess.out.begin(), guess.out.end()));
  EXPECT_EQ(Run("dump --format csv --layout guess.h inv.fil").status, 0);

  // Saved beside the file, the guess is the layout of every command that is
  // given none, and dump then gives CSV; standard error says which it took.
  const Outcome save = Run("layout --save inv.fil");
  EXPECT_EQ(save.status, 0);
  EXPECT_EQ(save.out, "");
  EXPECT_EQ(save.err,
            "tolvex: saved in inv.fil-layout.h; commands without --layout read inv.fil with it\n");
  EXPECT_EQ(Slurp(File("inv.fil-layout.h")), guess.out);
  const std::string taken = "tolvex: reading inv.fil with the layout saved in inv.fil-layout.h\n";
  const Outcome dump = Run("dump inv.fil");
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, taken);
  EXPECT_EQ(dump.out.substr(0, 7), "text_0,");
  EXPECT_EQ(Run("dump --format csv --layout guess.h inv.fil").out, dump.out);
  const Outcome schema = Run("schema inv.fil");
  EXPECT_EQ(schema.err, taken);
  EXPECT_NE(schema.out.find("\"text_0\" varchar(6)"), std::string::npos) << schema.out;
  const std::string row = dump.out.substr(dump.out.find('\n') + 1);  // the rows, no header
  const Outcome load = Run("load inv.fil", row);
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.err, taken);
  EXPECT_EQ(Run("dump inv.fil").out, dump.out + row);
  // --layout still wins, and a saved layout (perhaps renamed by hand) is
  // never replaced by a new guess.
  EXPECT_EQ(Run("dump --layout 'struct R { char b[18]; };' inv.fil").out.substr(0, 2), "b\n");
  WriteBytes(File("inv.fil-layout.h"), Bytes(csv.begin(), csv.begin() + 4));
  const Outcome again = Run("layout --save inv.fil");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "tolvex: inv.fil-layout.h exists; edit it, or remove it to save a new guess\n");
  EXPECT_EQ(Slurp(File("inv.fil-layout.h")), "code");
}

// A header whose record size is wrong (one byte too early, as a CRLF
// conversion leaves it: 71 read as 27136 when a CR goes in before it) is
// read with --record-size by layout and by dump --salvage; the guess takes
// the deleted records too.
TEST_F(Tool, ARecordSizeGivenStandsForABrokenHeaders) {
  BulkWithTwoFree(File("d.fil"));
  const Outcome sound = Run("layout d.fil");
  EXPECT_EQ(sound.status, 0);
  EXPECT_TRUE(sound.out.starts_with("/* Guessed from 800 records of d.fil")) << sound.out;
  Bytes b = ReadBytes(File("d.fil"));
  tolvex::PutInt32(b.data() + tolvex::kOffSizeReg, 27136);
  WriteBytes(File("d.fil"), b);

  const Outcome guess = Run("layout --record-size 71 d.fil");
  EXPECT_EQ(guess.status, 1);
  EXPECT_EQ(guess.err,
            "tolvex: d.fil is damaged; reading records of 71 bytes, not the header's 27136; "
            "guessing from what salvage can read\n");
  EXPECT_NE(guess.out.find("char text_0[15];"), std::string::npos) << guess.out;
  const Outcome dump = Run("dump --salvage --record-size 71 --layout dummy --format csv d.fil");
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.err.find("salvage: the header's record size 27136 is set aside; reading records "
                          "of 71 bytes, --record-size's\n"),
            std::string::npos)
      << dump.err;
  EXPECT_NE(dump.out.find("\nlive,0,P800,P000,0,0\n"), std::string::npos);
  EXPECT_EQ(Run("dump --salvage --record-size 71 d.fil").out.substr(0, 9), "0: 50 38 ");

  const struct {
    const char* args;
    const char* err;
  } refused[] = {
      {"dump --record-size 71 d.fil", "tolvex: --record-size goes with --salvage\n"},
      {"layout --record-size 0 d.fil",
       "tolvex: --record-size needs a number of bytes from 1 to 65535, not '0'\n"},
      {"dump --salvage --record-size 70 --layout dummy d.fil",
       "tolvex: --record-size 70, but layout DummyStruct has 71 bytes\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  tolvex::PutInt32(b.data() + tolvex::kOffSizeReg, 0);
  WriteBytes(File("d.fil"), b);
  EXPECT_EQ(Run("layout d.fil").err,
            "tolvex: d.fil: the header's record size 0 is broken; --record-size N reads records "
            "of N bytes\n");
}

const std::string kRows =
    "nombre,apellidos,DNI,Grupo\n"
    "José,\"Muñoz, Peña\",12345678,3\n"
    "Ñandú,\"el \"\"Gato\"\"\",-1,-32768\n"
    "Ana,\"dos\nlíneas\",2147483647,32767\n"
    "ñññññññññññññ,\"\",0,0\n";

TEST_F(Tool, LoadThenDumpGivesTheSameRows) {
  const Outcome load = Run("load --create --layout dummy rt.fil", kRows);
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

  // A second load appends behind the records already there, and needs no
  // --layout for the console program's file.
  ASSERT_EQ(Run("load rt.fil", kRows.substr(kRows.find('\n') + 1)).status, 0);
  EXPECT_EQ(Run("dump --format csv rt.fil").out, kRows + kRows.substr(kRows.find('\n') + 1));
}

TEST_F(Tool, LoadMatchesTheHeaderRowByNameInAnyOrder) {
  WriteBytes(File("in.csv"), [] {
    const std::string t = "GRUPO,dni,Apellidos,NOMBRE\n7,42,Pérez,Ana\n";
    return Bytes(t.begin(), t.end());
  }());
  const struct {
    const char* args;
    std::string input;
  } cases[] = {
      {"load --create --layout dummy a.fil in.csv", ""},
      {"load --create --layout dummy b.fil -", "grupo,DNI,apellidos,nombre\n7,42,Pérez,Ana\n"},
      {"load --create --layout dummy c.fil", "Ana,Pérez,42,7\n"},  // no header row
      {"load --create --layout dummy d.fil --include-unnamed",
       "_state,_slot,nombre,apellidos,DNI,Grupo\n"
       "unnamed,5,Ana,Pérez,42,7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = std::string(c.args).substr(29, 5);
    EXPECT_EQ(Run("dump --format csv " + file).out, "nombre,apellidos,DNI,Grupo\nAna,Pérez,42,7\n");
  }
  const Outcome missing = Run("load --create --layout dummy e.fil", "nombre,DNI,Grupo\na,1,2\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "line 1: the header row has no column apellidos\n"
            "line 1: the header row does not fit the layout\n"
            "tolvex: nothing appended: 2 faults in the input\n");
  EXPECT_FALSE(std::filesystem::exists(File("e.fil")));
}

TEST_F(Tool, LoadWithFaultsAppendsNothing) {
  const std::string input =
      "nombre,apellidos,DNI,Grupo\n"
      "ok,fine,1,1\n"
      "\"two\nlines\",x,1,1\n"
      "ÑandúÑandúÑandúx,x,1,1\n"
      "a,b,c\n"
      "a,b,1,70000\n"
      "a,€,1,1\n"
      "a,b,9999999999,1\n";
  const std::string faults =
      "line 5: nombre is 16 bytes in code page 850; at most 15 fit\n"
      "line 6: 3 fields where the header row has 4\n"
      "line 7: Grupo 70000 is out of range (-32768 to 32767)\n"
      "line 8: apellidos has a character that code page 850 lacks: '€' (U+20AC)\n"
      "line 9: DNI 9999999999 is out of range (-2147483648 to 2147483647)\n"
      "tolvex: nothing appended: 5 faults in the input\n";
  const Outcome fresh = Run("load --create --layout dummy new.fil", input);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, faults);
  EXPECT_FALSE(std::filesystem::exists(File("new.fil")));

  BulkFill(File("d.fil"));
  const Bytes before = ReadBytes(File("d.fil"));
  const Outcome existing = Run("load --layout dummy d.fil", input);
  EXPECT_EQ(existing.status, 1);
  EXPECT_EQ(existing.err, faults);
  EXPECT_EQ(ReadBytes(File("d.fil")), before);

  const struct {
    const char* what;
    std::string input;
    std::string err;
  } json[] = {
      {"a missing member", "{\"nombre\": \"a\", \"apellidos\": \"b\", \"DNI\": 1}\n",
       "line 1, record 1: Grupo is missing\n"},
      {"a text as a number", "[{\"nombre\": 5, \"apellidos\": \"b\", \"DNI\": 1, \"Grupo\": 2}]",
       "line 1, record 1: nombre needs a string\n"},
      {"an unknown key",
       "{\"nombre\": \"a\", \"apellidos\": \"b\", \"DNI\": 1, \"Grupo\": 2, \"x\": 0}\n",
       "line 1, record 1: 'x' is no member of the layout\n"},
      {"broken JSON", "[{\"nombre\": \"a\",",
       "line 1, column 17, record 1: expected '\"' but found the end of the input\n"},
  };
  for (const auto& c : json) {
    SCOPED_TRACE(c.what);
    const Outcome r = Run("load --layout dummy d.fil", c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "tolvex: nothing appended: 1 fault in the input\n");
    EXPECT_EQ(ReadBytes(File("d.fil")), before);
  }
}

TEST_F(Tool, AJsonDumpRebuildsItsFileByteForByte) {
  BulkFill(File("a.fil"));
  // Another program's header, with bytes after the name's NUL and in Other.
  Bytes a = ReadBytes(File("a.fil"));
  const char name[15] = {'I', 'n', 'v', 0, 'x', 'y'};
  std::memcpy(a.data() + 16, name, 15);
  a[31] = 3;
  a[32] = static_cast<uint8_t>(-2);
  for (int i = 0; i < 200; ++i) a[33 + i] = static_cast<uint8_t>(i * 7);
  WriteBytes(File("a.fil"), a);

  const Outcome json = Run("dump --format json a.fil");
  ASSERT_EQ(json.status, 0) << json.err;
  const Outcome load = Run("load --create b.fil", json.out);
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(ReadBytes(File("b.fil")), a);

  // One object per line, or an array, need a layout and give the records.
  const Outcome nd = Run("dump --layout dummy --format ndjson a.fil");
  const Outcome nd_load = Run("load --create --layout dummy c.fil", nd.out);
  ASSERT_EQ(nd_load.status, 0) << nd_load.err;
  EXPECT_EQ(tolvex_test::LogicalRecords(ReadBytes(File("c.fil"))), tolvex_test::LogicalRecords(a));
  const Outcome array =
      Run("load --create --layout dummy --program Otro d.fil",
          "[{\"nombre\": \"x\", \"apellidos\": \"y\", \"DNI\": 1, \"Grupo\": 2}]");
  ASSERT_EQ(array.status, 0) << array.err;
  const Bytes d = ReadBytes(File("d.fil"));
  EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 33),
            Bytes({'O', 't', 'r', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(Tool, LoadRefusesAFileItShouldNotChange) {
  MakeRefusedFiles(*this);

  const struct {
    const char* args;
    int status;
    std::string err;
  } cases[] = {
      {"load --layout dummy damaged.fil", 1,
       "tolvex: damaged.fil is damaged; nothing appended ('tolvex check damaged.fil' lists its "
       "faults)\n"},
      {"load --layout dummy small.fil", 1,
       "tolvex: small.fil holds records of 3 bytes; layout DummyStruct has 71\n"},
      {"load small.fil", 2, "tolvex: load needs --layout: nothing says what the fields are\n"},
      {"load --create --layout dummy small.fil", 1,
       "tolvex: small.fil exists; --create makes a new file (without it, load appends)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string file = std::string(c.args).substr(std::string(c.args).rfind(' ') + 1);
    const Bytes before = ReadBytes(File(file));
    const Outcome r = Run(c.args, "a,b,1,1\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadBytes(File(file)), before);
  }
  const Outcome none = Run("load --layout dummy none.fil", "a,b,1,1\n");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "tolvex: none.fil: no such file; --create makes it\n");
  EXPECT_FALSE(std::filesystem::exists(File("none.fil")));
}

TEST_F(Tool, LoadSaysInEnglishWhyTheEngineFailed) {
  // This process holds the file's lock, so the tool's engine cannot open it.
  Tolvex holder;
  ASSERT_EQ(holder.AbrirReg(File("held.fil").c_str(), 71), 0);
  const Outcome r = Run("load --layout dummy held.fil", "a,b,1,1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tolvex: held.fil: the file is in use (another program, or another object of this "
            "one, has it open) (engine error 1: Imposible inicializar base de datos); nothing "
            "appended\n");
  EXPECT_EQ(holder.Registros(), 0);
}

// The bulk fill damaged three ways: entry 3 names entry 2's slot (so slot 3
// is named by no entry), entry 6 carries a free code, and the file ends 10
// bytes into its last slot (799, which entry 797 names).
void DamagedFill(const Tool& t) {
  BulkWithTwoFree(t.File("d.fil"));
  Bytes b = ReadBytes(t.File("d.fil"));
  tolvex::PutInt32(b.data() + Entry(3) + 1, 2);
  b[Entry(6)] = '*';
  b.erase(b.end() - 10, b.end());
  WriteBytes(t.File("d.fil"), b);
}

TEST_F(Tool, SalvageGivesEveryRecordThatCanStillBeRead) {
  DamagedFill(*this);
  const Bytes before = ReadBytes(File("d.fil"));
  EXPECT_EQ(Run("dump d.fil").status, 1);
  const Outcome r = Run("dump --salvage --format csv d.fil");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "salvage: the header counts 800 slots; the file holds 799 whole slots and 66 bytes of "
            "slot 799\n"
            "salvage: slot 799: cut short by the end of the file (66 of 76 bytes); skipped\n"
            "salvage: entry 3: pos 2 names a slot an earlier entry named; skipped\n"
            "salvage: entry 6: code 0x2A '*' where a live entry has 0x20 ' '; skipped\n"
            "salvage: entry 797: pos 799 names no whole slot of the file; skipped\n"
            "salvage: 795 live entries seen, the header counts 798 and 2 free slots, all named "
            "by free entries: all of these 2 unnamed records were live; given as live\n"
            "salvage: 797 records given, 4 skipped\n");
  // Live records in order, each once, then the slots no entry named.
  std::vector<std::string> lines;
  std::stringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 798u);
  EXPECT_EQ(lines[0], "_state,_slot,nombre,apellidos,DNI,Grupo");
  EXPECT_EQ(lines[1], "live,0,P800,P000,0,0");
  EXPECT_EQ(lines[3], "live,2,P798,P002,2,2");
  EXPECT_EQ(lines[4], "live,4,P796,P004,4,4");  // entries 3 and ...
  EXPECT_EQ(lines[6], "live,8,P792,P008,8,8");  // ... 6 were skipped
  EXPECT_EQ(lines[796], "live,3,P797,P003,3,3");
  EXPECT_EQ(lines[797], "live,7,P793,P007,7,7");
  EXPECT_EQ(ReadBytes(File("d.fil")), before);

  // The free slots come too when asked for.
  const Outcome all = Run("dump --salvage --deleted --format csv d.fil");
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.out.find("\ndeleted,5,P795,P005,5,5\n"), std::string::npos);
  EXPECT_NE(all.out.find("\ndeleted,11,P789,P011,11,11\n"), std::string::npos);

  // A sound file salvages as itself, with nothing said and status 0.
  BulkWithTwoFree(File("s.fil"));
  const Outcome sound = Run("dump --salvage --format hex s.fil");
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.out, Run("dump --format hex s.fil").out);
}

TEST_F(Tool, DeletedRecordsComeAfterTheLiveOnes) {
  BulkWithTwoFree(File("d.fil"));
  const Outcome r = Run("dump --deleted --format ndjson d.fil");
  EXPECT_EQ(r.status, 0);
  const std::string tail =
      "{\"_state\": \"deleted\", \"_slot\": 11, \"nombre\": \"P789\", \"apellidos\": \"P011\", "
      "\"DNI\": 11, \"Grupo\": 11}\n"
      "{\"_state\": \"deleted\", \"_slot\": 5, \"nombre\": \"P795\", \"apellidos\": \"P005\", "
      "\"DNI\": 5, \"Grupo\": 5}\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const std::string head = "{\"_state\": \"live\", \"_slot\": 0, \"nombre\": \"P800\", ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const Outcome hex = Run("dump --deleted --format hex d.fil");
  EXPECT_NE(hex.out.find("\ndeleted slot 5: 50 37 39 35 00"), std::string::npos);
}

TEST_F(Tool, OutputFileIsReplacedOnlyWhenTheDumpSucceeds) {
  BulkFill(File("d.fil"));
  const Outcome ok = Run("dump --format csv -o out.csv d.fil");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(Slurp(File("out.csv")), Run("dump --format csv d.fil").out);

  const Bytes before = ReadBytes(File("d.fil"));
  const Outcome self = Run("dump --format csv -o d.fil d.fil");
  EXPECT_EQ(self.status, 1);
  EXPECT_EQ(self.err, "tolvex: -o d.fil is the file being read; nothing written\n");
  EXPECT_EQ(ReadBytes(File("d.fil")), before);

  // A damaged file leaves an older output as it was.
  Bytes b = before;
  b[Entry(0)] = '*';
  WriteBytes(File("bad.fil"), b);
  EXPECT_EQ(Run("dump --format csv -o out.csv bad.fil").status, 1);
  EXPECT_EQ(Slurp(File("out.csv")), Run("dump --format csv d.fil").out);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(File(".")),
                          std::filesystem::directory_iterator()),
            6);  // d.fil, bad.fil, out.csv and the three files of Run: no leftovers
}

// -o writes through to what is not a regular file (a device, a FIFO), as a
// shell's redirection would; follows a link and replaces its target; and a
// file it replaces keeps its mode and, where it may, its owner.
TEST_F(Tool, OutputIsWrittenWhereTheNameLeads) {
  namespace fs = std::filesystem;
  BulkFill(File("d.fil"));
  const std::string csv = Run("dump --format csv d.fil").out;

  const bool root = ::geteuid() == 0;
  if (root) {
    // A device of its own (the one that is always full), so a tool that
    // replaced it would harm no device of the machine.
    ASSERT_EQ(::mknod(File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const Outcome full = Run("dump --format csv -o full d.fil");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tolvex: full: write failed: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file(File("full")));
  }

  ASSERT_EQ(::mkfifo(File("pipe").c_str(), 0600), 0);
  const Outcome fifo =
      Run("dump --format csv -o pipe d.fil", "", ">out.txt; status=$?; wait; exit $status",
          "{ timeout 60 cat pipe >from-pipe.csv & } ; ");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_TRUE(fs::is_fifo(File("pipe")));
  EXPECT_EQ(Slurp(File("from-pipe.csv")), csv);

  fs::create_directory(File("real"));
  WriteBytes(File("real/target.csv"), Bytes{'o', 'l', 'd'});
  fs::create_symlink("real/target.csv", File("link.csv"));
  fs::create_symlink("real/new.csv", File("dangling.csv"));
  EXPECT_EQ(Run("dump --format csv -o link.csv d.fil").status, 0);
  EXPECT_EQ(Run("dump --format csv -o dangling.csv d.fil").status, 0);
  EXPECT_TRUE(fs::is_symlink(File("link.csv")));
  EXPECT_TRUE(fs::is_symlink(File("dangling.csv")));
  EXPECT_EQ(Slurp(File("real/target.csv")), csv);
  EXPECT_EQ(Slurp(File("real/new.csv")), csv);

  WriteBytes(File("private.csv"), Bytes{'x'});
  ASSERT_EQ(::chmod(File("private.csv").c_str(), 0600), 0);
  if (root) {
    ASSERT_EQ(::chown(File("private.csv").c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(Run("dump --format csv -o private.csv d.fil").status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(File("private.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(Slurp(File("private.csv")), csv);

  fs::create_directory(File("folder"));
  const Outcome dir = Run("dump --format csv -o folder d.fil");
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.err, "tolvex: folder: is a directory; nothing written\n");
  EXPECT_TRUE(fs::is_empty(File("folder")));
}

TEST_F(Tool, AFailedWriteIsAnErrorAndAClosedPipeEndsQuietly) {
  BulkFill(File("d.fil"));
  for (const char* args : {"dump d.fil", "dump --format sql d.fil", "info d.fil", "check d.fil",
                           "schema d.fil", "--help", "--version"}) {
    SCOPED_TRACE(args);
    const Outcome r = Run(args, "", ">/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tolvex: writing standard output failed: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
  const Outcome pipe = Run("dump --format hex d.fil", "", "| head -c 10 >out.txt");
  EXPECT_EQ(pipe.out, "0: 50 38 3");
  EXPECT_EQ(pipe.err, "");
}

// A file of `n` console-program records, appended in one operation.
void FilledFile(const std::string& path, int32_t n) {
  Tolvex db;
  std::memcpy(db.MyHeader.ProgName, "Dummy Prog...", sizeof "Dummy Prog...");
  ASSERT_EQ(db.AbrirReg(path.c_str(), 71), 0);
  int k = 0;
  ASSERT_EQ(db.AppendRegs(n,
                          [&](void* rec) {
                            const Bytes r = BulkRecord(k++ % 800);
                            std::memcpy(rec, r.data(), r.size());
                            return true;
                          }),
            0);
  db.CerrarReg();
}

// A child works on `path` with `work` and is killed with SIGKILL `delay_us`
// after it has opened the file, or with a negative delay kills itself when
// `work` returns. Returns the microseconds from its open to its death.
int64_t KilledWhileWorking(const std::string& path, int64_t delay_us,
                           const std::function<void(Tolvex&)>& work) {
  int ready[2];
  if (pipe(ready) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    Tolvex db;
    if (db.AbrirReg(path.c_str(), 71) == 0 && write(ready[1], "o", 1) == 1) work(db);
    raise(SIGKILL);
    _exit(1);
  }
  close(ready[1]);
  char opened = 0;
  const bool started = read(ready[0], &opened, 1) == 1;
  const auto t0 = std::chrono::steady_clock::now();
  if (started && delay_us >= 0) {
    usleep(static_cast<useconds_t>(delay_us));
    kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

// Kills a child part-way through `work` on a copy of `base` at `path`, at
// instants spread over `span_us` after its open (over one whole run of
// `work`, timed first, when `span_us` is 0), until the journal it leaves is
// one the next open rolls back; false when no kill landed inside an
// operation. Spread over the run itself, the kills find its window on a
// fast machine and a slow (sanitized) build alike.
bool Interrupted(const std::string& base, const std::string& path,
                 const std::function<void(Tolvex&)>& work, int64_t span_us) {
  auto fresh = [&] {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    std::filesystem::copy_file(base, path);
  };
  if (span_us <= 0) {
    fresh();
    span_us = KilledWhileWorking(path, -1, work);
  }
  constexpr int kAttempts = 40;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fresh();
    KilledWhileWorking(path, span_us * (2 * attempt + 1) / (2 * kAttempts), work);
    std::unique_ptr<tolvex::File> probe;
    if (tolvex::FileSystem::Default()->OpenReadOnly(path, &probe) == tolvex::OpenStatus::kOk &&
        tolvex::ViewThroughJournal(path + "-journal", &probe).kind ==
            tolvex::JournalVerdict::Kind::kRollBack) {
      return true;
    }
  }
  return false;
}

// Insertions at the front of a file of 200,000 records, one after another.
bool InterruptedInsertion(const std::string& base, const std::string& path) {
  const Bytes rec = BulkRecord(7);
  return Interrupted(
      base, path,
      [&](Tolvex& db) {
        for (;;) db.InsReg(rec.data(), 0, 0);
      },
      20000);
}

// 200,000 slots: the first 100,000 entries live, naming the upper slots,
// the rest free, naming the lower ones, so a compaction moves every record.
void UpsideDownFile(const std::string& path) {
  constexpr int32_t kHalf = 100000;
  std::vector<BTree> entries;
  for (int32_t k = 0; k < 2 * kHalf; ++k) {
    entries.push_back(k < kHalf ? tolvex_test::Live(kHalf + k) : tolvex_test::Free(k - kHalf));
  }
  YourHeader program{};
  std::memcpy(program.ProgName, "Dummy Prog...", sizeof "Dummy Prog...");
  Bytes b = tolvex_test::FileImage(71, kHalf, entries, 0, program);
  for (int32_t k = 0; k < 2 * kHalf; ++k) {
    tolvex_test::PutData(&b, 71, k, BulkRecord(k % 800).data());
  }
  WriteBytes(path, b);
}

// What the tool shows of a file: the report of info, check and a dump.
struct Shown {
  Outcome info, check, dump;
};

// Reads the file as the engine leaves it after an open, on a copy of it
// and its journal (the originals stay as they are).
void OpenedCopy(const Tool& t, const std::string& from, const std::string& to) {
  std::filesystem::copy_file(t.File(from), t.File(to));
  std::filesystem::copy_file(t.File(from + "-journal"), t.File(to + "-journal"));
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(t.File(to).c_str(), 71), 0);
  db.CerrarReg();
}

// A child killed part-way through an insertion at the front of 200,000
// records, or through a compaction that moves 100,000, leaves a journal the
// next open rolls back: info, check and dump show the file as that open
// leaves it (the same as a real open then shows), say so, and change neither
// the file nor its journal.
class Interruption : public Tool, public ::testing::WithParamInterface<bool> {};

TEST_P(Interruption, IsShownAsTheNextOpenWillLeaveIt) {
  if (GetParam()) {
    FilledFile(File("base.fil"), 200000);
    ASSERT_TRUE(InterruptedInsertion(File("base.fil"), File("w.fil")))
        << "no kill landed inside an insertion";
  } else {
    UpsideDownFile(File("base.fil"));
    ASSERT_TRUE(Interrupted(
        File("base.fil"), File("w.fil"), [](Tolvex& db) { db.ShortReg(); }, 0))
        << "no kill landed inside the compaction";
  }
  const Bytes file = ReadBytes(File("w.fil")), journal = ReadBytes(File("w.fil-journal"));
  const Shown w{Run("info w.fil"), Run("check w.fil"), Run("dump --format csv w.fil")};
  EXPECT_EQ(ReadBytes(File("w.fil")), file);
  EXPECT_EQ(ReadBytes(File("w.fil-journal")), journal);

  OpenedCopy(*this, "w.fil", "r.fil");
  const Shown r{Run("info r.fil"), Run("check r.fil"), Run("dump --format csv r.fil")};
  EXPECT_EQ(w.info.out, r.info.out);
  EXPECT_EQ(w.dump.out, r.dump.out);
  EXPECT_EQ(w.info.status, 0);
  EXPECT_EQ(w.dump.status, 0);
  EXPECT_EQ(r.check.status, 0);
  const Bytes opened = ReadBytes(File("r.fil"));
  const int32_t n = tolvex_test::NRegistrosOf(opened);
  const int32_t slots = tolvex_test::NRegTotalOf(opened);
  const std::string counts = std::to_string(n) + " records in " + std::to_string(slots) + " slots";
  EXPECT_EQ(r.check.out, "r.fil: sound, " + counts + "\n");
  // Never called sound: the next open changes it first.
  EXPECT_EQ(w.check.status, 1);
  EXPECT_EQ(w.check.out, "w.fil: sound as the next open will leave it (" + counts +
                             "), but not as it is now: that open changes it first\n");
  const std::string note =
      "tolvex: w.fil-journal holds an operation cut short part-way: shown as the next open will "
      "leave it, put back as it was before that operation (" +
      std::to_string(n) + " records, " + std::to_string(opened.size()) +
      " bytes; the file itself is not changed)\n";
  for (const Outcome* o : {&w.info, &w.check, &w.dump}) EXPECT_EQ(o->err, note);
}

INSTANTIATE_TEST_SUITE_P(Tool, Interruption, ::testing::Values(true, false), [](const auto& info) {
  return std::string(info.param ? "InsertionAtTheFront" : "Compaction");
});

// A compaction whose cut failed after its header was written leaves the cut
// owed in its journal: the file is shown cut, as the next open leaves it.
TEST_F(Tool, ACutStillOwedIsShownMade) {
  BulkWithTwoFree(File("base.fil"));
  // Each transfer of the compaction fails in turn, from the last one back,
  // until one leaves the cut owed.
  auto compact = [&](int64_t fail_at) {
    std::filesystem::remove(File("c.fil"));
    std::filesystem::remove(File("c.fil-journal"));
    std::filesystem::copy_file(File("base.fil"), File("c.fil"));
    tolvex_test::FaultFileSystem fs;
    Tolvex db(&fs);
    EXPECT_EQ(db.AbrirReg(File("c.fil").c_str(), 71), 0);
    fs.Watch(File("c.fil"));
    fs.Arm(fail_at);
    db.ShortReg();
    const int64_t transfers = fs.transfers();
    fs.Disarm();
    db.CerrarReg();
    return transfers;
  };
  bool owed = false;
  for (int64_t n = compact(-1) - 1; n >= 0 && !owed; --n) {
    compact(n);
    std::unique_ptr<tolvex::File> probe;
    ASSERT_EQ(tolvex::FileSystem::Default()->OpenReadOnly(File("c.fil"), &probe),
              tolvex::OpenStatus::kOk);
    owed = tolvex::ViewThroughJournal(File("c.fil-journal"), &probe).kind ==
           tolvex::JournalVerdict::Kind::kCutOwed;
  }
  ASSERT_TRUE(owed) << "no failed transfer left the cut owed";
  const Bytes file = ReadBytes(File("c.fil"));
  ASSERT_EQ(file.size(), tolvex::FileLength(800, 71));
  const Outcome info = Run("info c.fil"), check = Run("check c.fil");
  const std::string cut = std::to_string(tolvex::FileLength(798, 71));
  const std::string note =
      "tolvex: c.fil-journal holds an operation that had completed but not yet cut the file: "
      "shown as the next open will leave it, cut to " +
      cut + " bytes (the file itself is not changed)\n";
  EXPECT_EQ(info.err, note);
  EXPECT_NE(info.out.find("length:           " + cut + " bytes, as the header promises\n"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, note);
  EXPECT_EQ(check.out,
            "c.fil: sound as the next open will leave it (798 records in 798 slots), but not as "
            "it is now: that open changes it first\n");
  EXPECT_EQ(ReadBytes(File("c.fil")), file);
  OpenedCopy(*this, "c.fil", "r.fil");
  EXPECT_EQ(Run("dump r.fil").out, Run("dump c.fil").out);
  EXPECT_EQ(std::to_string(ReadBytes(File("r.fil")).size()), cut);
}

// Journals the next open leaves the file alone with: each is said to be so,
// and the file is shown and checked as it is, which is also how that open
// leaves it.
TEST_F(Tool, AJournalTheNextOpenDiscardsChangesNothing) {
  FilledFile(File("base.fil"), 2000);
  const Bytes rec = BulkRecord(9);
  // A voided journal: the process died after its insertion had completed.
  std::filesystem::copy_file(File("base.fil"), File("voided.fil"));
  KilledWhileWorking(File("voided.fil"), -1, [&](Tolvex& db) { db.InsReg(rec.data(), 0, 0); });
  ASSERT_TRUE(std::filesystem::exists(File("voided.fil-journal")));
  // A foreign journal: the record of an insertion cut short in another
  // file, beside a file it never saw.
  FilledFile(File("big.fil"), 200000);
  ASSERT_TRUE(InterruptedInsertion(File("big.fil"), File("cut.fil")))
      << "no kill landed inside an insertion";
  BulkFill(File("foreign.fil"));
  std::filesystem::copy_file(File("cut.fil-journal"), File("foreign.fil-journal"));
  // A backup copied back over the name: the file as that insertion found
  // it, changed since with the same counts (a record deleted at the front,
  // another taking its slot at the end), beside the journal of the death.
  OpenedCopy(*this, "cut.fil", "changed.fil");
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(File("changed.fil").c_str(), 71), 0);
    ASSERT_EQ(db.DelReg(0), 0);
    ASSERT_EQ(db.InsReg(rec.data(), db.Registros(), 1), 0);
    db.CerrarReg();
  }
  std::filesystem::copy_file(File("cut.fil-journal"), File("changed.fil-journal"));
  {
    // While another program holds the file, its journal may be that
    // program's operation in flight: the file is shown as it is.
    const int fd = ::open(File("cut.fil").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
    const Bytes before = ReadBytes(File("cut.fil"));
    const Outcome held = Run("check cut.fil");
    ::close(fd);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err,
              "tolvex: cut.fil is open in another program, and cut.fil-journal may belong to its "
              "operation in flight; the file is shown as it is now\n");
    EXPECT_EQ(ReadBytes(File("cut.fil")), before);
  }
  // Bytes that are no record at all.
  BulkFill(File("garbage.fil"));
  WriteBytes(File("garbage.fil-journal"), Bytes(300, 1));
  // A link at the journal's name, which the engine never follows.
  BulkFill(File("linked.fil"));
  std::filesystem::create_symlink("garbage.fil-journal", File("linked.fil-journal"));

  // A voided journal (as Ctrl-C in the console program leaves one) or a torn
  // one is said by info alone; the others by every command.
  const struct {
    const char* file;
    const char* note;
    bool everywhere;
  } cases[] = {
      {"voided.fil",
       "voided.fil-journal is voided or holds only a torn record: no operation to undo, and the "
       "next open leaves the file as it is",
       false},
      {"garbage.fil",
       "garbage.fil-journal is voided or holds only a torn record: no operation to undo, and "
       "the next open leaves the file as it is",
       false},
      {"foreign.fil",
       "foreign.fil-journal holds a record of another state of the file, not of the file as it "
       "is: the next open discards it and leaves the file as it is",
       true},
      {"changed.fil",
       "changed.fil-journal holds a record of an operation cut short on another state of the "
       "file: the file has changed since (a backup copied back over it, say), so the next open "
       "discards the record and leaves the file as it is",
       true},
      {"linked.fil",
       "linked.fil-journal is not a plain file of one link, so the engine never uses it: the "
       "next open leaves the file as it is (and every change of it fails while that name is "
       "taken)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string f = c.file;
    const Bytes before = ReadBytes(File(f));
    const std::string note = "tolvex: " + std::string(c.note) + "\n";
    const Outcome check = Run("check " + f);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.substr(0, f.size() + 8), f + ": sound,");
    EXPECT_EQ(check.err, c.everywhere ? note : "");
    const Outcome dump = Run("dump " + f);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, c.everywhere ? note : "");
    EXPECT_EQ(Run("layout " + f).err, c.everywhere ? note : "");
    const Outcome info = Run("info " + f);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, note);
    EXPECT_EQ(ReadBytes(File(f)), before);
    // The engine's open agrees: it leaves the file byte for byte.
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(File(f).c_str(), 71), 0);
    db.CerrarReg();
    EXPECT_EQ(ReadBytes(File(f)), before);
  }
}

// A file of 256 KiB or more grows ahead of its slots while it is open. The
// room is no fault, whether the writer is alive (its close cuts it) or was
// killed (the next open cuts it): every command calls the file sound and
// says what is cut, as the engine's next open finds it.
TEST_F(Tool, RoomGrownAheadIsOneVerdictInEveryCommand) {
  FilledFile(File("g.fil"), 5000);
  const int64_t slots_end = tolvex::FileLength(5001, 71);
  const std::string counts = "5001 records in 5001 slots";
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(File("g.fil").c_str(), 71), 0);
    ASSERT_EQ(db.InsReg(BulkRecord(1).data(), db.Registros(), 1), 0);
    const int64_t room = static_cast<int64_t>(ReadBytes(File("g.fil")).size()) - slots_end;
    ASSERT_GT(room, 0);
    const Outcome check = Run("check g.fil");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "g.fil: sound, " + counts + "; " + std::to_string(room) +
                             " bytes past the slots, which the program that has the file open "
                             "grew ahead and cuts at its close\n");
    for (const char* args : {"dump g.fil", "info g.fil", "layout g.fil", "schema g.fil"}) {
      SCOPED_TRACE(args);
      const Outcome r = Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    db.CerrarReg();
  }
  FilledFile(File("k.fil"), 5000);
  KilledWhileWorking(File("k.fil"), -1,
                     [&](Tolvex& db) { db.InsReg(BulkRecord(1).data(), db.Registros(), 1); });
  const Bytes killed = ReadBytes(File("k.fil"));
  const int64_t room = static_cast<int64_t>(killed.size()) - slots_end;
  ASSERT_GT(room, 0) << "the killed writer grew nothing ahead";
  const std::string past = std::to_string(room) + " bytes past the slots, which the next open cuts";
  const Outcome check = Run("check k.fil");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "k.fil: sound, " + counts + "; " + past + "\n");
  const Outcome dump = Run("dump --format csv k.fil");
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "tolvex: k.fil: " + past + "\n");
  const Outcome info = Run("info k.fil");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("; the header promises " + std::to_string(slots_end) + ", and " + past),
            std::string::npos)
      << info.out;
  for (const char* args : {"layout k.fil", "schema k.fil"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Run(args).status, 0);
  }
  EXPECT_EQ(ReadBytes(File("k.fil")), killed);
  // The engine's open agrees: it cuts the room and finds the same records.
  const std::string before = dump.out;
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(File("k.fil").c_str(), 71), 0);
  db.CerrarReg();
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(File("k.fil")).size()), slots_end);
  EXPECT_EQ(Run("dump --format csv k.fil").out, before);
}

// n console-program records as CSV rows.
std::string Rows(int n) {
  std::string rows;
  for (int k = 0; k < n; ++k) rows += "n" + std::to_string(k) + ",a,1,2\n";
  return rows;
}

// The records of the data file at `path`, as the engine reads them after an
// open (which undoes an operation a dead process left half-done).
int32_t RecordsAfterOpen(const std::string& path) {
  Tolvex db;
  if (db.AbrirReg(path.c_str(), 71) != 0) return -1;
  const int32_t n = db.Registros();
  db.CerrarReg();
  return n;
}

// 2,000 records: their checked copy (142,000 bytes) fits under a file size
// limit of 148,480 bytes, the data file (152,245 bytes) does not.
TEST_F(Tool, ALoadStoppedByTheSizeLimitLeavesTheFileAsItWas) {
  const std::string rows = Rows(2000);
  const std::string limit = "ulimit -f 290; ";
  const Outcome created = Run("load --create --layout dummy new.fil", rows, ">out.txt", limit);
  EXPECT_EQ(created.status, 1);
  EXPECT_NE(created.err.find("new.fil: the data file could not be read or written; the "
                             "operation was cancelled (engine error 8: "),
            std::string::npos)
      << created.err;
  EXPECT_NE(created.err.find("tolvex: new.fil was not made\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(File("new.fil")));

  // Appending to a file, the load is one operation: nothing of it stays.
  ASSERT_EQ(Run("load --create --layout dummy old.fil", "a,b,1,1\n").status, 0);
  const Bytes before = ReadBytes(File("old.fil"));
  const Outcome appended = Run("load --layout dummy old.fil", rows, ">out.txt", limit);
  EXPECT_EQ(appended.status, 1);
  EXPECT_NE(appended.err.find("(engine error 8: "), std::string::npos) << appended.err;
  EXPECT_NE(appended.err.find("tolvex: nothing appended; old.fil is as it was\n"),
            std::string::npos)
      << appended.err;
  EXPECT_EQ(ReadBytes(File("old.fil")), before);
  EXPECT_FALSE(std::filesystem::exists(File("old.fil-journal")));
  EXPECT_EQ(RecordsAfterOpen(File("old.fil")), 1);

  // A limit below the checked copy stops the load before the file is touched.
  const Outcome spool = Run("load old.fil", rows, ">out.txt", "ulimit -f 100; ");
  EXPECT_EQ(spool.status, 1);
  EXPECT_EQ(spool.err,
            "tolvex: no room for the checked records (File too large); nothing "
            "appended\n");
  EXPECT_EQ(ReadBytes(File("old.fil")), before);
}

// A disk of 256 KiB (a tmpfs of its own, in a mount namespace of the shell's
// own) holds the 2,000 records' checked copy but not the data file's growth.
TEST_F(Tool, ALoadStoppedByAFullDiskLeavesTheFileAsItWas) {
  const char* bin = std::getenv("TOLVEX_BIN");
  ASSERT_NE(bin, nullptr);
  WriteBytes(File("one.csv"), {'a', ',', 'b', ',', '1', ',', '1', '\n'});
  const std::string rows = Rows(2000);
  WriteBytes(File("rows.csv"), Bytes(rows.begin(), rows.end()));
  std::filesystem::create_directory(File("disk"));
  const std::string tool = std::string("'") + bin + "'";
  const std::string script =
      "mount -t tmpfs -o size=256k tolvex-full disk 2>/dev/null || exit 77; cd disk && " + tool +
      " load --create --layout dummy f.fil ../one.csv >/dev/null && cp f.fil ../before.fil && " +
      tool +
      " load --layout dummy f.fil ../rows.csv >/dev/null 2>../err.txt; echo $? >../status; " +
      "cp f.fil ../after.fil; ls >../left.txt";
  const std::string cmd = "cd '" + std::string(File(".")) + "' && unshare -rm sh -c '" + [&] {
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }() + "'";
  const int raw = std::system(cmd.c_str());
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 77) {
    GTEST_SKIP() << "no tmpfs can be mounted here (no mount namespace)";
  }
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;
  EXPECT_EQ(Slurp(File("status")), "1\n");
  const std::string err = Slurp(File("err.txt"));
  EXPECT_NE(err.find("(engine error 8: "), std::string::npos) << err;
  EXPECT_NE(err.find("tolvex: nothing appended; f.fil is as it was\n"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(File("after.fil")), ReadBytes(File("before.fil")));
  EXPECT_EQ(Slurp(File("left.txt")), "f.fil\n");  // no journal, no spool left behind
}

// SIGKILL part-way through a large load: the next open leaves the file
// byte for byte as before, or with every record of the load.
TEST_F(Tool, ALoadKilledPartWayIsWholeOrNotThereAtAll) {
  const char* bin = std::getenv("TOLVEX_BIN");
  ASSERT_NE(bin, nullptr);
  constexpr int kRows = 300000;
  const std::string rows = Rows(kRows);
  WriteBytes(File("rows.csv"), Bytes(rows.begin(), rows.end()));
  ASSERT_EQ(Run("load --create --layout dummy k.fil", "a,b,1,1\n").status, 0);
  const Bytes before = ReadBytes(File("k.fil"));
  const std::string path = File("k.fil"), input = File("rows.csv");
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(bin, bin, "load", "--layout", "dummy", path.c_str(), input.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Killed as soon as the data file starts to change (it grows first).
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 20000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != before.size() && !ec) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    usleep(200);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  const int32_t after = RecordsAfterOpen(path);
  if (after == 1) {
    EXPECT_EQ(ReadBytes(path), before);
  } else {
    EXPECT_EQ(after, 1 + kRows);
    EXPECT_EQ(tolvex_test::InvariantFault(ReadBytes(path)), "");
  }
}

// A durable load syncs a fixed number of times, whatever its size: into an
// existing file, the data once the slots are written, the redo log's name
// and its one record, then the close's data and folder; a new file adds the
// creation's data and name.
TEST_F(Tool, ADurableLoadCostsTheSameSyncsForTenRecordsAsForTenThousand) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  auto syncs = [&](int n, bool create) {
    const std::string file = "s" + std::to_string(n) + ".fil";
    const Outcome r = Run(
        std::string("load --durable ") + (create ? "--create " : "") + "--layout dummy " + file,
        Rows(n), ">out.txt",
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "  // no leak check under ptrace
        "strace -f -qq -e trace=fsync,fdatasync -o trace.txt ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RecordsAfterOpen(File(file)), create ? n : 2 * n);
    std::stringstream in(Slurp(File("trace.txt")));
    int count = 0;
    for (std::string l; std::getline(in, l);) {
      count += l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos;
    }
    return count;
  };
  for (const int n : {10, 10000}) {
    SCOPED_TRACE(std::to_string(n) + " records");
    EXPECT_EQ(syncs(n, true), 7);
    EXPECT_EQ(syncs(n, false), 5);
  }
}

// A durable writer that died between checkpoints leaves its changes in the
// redo log: the commands show the file with them, as the next open replays
// them, and say so; neither the file nor the log is touched.
TEST_F(Tool, ADeadDurableWritersLogIsShownAsTheNextOpenReplaysIt) {
  const std::string path = File("d.fil");
  BulkFill(path);
  KilledWhileWorking(path, -1, [](Tolvex& db) {
    db.SetDurable(true);
    for (int k = 0; k < 3; ++k) db.InsReg(BulkRecord(900 + k).data(), 0, 0);
    db.DelReg(10);
  });
  const std::string log = path + "-redo";
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::vector<uint8_t> file_before = ReadBytes(path), log_before = ReadBytes(log);
  const Outcome check = Run("check d.fil");
  EXPECT_NE(check.out.find("sound as the next open will leave it (802 records in 803 slots)"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.err.find("d.fil-redo holds durable changes"), std::string::npos) << check.err;
  EXPECT_EQ(ReadBytes(path), file_before);
  EXPECT_EQ(ReadBytes(log), log_before);
  EXPECT_EQ(RecordsAfterOpen(path), 802);
}

TEST_F(Tool, SchemaPrintsTheTableAlone) {
  BulkFill(File("clientes.fil"));
  // PostgreSQL names are folded to lower case, as its users type them.
  const Outcome pg = Run("schema --dialect postgresql clientes.fil");
  EXPECT_EQ(pg.out,
            "CREATE TABLE \"clientes\" (\n  \"nombre\" varchar(15),\n  \"apellidos\" varchar(50),\n"
            "  \"dni\" integer,\n  \"grupo\" smallint\n);\n");
  EXPECT_EQ(pg.err, "");
  EXPECT_EQ(Run("schema --dialect postgresql --keep-case clientes.fil").out,
            "CREATE TABLE \"clientes\" (\n  \"nombre\" varchar(15),\n  \"apellidos\" varchar(50),\n"
            "  \"DNI\" integer,\n  \"Grupo\" smallint\n);\n");
  EXPECT_EQ(Run("schema --layout 'struct R { unsigned long n; unsigned char b[4]; float f; };' "
                "--table r")
                .out,
            "CREATE TABLE \"r\" (\n  \"n\" bigint,\n  \"b\" blob,\n  \"f\" real\n);\n");
  // Reserved words and names taken once folded are made unique, and said.
  const std::string clash =
      "schema --layout 'struct R { long DNI; short Order; short order_; short User; };' "
      "--table Select --replace ";
  const Outcome renamed = Run(clash + "--dialect postgresql");
  EXPECT_EQ(renamed.status, 0);
  EXPECT_EQ(renamed.out,
            "DROP TABLE IF EXISTS \"select_\";\nCREATE TABLE \"select_\" (\n  \"dni\" integer,\n"
            "  \"order_\" smallint,\n  \"order__2\" smallint,\n  \"user_\" smallint\n);\n");
  EXPECT_EQ(renamed.err,
            "tolvex: in SQL, table Select is select_ (select is a reserved word)\n"
            "tolvex: in SQL, column Order is order_ (order is a reserved word)\n"
            "tolvex: in SQL, column order_ is order__2 (order_ is taken)\n"
            "tolvex: in SQL, column User is user_ (user is a reserved word)\n");
  // SQLite keeps the case and needs no change.
  const Outcome lite = Run(clash + "--dialect sqlite");
  EXPECT_NE(lite.out.find("\"DNI\" integer,\n  \"Order\" smallint,\n  \"order_\" smallint"),
            std::string::npos)
      << lite.out;
  EXPECT_EQ(lite.err, "");
}

TEST_F(Tool, HelpVersionAndUsage) {
  const struct {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"--help", "Usage: tolvex COMMAND [OPTIONS] FILE\n"},
      {"-h", "Usage: tolvex COMMAND [OPTIONS] FILE\n"},
      {"help", "Usage: tolvex COMMAND [OPTIONS] FILE\n"},
      {"help dump",
       "Usage: tolvex dump [--layout L] [--format F] [-o OUT] [--salvage] [--deleted] "
       "FILE\n"},
      {"info --help", "Usage: tolvex info FILE...\n"},
      {"check -h", "Usage: tolvex check FILE...\n"},
      {"load --help", "Usage: tolvex load [--layout L] [--format csv|json|ndjson] [--create]\n"},
      {"schema --help",
       "Usage: tolvex schema [--layout L] [--dialect sqlite|postgresql] [--table "
       "NAME] FILE\n"},
      {"layout --help", "Usage: tolvex layout [--save] [--record-size N] [-o OUT] FILE\n"},
      {"--version", "tolvex 1.0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, std::strlen(c.first_line)), c.first_line);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(Run("--help").out.find("Exit status, one rule for every command:\n  0  done"),
            std::string::npos);
}

// One exit rule for every command: 2 for what is no data file of this format
// (whatever its length) and for usage errors, a layout of the wrong size
// among them; 1 for a data file that is damaged, however it is read.
TEST_F(Tool, OneExitRuleForEveryCommand) {
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,    0,
                         13,   'I', 'H', 'D', 'R',  0,    0,    0,    1,    0,    0,
                         0,    1,   8,   6,   0,    0,    0,    0x1F, 0x15, 0xC4, 0x89};
  WriteBytes(File("pixel.png"), Bytes(std::begin(png), std::end(png)));
  WriteBytes(File("empty.fil"), Bytes());
  Bytes noise(300);
  uint32_t x = 2463534242u;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
  WriteBytes(File("noise.fil"), noise);
  BulkFill(File("d.fil"));
  const Bytes sound = ReadBytes(File("d.fil"));
  WriteBytes(File("cut.fil"), Bytes(sound.begin(), sound.end() - 10));
  Bytes size0 = sound;
  tolvex::PutInt32(size0.data() + tolvex::kOffSizeReg, 0);
  WriteBytes(File("size0.fil"), size0);
  WriteBytes(File("head.fil"), Bytes(sound.begin(), sound.begin() + 100));

  const std::string two_bytes = "--layout 'struct R { char c[2]; };' ";
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"info pixel.png", 2},
      {"check pixel.png", 2},
      {"dump pixel.png", 2},
      {"layout pixel.png", 2},
      {"schema pixel.png", 2},
      {"info empty.fil", 2},
      {"check empty.fil", 2},
      {"dump empty.fil", 2},
      {"info noise.fil", 2},
      {"check noise.fil", 2},
      {"dump noise.fil", 2},
      {"layout noise.fil", 2},
      {"dump " + two_bytes + "--format csv d.fil", 2},
      {"schema " + two_bytes + "d.fil", 2},
      {"dump --layout nosuch.h d.fil", 2},
      {"info cut.fil", 1},
      {"check cut.fil", 1},
      {"dump cut.fil", 1},
      {"layout cut.fil", 1},
      {"schema cut.fil", 1},
      {"dump --salvage --format csv cut.fil", 1},
      {"info head.fil", 1},
      {"check head.fil", 1},
      {"dump head.fil", 1},
      {"info size0.fil", 1},
      {"check size0.fil", 1},
      {"dump size0.fil", 1},
      {"dump --salvage --layout dummy --format csv size0.fil", 1},
      {"info d.fil", 0},
      {"check d.fil", 0},
      {"dump d.fil", 0},
      {"layout d.fil", 0},
      {"schema d.fil", 0},
      {"dump --salvage --format csv d.fil", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
  }
}

// check and info on several files: a block each, starting with the file's
// name, and the worst exit status; one file shows as before, without one.
TEST_F(Tool, CheckAndInfoTakeSeveralFilesAndExitWithTheWorst) {
  ASSERT_EQ(Run("load --create --layout dummy sound.fil", "Ana,Lopez,1,2\n").status, 0);
  Bytes b = ReadBytes(File("sound.fil"));
  b[tolvex::kHeaderSize] = 0x07;  // entry 0's code
  WriteBytes(File("damaged.fil"), b);
  const struct {
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"check sound.fil", 0, "sound.fil: sound, 1 records in 1 slots\n"},
      {"check sound.fil damaged.fil", 1,
       "sound.fil:\nsound.fil: sound, 1 records in 1 slots\n\ndamaged.fil:\n"
       "entry 0: code 0x07 in the live run, where entries are 0x20 ' '\n"
       "damaged.fil: damaged, 1 fault\n"},
      {"check damaged.fil none.fil sound.fil", 2,
       "damaged.fil:\nentry 0: code 0x07 in the live run, where entries are 0x20 ' '\n"
       "damaged.fil: damaged, 1 fault\n\nnone.fil:\n\nsound.fil:\n"
       "sound.fil: sound, 1 records in 1 slots\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
  const Outcome one = Run("info sound.fil");
  const Outcome two = Run("info sound.fil damaged.fil");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out.substr(0, two.out.find("\n\n") + 1), "file:             sound.fil\n" + one.out);
  EXPECT_NE(two.out.find("\n\nfile:             damaged.fil\nsignature:"), std::string::npos);
}

// What a new user tried first: CSV in capitals, a CSV of the console
// program's records without --layout, a guess from a file with no records,
// info on a file another object has open.
TEST_F(Tool, FrictionsOfANewUser) {
  ASSERT_EQ(Run("load --create --layout dummy a.fil", "Ana,Lopez,1,2\n").status, 0);
  const Outcome lower = Run("dump --format csv a.fil");
  const Outcome upper = Run("dump --format CSV a.fil");
  EXPECT_EQ(upper.status, 0);
  EXPECT_EQ(upper.out, lower.out);
  EXPECT_EQ(Run("load --format Csv a.fil", "Eva,Ruiz,3,4\n").status, 0);

  const std::string needs = "tolvex: load needs --layout: nothing says what the fields are";
  const std::string hint =
      "; its columns fit the console program's record: --layout dummy reads them so";
  const struct {
    const char* input;
    bool hinted;
  } inputs[] = {{"Ana,Lopez,12345678,1\n", true},
                {"nombre,apellidos,DNI,Grupo\nAna,Lopez,1,2\n", true},
                {"Ana,Lopez,x,1\n", false},
                {"a,b\n", false}};
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.input);
    const Outcome r = Run("load --create new.fil", c.input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, needs + (c.hinted ? hint : "") + "\n");
    EXPECT_FALSE(std::filesystem::exists(File("new.fil")));
  }

  // An empty cell where bytes go is zeros with --empty-as-zero, else refused.
  const std::string bytes = "'struct B { char t[2]; unsigned char b[2]; };'";
  EXPECT_EQ(Run("load --create --layout " + bytes + " b.fil", "x,\n").status, 1);
  ASSERT_EQ(Run("load --create --empty-as-zero --layout " + bytes + " b.fil", "x, \n").status, 0);
  EXPECT_EQ(Run("dump --layout " + bytes + " b.fil").out, "t,b\nx,\\x0000\n");

  ASSERT_EQ(Run("load --create --layout 'struct R { long n; };' empty.fil", "").status, 0);
  const Outcome empty = Run("layout empty.fil");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "tolvex: empty.fil holds no records, live or deleted: there is nothing to guess a "
            "layout from\n");

  Tolvex holder;
  ASSERT_EQ(holder.AbrirReg(File("a.fil").c_str(), 71), 0);
  ASSERT_EQ(holder.DelReg(0), 0);
  const Outcome held = Run("info a.fil");
  EXPECT_EQ(held.err,
            "tolvex: a.fil is open in another program (or another object of this one), whose "
            "a.fil-journal it is; the file is shown as it is now\n");
}

TEST_F(Tool, UsageErrorsExitWithTwo) {
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate x.fil", "unknown command 'frobnicate'"},
      {"help frobnicate", "unknown command 'frobnicate'"},
      {"check", "no FILE given"},
      {"dump a.fil b.fil", "more than one FILE given"},
      {"load a.fil b.csv c.csv", "load takes FILE and at most one INPUT"},
      {"check --format csv a.fil", "--format is an option of dump and load"},
      {"info --layout dummy a.fil", "--layout is an option of dump, schema, load and convert"},
      {"dump --format xml a.fil", "unknown format 'xml'; use hex, csv, json, ndjson, sql"},
      {"load --format sql a.fil", "unknown format 'sql'; use csv, json, ndjson"},
      {"dump --dialect mysql --format sql a.fil",
       "unknown dialect 'mysql'; use sqlite, postgresql"},
      {"dump --int 64 a.fil", "unknown int '64'; use 16, 32"},
      {"dump --align 8 a.fil", "unknown align '8'; use 1, 2, 4"},
      {"dump --format", "--format needs a value"},
      {"dump --salvage=yes a.fil", "--salvage takes no value"},
      {"dump --verbose a.fil", "unknown option '--verbose'"},
      {"schema --table t", "no FILE given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tolvex: ") + c.reason + "\nRun 'tolvex --help' for usage.\n");
  }
}

// A sparse file whose header claims INT32_MAX one-byte slots, under a memory
// limit far below what checking them takes: each command that reads every
// slot fails with a clear message and exit status 2, never an abort.
TEST_F(Tool, AFileClaimingMoreThanTheMemoryLimitIsAClearFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
  Header h = tolvex_test::FormatHeader(1, INT32_MAX, INT32_MAX);
  Bytes b(tolvex::kHeaderSize);
  tolvex::EncodeHeader(h, b.data());
  WriteBytes(File("s.fil"), b);
  ASSERT_EQ(::truncate(File("s.fil").c_str(), tolvex::FileLength(INT32_MAX, 1)), 0);
  for (const char* command : {"check s.fil", "layout s.fil", "dump --salvage s.fil"}) {
    SCOPED_TRACE(command);
    const Outcome r = Run(command, "", ">out.txt", "ulimit -v 102400; ");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tolvex: s.fil: not enough memory"), std::string::npos) << r.err;
  }
}

}  // namespace
