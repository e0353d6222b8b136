// The page's session, natively: what it shows and writes of a file is what
// the tool shows and writes of the same file on disk, and its edits go
// through the engine, all or nothing.
#include "session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fault_fs.h"
#include "../support/scratch.h"
#include "commands.h"
#include "tool.h"
#include "inspect/check.h"
#include "io/memory_file_system.h"
#include "json.h"
#include "tolvex/tolvex.h"

namespace {

// The fields fill 16 bytes with no gaps: code at 0, qty at 6, price at 8. ItemFile writes at these
// offsets by hand, so the declaration, the offsets and kSize must change together.
const char kDecl[] = "struct item { char code[6]; short qty; double price; };";
constexpr int kSize = 16;

// A data file of `n` items, made by the engine in memory.
std::vector<uint8_t> ItemFile(int n) {
  // Record i holds code "c" plus i, qty 3 * i and price i + 0.1, so a test can tell from its cells
  // which record it is looking at. With n above 2, record 1 is deleted afterwards: ItemFile(5)
  // leaves c0, c2, c3 and c4 live, and slot 1 free.
  tolvex::MemoryFileSystem fs;
  Tolvex db(&fs);
  EXPECT_EQ(db.AbrirReg("ITEMS.FIL", kSize), 0);
  for (int i = 0; i < n; ++i) {
    uint8_t rec[kSize] = {};
    const std::string code = "c" + std::to_string(i);
    std::memcpy(rec, code.data(), code.size());
    // Only the low byte of qty is set and the high byte stays zero, so the value is 3 * i just
    // while that fits in a byte, up to i = 85.
    rec[6] = static_cast<uint8_t>(i * 3);
    const double price = i + 0.1;
    std::memcpy(rec + 8, &price, 8);  // little-endian, as the hosts the tests run on
    // The first record goes in at position 0 of the empty file; each later one names the last
    // record and goes after it, which keeps positions in the order of i.
    EXPECT_EQ(db.InsReg(rec, db.Registros() == 0 ? 0 : db.Registros() - 1, 1), 0);
  }
  if (n > 2) {
    EXPECT_EQ(db.DelReg(1), 0);  // one deleted record, for --deleted
  }
  // The bytes are taken only after the close, so they include whatever the engine writes while
  // closing.
  EXPECT_EQ(db.Close(), 0);
  return fs.bytes("ITEMS.FIL");
}

void Give(tolvex_web::Session& s, const std::string& name, const std::vector<uint8_t>& bytes) {
  uint8_t* at = s.FileBuffer(name, bytes.size());
  // A null buffer is accepted only for an empty file, where the copy below has nothing to write. A
  // failed assertion here leaves this helper but not the test that called it.
  ASSERT_TRUE(at != nullptr || bytes.empty());
  std::copy(bytes.begin(), bytes.end(), at);
}

struct Tool {
  int status;
  std::string out, err;
};

// Runs the command line in this process, with empty input and both outputs caught in strings. argv
// only points into args, which is held by value and so outlives the call.
Tool RunTool(std::vector<std::string> args) {
  std::vector<const char*> argv{"tolvex"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  const int status = tolvex_cli::Run(static_cast<int>(argv.size()), argv.data(), {in, out, err});
  return {status, out.str(), err.str()};
}

std::string OnDisk(const tolvex_test::TempDir& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir.File("ITEMS.FIL");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller hands the path to the tool.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Session, DumpsAsTheToolInEveryFormatAndView) {
  const std::vector<uint8_t> bytes = ItemFile(5);
  tolvex_test::TempDir dir;
  const std::string path = OnDisk(dir, bytes);
  tolvex_web::Session s;
  Give(s, "ITEMS.FIL", bytes);
  const std::string state = s.Open("ITEMS.FIL", kDecl);
  ASSERT_NE(state.find("\"sound\":true"), std::string::npos) << state;
  ASSERT_NE(state.find("\"count\":4"), std::string::npos) << state;
  struct Case {
    const char* format;
    const char* dialect;
    bool deleted;
  } cases[] = {{"csv", "sqlite", false}, {"json", "sqlite", false},    {"ndjson", "sqlite", false},
               {"sql", "sqlite", false}, {"sql", "postgresql", false}, {"csv", "sqlite", true},
               {"sql", "sqlite", true},  {"hex", "sqlite", false}};
  for (const Case& c : cases) {
    s.SetView(c.deleted, false);
    std::string page;
    ASSERT_TRUE(s.Dump(c.format, c.dialect, &page)) << page;
    std::vector<std::string> args{"dump", "--format", c.format, "--layout", kDecl, path};
    // Options go in at index 1, right after the subcommand. The session is given a dialect for
    // each format, but the tool only for sql.
    if (std::string(c.format) == "sql") args.insert(args.begin() + 1, {"--dialect", c.dialect});
    if (c.deleted) args.insert(args.begin() + 1, "--deleted");
    const Tool t = RunTool(args);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(page, t.out) << c.format << " " << c.dialect << (c.deleted ? " deleted" : "");
  }
  s.SetView(false, false);
  EXPECT_EQ(s.Schema("sqlite"), RunTool({"schema", "--layout", kDecl, path}).out);
}

TEST(Session, GuessesAsTheToolAndRowsFollowTheLayout) {
  const std::vector<uint8_t> bytes = ItemFile(5);
  tolvex_test::TempDir dir;
  OnDisk(dir, bytes);
  tolvex_web::Session s;
  Give(s, "ITEMS.FIL", bytes);
  const std::string state = s.Open("ITEMS.FIL", "");
  // The tool runs inside the directory so that it is given the same bare name as the session, and
  // a path in its output cannot make the two differ. The working directory belongs to the whole
  // process, so it is put back before the lambda returns.
  const Tool guess = [&] {
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Tool t = RunTool({"layout", "ITEMS.FIL"});
    std::filesystem::current_path(here);
    return t;
  }();
  // The state is JSON, so the tool's text is encoded the same way before it is looked for.
  EXPECT_NE(state.find(tolvex_cli::JsonString(guess.out)), std::string::npos) << state;
  s.SetLayout(kDecl);
  // With record 1 deleted, position 1 is c2, still in slot 2: qty 2 * 3 = 6 and price 2.1.
  EXPECT_EQ(s.Rows(1, 1),
            "{\"ok\":true,\"first\":1,\"rows\":[{\"state\":\"live\",\"slot\":2,\"position\":1,"
            "\"cells\":[\"c2\",\"6\",\"2.1\"]}]}");
  // A layout of another size is refused, with both sizes, and shows nothing.
  const std::string wrong = s.SetLayout("struct w { char a[3]; };");
  EXPECT_NE(wrong.find("holds records of 16 bytes; layout w has 3"), std::string::npos) << wrong;
  EXPECT_NE(wrong.find("\"count\":0"), std::string::npos);
  EXPECT_NE(s.SetLayout("struct { nonsense").find("\"error\":\"line 1"), std::string::npos);
}

TEST(Session, EditsGoThroughTheEngineAllOrNothing) {
  tolvex_web::Session s;
  Give(s, "ITEMS.FIL", ItemFile(3));
  s.Open("ITEMS.FIL", kDecl);
  // A copy, since it is compared with the session's bytes after each refused edit.
  const std::vector<uint8_t> before = s.DataBytes();
  struct Case {
    const char* op;
    int64_t position;
    // Index of the field in kDecl: 0 is code, 1 is qty, 2 is price.
    int column;
    const char* text;
    const char* refused;  // nullptr: it is made
  } refused[] = {
      {"set", 0, 1, "70000", "out of range"}, {"set", 0, 0, "too long a code", "longer"},
      {"set", 0, 2, "abc", "not a number"},   {"set", 9, 0, "x", "position"},
      {"delete", 7, 0, "", "position"},       {"insert", 5, 0, "", "no record at that position"}};
  // The file has two live records, c0 and c2, so positions 5, 7 and 9 are all past the end; 70000
  // does not fit a short, and the long code does not fit six bytes.
  for (const Case& c : refused) {
    const std::string r = s.Edit(c.op, c.position, c.column, c.text);
    EXPECT_NE(r.find("\"refused\""), std::string::npos) << c.op << " " << c.text << ": " << r;
    EXPECT_EQ(s.DataBytes(), before) << c.op << " " << c.text;
  }
  // The edits build on each other: c0, c2 becomes c0, Ñu, then c0, Ñu, blank, then Ñu, blank. The
  // renamed record keeps the 6 and 2.1 of c2, and the inserted one has an empty code and zeros.
  EXPECT_EQ(s.Edit("set", 1, 0, "Ñu").find("refused"), std::string::npos);
  EXPECT_EQ(s.Edit("insert", 2, 0, "").find("refused"), std::string::npos);  // after the last
  EXPECT_EQ(s.Edit("delete", 0, 0, "").find("refused"), std::string::npos);
  const std::vector<uint8_t>& after = s.DataBytes();
  EXPECT_TRUE(tolvex::CheckBytes(after).sound());
  EXPECT_NE(s.Rows(0, 2).find("\"cells\":[\"Ñu\",\"6\",\"2.1\"]}"), std::string::npos)
      << s.Rows(0, 2);
  EXPECT_NE(s.Rows(0, 3).find("\"cells\":[\"\",\"0\",\"0\"]"), std::string::npos);
  // Nothing is changed in a view that is not of the live records alone.
  s.SetView(true, false);
  EXPECT_NE(s.Edit("delete", 0, 0, "").find("only the live records"), std::string::npos);
}

TEST(Session, DamagedFileIsSalvagedAndAJournalIsSaid) {
  std::vector<uint8_t> bytes = ItemFile(4);
  // The second entry names the first's slot too.
  const size_t entry1 = tolvex::kHeaderSize + tolvex::SlotSize(kSize) + 1;
  std::memset(&bytes[entry1], 0, 4);
  tolvex_test::TempDir dir;
  const std::string path = OnDisk(dir, bytes);
  tolvex_web::Session s;
  Give(s, "ITEMS.FIL", bytes);
  // Three bytes are too few to be a journal record: the state says a journal was given but holds
  // no record. The copy on disk has no journal beside it, yet both dumps below must agree.
  Give(s, "ITEMS.FIL-journal", {1, 2, 3});
  const std::string state = s.Open("ITEMS.FIL", kDecl);
  EXPECT_NE(state.find("\"sound\":false"), std::string::npos) << state;
  EXPECT_NE(state.find("\"salvage\":true"), std::string::npos);
  EXPECT_NE(state.find("\"given\":true,\"kind\":\"no-record\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"editable\":false"), std::string::npos);
  std::string page;
  ASSERT_TRUE(s.Dump("csv", "sqlite", &page));
  EXPECT_EQ(page, RunTool({"dump", "--salvage", "--format", "csv", "--layout", kDecl, path}).out);
  // Slot 2 lost its live entry; the one free slot the header counts is named
  // by its free entry, so salvage tells slot 2 live.
  EXPECT_NE(page.find("\nlive,2,c2,"), std::string::npos) << page;
  EXPECT_EQ(page.find("unnamed"), std::string::npos) << page;
}

// A journal of an insertion cut short: the page shows the file as the next
// open leaves it, put back, and an edit (whose open puts it back for real)
// then starts from there.
TEST(Session, ShowsTheFileAsItsJournalLeavesIt) {
  const std::vector<uint8_t> base = ItemFile(4);
  tolvex_web::Session clean;
  Give(clean, "ITEMS.FIL", base);
  clean.Open("ITEMS.FIL", kDecl);
  std::string before;
  ASSERT_TRUE(clean.Dump("csv", "sqlite", &before));
  uint8_t rec[kSize] = {'n', 'e', 'w'};
  bool shown = false;
  // From the last transfer back, until one leaves a journal to roll back.
  for (int64_t n = 40; n >= 0 && !shown; --n) {
    tolvex::MemoryFileSystem memory;
    memory.bytes("ITEMS.FIL") = base;
    tolvex_test::FaultFileSystem fs(&memory);
    Tolvex db(&fs);
    ASSERT_EQ(db.AbrirReg("ITEMS.FIL", kSize), 0);
    fs.Watch("ITEMS.FIL");
    fs.Arm(n, true);
    // The result is not checked: the insertion may fail or succeed, depending on where the cut
    // falls.
    db.InsReg(rec, 0, 0);
    fs.Disarm();
    db.CerrarReg();
    // Only a cut that leaves a journal and changed data is of use; if the data still equalled the
    // base, a matching dump would not show that anything was put back.
    if (!memory.Exists("ITEMS.FIL-journal") || memory.bytes("ITEMS.FIL") == base) continue;
    tolvex_web::Session s;
    Give(s, "ITEMS.FIL", memory.bytes("ITEMS.FIL"));
    Give(s, "ITEMS.FIL-journal", memory.bytes("ITEMS.FIL-journal"));
    const std::string state = s.Open("ITEMS.FIL", kDecl);
    if (state.find("\"kind\":\"roll-back\"") == std::string::npos) continue;
    shown = true;
    std::string page;
    ASSERT_TRUE(s.Dump("csv", "sqlite", &page));
    EXPECT_EQ(page, before);
    const std::string edited = s.Edit("set", 0, 1, "9");
    EXPECT_EQ(edited.find("refused"), std::string::npos) << edited;
    EXPECT_NE(edited.find("\"journal\":{\"given\":false"), std::string::npos) << edited;
    // The base has three live records, four less the deleted one; a count of 4 would mean the cut
    // insertion had survived.
    EXPECT_NE(edited.find("\"count\":3"), std::string::npos) << edited;
    EXPECT_TRUE(tolvex::CheckBytes(s.DataBytes()).sound());
  }
  // Without this the test would pass with nothing checked if no cut left a journal to roll back.
  EXPECT_TRUE(shown);
}

TEST(Session, NoDataFileIsSaidSo) {
  tolvex_web::Session s;
  // 300 bytes is longer than the 245-byte header, so this file is refused for its content, while
  // the empty one below is refused for its length.
  Give(s, "NOTES.TXT", std::vector<uint8_t>(300, 'x'));
  EXPECT_NE(s.Open("NOTES.TXT", "").find("\"ok\":false,\"error\":\"NOTES.TXT: "),
            std::string::npos);
  Give(s, "EMPTY.FIL", {});
  EXPECT_NE(s.Open("EMPTY.FIL", "").find("shorter than a header"), std::string::npos);
  // After a failed open, asking for rows still gives a well-formed, empty answer.
  EXPECT_EQ(s.Rows(0, 10), "{\"ok\":true,\"first\":0,\"rows\":[]}");
}

}  // namespace
