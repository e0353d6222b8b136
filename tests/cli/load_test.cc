// The built tool's load as a spreadsheet or rescue user meets it: the header
// row taken by its texts and checked by name, CSV as spreadsheets write it
// (';', blanks, 1.0, empty cells, extra columns), the records a dump marked
// deleted, JSON faults that name their record, a folder where a file goes,
// and a file the engine holds open with room grown ahead.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tolvex/test_util.h"
#include "run_tool.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::Outcome;
using tolvex_test::ReadBytes;
using tolvex_test::Tool;

// These options are pasted into a command line. The single quotes around a declaration keep its
// blanks, brackets and semicolons together as one argument.
const std::string kDummy = "--layout dummy";
// Both columns are texts, so a first row cannot be told from a record by the kind of its cells;
// just the names can decide.
const std::string kPlace = "--layout 'struct P { char nombre[10]; char poblacion[12]; };'";
const std::string kAccount = "--layout 'struct C { char nombre[10]; long saldo; };'";

// One run of load and what it must leave behind. The expected err is compared whole, so an empty
// one also demands that the load stays silent.
struct LoadCase {
  const char* what;
  std::string layout;  // the --layout option
  std::string args;    // other options
  std::string input;   // on standard input
  int status;
  std::string err;
  // The dump is in the default form, with commas, decimal points and UTF-8, however the input was
  // written. That is why inputs in many dialects share the same expected text.
  std::string csv;  // dump --format csv of the file afterwards; "" when none is made
};

class Load : public Tool {
 public:
  // Each case loads into a new file of its own and dumps it again.
  void Check(const LoadCase& c) {
    SCOPED_TRACE(c.what);
    // The cases of a test share one folder. Without this, a file left by the previous case would
    // be there for --create and would defeat the check that a refused load makes none.
    std::filesystem::remove(File("t.fil"));
    const Outcome r = Run("load --create " + c.layout + " " + c.args + " t.fil", c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.csv.empty()) {
      // A fault in the input must leave no file at all, not even an empty one, although --create
      // was given.
      EXPECT_FALSE(std::filesystem::exists(File("t.fil")));
      return;
    }
    // The dump uses the same layout option as the load, so the comparison covers the trip through
    // the stored bytes as well as the parsing.
    EXPECT_EQ(Run("dump --format csv " + c.layout + " t.fil").out, c.csv);
  }
};

// A first row counts as a header if one of its cells names a column, or if texts stand where the
// layout has numbers. Otherwise it is a record. Once taken as a header it must fit the layout
// fully, and each cell or column that does not is reported before the load gives up.
TEST_F(Load, AFirstRowOfTextsIsAHeaderRowCheckedByName) {
  // The fault count includes the closing "does not fit" line. For "nombre,sado" that makes one
  // unknown name, one missing column and that line: 3. Four unknown names over four missing
  // columns make 9.
  const std::string nothing = "tolvex: nothing appended: ";
  const LoadCase cases[] = {
      {"names that miss the layout's: each is named, nothing loaded", kPlace, "",
       "Nombre,Ciudad\nAna,Soria\n", 1,
       "line 1: the header row names \"Ciudad\", which is no column of the layout "
       "(--ignore-extra passes over it)\n"
       "line 1: the header row has no column poblacion\n"
       "line 1: the header row does not fit the layout\n" +
           nothing + "3 faults in the input\n",
       ""},
      {"a misspelled name over a number column", kAccount, "", "nombre,sado\nAna,5\n", 1,
       "line 1: the header row names \"sado\", which is no column of the layout "
       "(--ignore-extra passes over it)\n"
       "line 1: the header row has no column saldo\n"
       "line 1: the header row does not fit the layout\n" +
           nothing + "3 faults in the input\n",
       ""},
      {"texts where numbers go, no name known", kDummy, "", "Nom,Ape,Doc,Grp\nA,B,1,2\n", 1,
       "line 1: the header row names \"Nom\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row names \"Ape\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row names \"Doc\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row names \"Grp\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row has no column nombre\n"
       "line 1: the header row has no column apellidos\n"
       "line 1: the header row has no column DNI\n"
       "line 1: the header row has no column Grupo\n"
       "line 1: the header row does not fit the layout\n" +
           nothing + "9 faults in the input\n",
       ""},
      {"names with blanks and in other case", kAccount, "", " SALDO , Nombre\n5,Ana\n", 0, "",
       "nombre,saldo\nAna,5\n"},
      {"a record of texts and numbers is no header", kDummy, "", "Ana,Lopez,12,3\n", 0, "",
       "nombre,apellidos,DNI,Grupo\nAna,Lopez,12,3\n"},
      {"texts only, naming nothing, are a record", kPlace, "", "Ana,Soria\n", 0, "",
       "nombre,poblacion\nAna,Soria\n"},
      {"--no-header: the first row is a record", kPlace, "--no-header", "nombre,poblacion\n", 0, "",
       "nombre,poblacion\nnombre,poblacion\n"},
      {"--header: the first row is names", kPlace, "--header", "Ana,Soria\nx,y\n", 1,
       "line 1: the header row names \"Ana\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row names \"Soria\", which is no column of the layout (--ignore-extra "
       "passes over it)\n"
       "line 1: the header row has no column nombre\n"
       "line 1: the header row has no column poblacion\n"
       "line 1: the header row does not fit the layout\n" +
           nothing + "5 faults in the input\n",
       ""},
  };
  // The two forcing options are shown by opposite rows: with --no-header a row of exact column
  // names is stored as a record, and with --header a row that looks like a record is checked as
  // names.
  for (const LoadCase& c : cases) Check(c);
  const Outcome both = Run("load --create --header --no-header --layout dummy u.fil", "");
  // Status 2 is for a command line that cannot be carried out, while faults found in the input
  // give 1.
  EXPECT_EQ(both.status, 2);
  // Just the start is compared, because a usage hint may follow the message.
  EXPECT_TRUE(both.err.starts_with("tolvex: --header and --no-header contradict each other\n"));
}

TEST_F(Load, SpreadsheetCsvIsReadAsSpreadsheetsWriteIt) {
  // Serves both as the first line of some inputs and as the first line of the expected dumps.
  const std::string header = "nombre,apellidos,DNI,Grupo\n";
  // A separator is accepted without being asked for when it makes the row fit the layout.
  // "Ana;Soria" gives the two fields of the layout and is split; "Ana;Soria;x" would give three,
  // so it stays one comma-separated field and the fault suggests --delimiter.
  const LoadCase cases[] = {
      {"';' recognised from the header row", kDummy, "",
       "nombre;apellidos;DNI;Grupo\r\nAna;\"Lopez; Gil\";12;3\r\n", 0, "",
       header + "Ana,Lopez; Gil,12,3\n"},
      {"a record that ';' splits into the layout's fields, and commas do not", kPlace, "",
       "Ana;Soria\n", 0, "", "nombre,poblacion\nAna,Soria\n"},
      {"a record that ';' splits otherwise stays comma-separated", kPlace, "", "Ana;Soria;x\n", 1,
       "line 1: 1 fields where the layout has 2 (--delimiter ';' if ';' separates them)\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
      {"tabs recognised from a record", kDummy, "", "Ana\tLopez, Gil\t12\t3\n", 0, "",
       header + "Ana,\"Lopez, Gil\",12,3\n"},
      {"tabs recognised from the header row", kDummy, "",
       "nombre\tapellidos\tDNI\tGrupo\nAna\tLopez\t12\t3\n", 0, "", header + "Ana,Lopez,12,3\n"},
      {"--delimiter tab", kDummy, "--delimiter tab", "Ana\tLopez, Gil\t12\t3\n", 0, "",
       header + "Ana,\"Lopez, Gil\",12,3\n"},
      {"blanks around numbers and 1.0 for a whole number", kDummy, "",
       header + "Ana,Lopez, 12 ,3.00\nEva, Gil ,\t-4\t,-2.0\n", 0, "",
       header + "Ana,Lopez,12,3\nEva, Gil ,-4,-2\n"},
      {"a fraction that is not zero is still refused", kDummy, "", header + "Ana,L,1.5,3\n", 1,
       "line 2: DNI \"1.5\" is not a whole number\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
      {"an empty text is ''; an empty number is refused", kDummy, "",
       header + "Ana,,12,3\nEva,Gil,,3\n", 1,
       "line 3: DNI is empty where a number goes (--empty-as-zero stores 0)\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
      {"--empty-as-zero", kDummy, "--empty-as-zero", header + "Ana,,12,3\nEva,Gil, ,\n", 0, "",
       header + "Ana,\"\",12,3\nEva,Gil,0,0\n"},
      {"an extra column is refused by name", kDummy, "",
       "nombre,email,apellidos,DNI,Grupo\nAna,a@b.es,Lopez,12,3\n", 1,
       "line 1: the header row names \"email\", which is no column of the layout "
       "(--ignore-extra passes over it)\n"
       "line 1: the header row does not fit the layout\n"
       "tolvex: nothing appended: 2 faults in the input\n",
       ""},
      {"--ignore-extra passes over it", kDummy, "--ignore-extra",
       "nombre,email,apellidos,DNI,Grupo\nAna,a@b.es,Lopez,12,3\n", 0, "",
       header + "Ana,Lopez,12,3\n"},
      {"--ignore-extra without a header row: fields past the layout's", kAccount, "--ignore-extra",
       "Ana,5,x,y\n", 0, "", "nombre,saldo\nAna,5\n"},
  };
  // Blanks are trimmed around numbers but kept in texts: \" 12 \" becomes 12 while \" Gil \" is
  // stored as it stands. A number cell holding just a blank counts as empty, so --empty-as-zero
  // covers it too.
  for (const LoadCase& c : cases) Check(c);
  // The quote already has a meaning in CSV, so it is refused as a separator before the input
  // matters.
  const Outcome bad = Run("load --create --layout dummy --delimiter '\"' u.fil", "");
  EXPECT_EQ(bad.status, 2);
}

// Three records, the second deleted: a dump with --deleted marks it so.
void ThreeWithOneDeleted(const std::string& path) {
  // An ASSERT in a helper returns from the helper alone. The calling test goes on, and a failure
  // here appears there as a file that does not hold the three records.
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), 71), 0);
  for (const char* name : {"Ana", "Bea", "Cid"}) {
    // The buffer is cleared anew for each name, which leaves DNI and Grupo at 0 and no remains of
    // the name before.
    char rec[71] = {};
    std::strcpy(rec, name);
    // Offset 15 is where apellidos starts, after the 15 bytes of nombre.
    std::strcpy(rec + 15, "X");
    // The current count as position puts the record at the end, so the three keep the order of the
    // list.
    ASSERT_EQ(db.InsReg(rec, db.Registros(), 1), 0);
  }
  // Positions count from 0, so this deletes \"Bea\" and leaves \"Ana\" and \"Cid\" live.
  ASSERT_EQ(db.DelReg(1), 0);
  // The file must be closed before the tool runs, since a file that another object holds open is
  // refused as in use.
  db.CerrarReg();
}

TEST_F(Load, RecordsADumpMarkedDeletedAreSkippedUnlessUndeleted) {
  ThreeWithOneDeleted(File("src.fil"));
  for (const char* format : {"csv", "json", "ndjson"}) {
    SCOPED_TRACE(format);
    const Outcome dump =
        Run(std::string("dump --deleted --layout dummy --format ") + format + " src.fil");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Without this check a dump that lost its marks would reach the load as three ordinary
    // records, and the failure would seem to be the load's.
    ASSERT_NE(dump.out.find("deleted"), std::string::npos);
    std::filesystem::remove(File("a.fil"));
    std::filesystem::remove(File("b.fil"));
    // No --format is given, so the load must recognise all three formats from the text itself.
    const Outcome skip = Run("load --create --layout dummy a.fil", dump.out);
    EXPECT_EQ(skip.status, 0) << skip.err;
    EXPECT_EQ(skip.err,
              "tolvex: skipped 1 record marked deleted (_state); --undelete loads them too\n");
    EXPECT_EQ(Run("dump --layout dummy --format csv a.fil").out,
              "nombre,apellidos,DNI,Grupo\nAna,X,0,0\nCid,X,0,0\n");
    // Loading the same dump with --undelete shows that the mark alone held the record back. The
    // empty err also shows that the notice about skipped records is gone.
    const Outcome all = Run("load --create --undelete --layout dummy b.fil", dump.out);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // The dump writes the deleted record after the live ones, and the load follows the order of
    // its input. \"Bea\" therefore ends up last here, not back in the middle.
    EXPECT_EQ(Run("dump --layout dummy --format csv b.fil").out,
              "nombre,apellidos,DNI,Grupo\nAna,X,0,0\nCid,X,0,0\nBea,X,0,0\n");
  }
  // Unnamed records (salvage could not tell whether they were live) are
  // skipped unless asked for; a state of no known kind is a fault.
  const std::string unnamed =
      "_state,_slot,nombre,apellidos,DNI,Grupo\nunnamed,4,A,B,1,2\nlive,5,C,D,3,4\n";
  // An unknown state stops the whole load rather than being skipped, because skipping would lose a
  // record over a misspelled mark.
  const LoadCase cases[] = {
      {"unnamed", kDummy, "", unnamed, 0,
       "tolvex: skipped 1 record marked unnamed (_state: salvage could not tell whether it was "
       "live); --include-unnamed loads them too\n",
       "nombre,apellidos,DNI,Grupo\nC,D,3,4\n"},
      {"--include-unnamed", kDummy, "--include-unnamed", unnamed, 0, "",
       "nombre,apellidos,DNI,Grupo\nA,B,1,2\nC,D,3,4\n"},
      {"unknown state", kDummy, "", "_state,nombre,apellidos,DNI,Grupo\ngone,A,B,1,2\n", 1,
       "line 2: _state \"gone\" is none of live, deleted, unnamed\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
  };
  for (const LoadCase& c : cases) Check(c);
}

// A Spanish spreadsheet's numbers: 0,5 and 1.234,56, given or recognised in
// a ';' file, and the faults of a file that mixes both marks.
TEST_F(Load, DecimalCommasAreReadGivenOrRecognised) {
  // A text, a fraction and a whole number: the decimal mark has to be settled for both kinds of
  // number.
  const std::string item = "--layout 'struct I { char code[6]; double price; long qty; };'";
  const std::string header = "code,price,qty\n";
  const std::string nothing = "tolvex: nothing appended: 1 fault in the input\n";
  // Decimal commas are recognised in a ';' file, and what one line settles holds for the lines
  // after it. \"0,5\" in the first record makes the later \"1.000\" a thousand and \"1.234,56\"
  // 1234.56. A later number that contradicts the choice is a fault, since reading on could be
  // wrong by a factor of a thousand.
  const LoadCase cases[] = {
      {"recognised in a ';' file", item, "", "code;price;qty\nA1;0,5;3\nB2;1.234,56;1.000\n", 0, "",
       header + "A1,0.5,3\nB2,1234.56,1000\n"},
      {"recognised without a header row", item, "", "A1; -2,25 ;7\n", 0, "",
       header + "A1,-2.25,7\n"},
      {"points in a ';' file stay points", item, "", "code;price;qty\nA1;0.5;3\n", 0, "",
       header + "A1,0.5,3\n"},
      {"given, with quoted cells of a ',' file", item, "--decimal-comma",
       "code,price,qty\nA1,\"1.234,5\",2\n", 0, "", header + "A1,1234.5,2\n"},
      {"given, a point that can only be a decimal one is refused", item, "--decimal-comma",
       "code;price;qty\nA1;0.5;3\n", 1,
       "line 2: price \"0.5\" is not a number with a decimal comma (as 1.234,56)\n" + nothing, ""},
      {"a comma after a decimal point", item, "", "code;price;qty\nA1;0.5;3\nB2;1,5;2\n", 1,
       "line 3: price 1,5 has a decimal comma, but line 2 has a decimal point; --decimal-comma "
       "reads every number with a comma\n" +
           nothing,
       ""},
      {"a comma after a cell that reads both ways", item, "",
       "code;price;qty\nA1;1.234;3\nB2;1,5;2\n", 1,
       "line 3: price 1,5 has a decimal comma, but line 2 read 1.234 with a decimal point; "
       "--decimal-comma reads every number with a comma\n" +
           nothing,
       ""},
      {"a point after decimal commas", item, "", "code;price;qty\nA1;1,5;3\nB2;0.25;2\n", 1,
       "line 3: price \"0.25\" is not a number with a decimal comma (as 1.234,56), as line 2 "
       "has\n" +
           nothing,
       ""},
  };
  // \"1.234\" alone could be 1.234 or 1234. It is read with a decimal point, so a comma two lines
  // down finds a reading already made, and the message says which line made it.
  for (const LoadCase& c : cases) Check(c);
}

// Texts in the code page a file was saved in, or UTF-16 by its byte order
// mark; a byte that is not UTF-8 or a character code page 850 lacks is named
// with its column and line.
TEST_F(Load, EncodingsAreReadGivenOrRecognised) {
  const std::string header = "nombre,poblacion\n";
  // The two strings start with the byte order mark of each form, which is the sole hint the load
  // gets: these cases pass no --encoding.
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  // In Latin-1 a byte's value is its Unicode code point, so adding a zero byte gives UTF-16: F1
  // becomes F1 00 or 00 F1. The literal is broken after \\xF1 because the following \"a\" is a
  // hexadecimal digit and would be taken into the escape.
  for (char c : std::string("nombre,poblacion\r\nPe\xF1"
                            "a,Le\xF3n\r\n")) {
    // The braces build a string of exactly two characters. A C string would end at the zero byte
    // and lose it.
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
  }
  const LoadCase cases[] = {
      {"Windows-1252 read as UTF-8", kPlace, "",
       "Pe\xF1"
       "a,Soria\n",
       1,
       "line 1: nombre has a byte that is not UTF-8: 0xF1 (--encoding cp1252, latin1 or cp850 "
       "reads a file saved in that code page)\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
      {"--encoding cp1252", kPlace, "--encoding cp1252",
       "Pe\xF1"
       "a,Soria\n",
       0, "", header + "Peña,Soria\n"},
      {"--encoding latin1", kPlace, "--encoding latin1", "Mu\xF1oz,\xC1vila\n", 0, "",
       header + "Muñoz,Ávila\n"},
      {"--encoding cp850", kPlace, "--encoding cp850",
       "Pe\xA4"
       "a,Soria\n",
       0, "", header + "Peña,Soria\n"},
      {"a character code page 850 lacks", kPlace, "--encoding cp1252", "Ana,Soria\nEva,5\x80\n", 1,
       "line 2: poblacion has a character that code page 850 lacks: '€' (U+20AC)\n"
       "tolvex: nothing appended: 1 fault in the input\n",
       ""},
      {"UTF-16LE by its byte order mark", kPlace, "", utf16le, 0, "", header + "Peña,León\n"},
      {"UTF-16BE by its byte order mark", kPlace, "", utf16be, 0, "", header + "Peña,León\n"},
  };
  // The dump comes out in UTF-8, so the same \"Peña\" is expected whether the input held F1, A4 or
  // UTF-16. It also shows that the stored bytes do not depend on the encoding the text arrived in.
  for (const LoadCase& c : cases) Check(c);
  const Outcome json = Run("load --create --encoding cp1252 " + kPlace + " j.fil",
                           R"({"nombre": "a", "poblacion": "b"})");
  // The text is plain ASCII and would read the same either way; the option itself is what JSON
  // input refuses.
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.err, "tolvex: --encoding is for CSV input; JSON is UTF-8 with decimal points\n");
  const Outcome unknown = Run("load --create --encoding ebcdic " + kPlace + " j.fil", "");
  EXPECT_EQ(unknown.status, 2);
  // The message lists the accepted names, so adding an encoding means changing this text.
  EXPECT_TRUE(unknown.err.starts_with(
      "tolvex: unknown encoding 'ebcdic'; use utf-8, cp1252, latin1, cp850\n"));
}

// dump --format csv as a Spanish spreadsheet wants it, and loaded back.
TEST_F(Load, DumpWritesCsvAsASpreadsheetWantsIt) {
  const std::string item = "--layout 'struct I { char code[6]; double price; long qty; };'";
  // The second code contains a ';' on purpose. It needs quotes just when that is the separator,
  // which the cases below tell apart.
  ASSERT_EQ(
      Run("load --create " + item + " t.fil", "code,price,qty\nPeña,0.5,3\n\"a;b\",-1234.25,7\n")
          .status,
      0);
  // --decimal-comma also changes the separator to ';', so 0,5 needs no quotes. When a comma is
  // then asked for as separator, the numbers themselves have to be quoted, as \"0,5\" is in the
  // third case.
  const struct {
    const char* args;
    std::string out;
  } cases[] = {
      {"--decimal-comma --crlf --encoding cp1252",
       "code;price;qty\r\nPe\xF1"
       "a;0,5;3\r\n\"a;b\";-1234,25;7\r\n"},
      {"--bom --delimiter tab",
       "\xEF\xBB\xBF"
       "code\tprice\tqty\nPeña\t0.5\t3\na;b\t-1234.25\t7\n"},
      {"--decimal-comma --delimiter ,", "code,price,qty\nPeña,\"0,5\",3\na;b,\"-1234,25\",7\n"},
      {"--encoding cp850",
       "code,price,qty\nPe\xA4"
       "a,0.5,3\na;b,-1234.25,7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Run("dump --format csv " + item + " " + c.args + " t.fil");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // What a spreadsheet saves so loads back as it was.
  const std::string plain = Run("dump --format csv " + item + " t.fil").out;
  const Outcome sheet =
      Run("dump --format csv --decimal-comma --crlf --encoding cp1252 " + item + " t.fil");
  // Just the encoding is repeated on the way back; the ';', the decimal commas and the CRLF line
  // ends must be recognised from the text.
  const Outcome back = Run("load --create --encoding cp1252 " + item + " u.fil", sheet.out);
  EXPECT_EQ(back.status, 0) << back.err;
  // Comparing two plain dumps leaves out how the text travelled and compares the values.
  EXPECT_EQ(Run("dump --format csv " + item + " u.fil").out, plain);

  // A character the code page lacks stops the dump; -o's file is left.
  ASSERT_EQ(Run("load " + item + " t.fil", "code,price,qty\n╠═╣,1,2\n").status, 0);
  // Known old content lets the check below tell an untouched file from one that was emptied or
  // partly written before the dump reached the bad character.
  tolvex_test::WriteBytes(File("out.csv"), Bytes{'o', 'l', 'd'});
  const Outcome lacks = Run("dump --format csv --encoding latin1 -o out.csv " + item + " t.fil");
  EXPECT_EQ(lacks.status, 1);
  EXPECT_EQ(lacks.err,
            "tolvex: position 2 (slot 2): code has '╠' (U+2560), which Latin-1 lacks; out.csv "
            "is left as it was\n");
  EXPECT_EQ(ReadBytes(File("out.csv")), (Bytes{'o', 'l', 'd'}));

  // The first two ask another format for CSV options. The third asks for a UTF-8 byte order mark
  // in front of text that is not UTF-8.
  for (const char* refused : {"--format json --delimiter ';'", "--format sql --crlf",
                              "--format csv --bom --encoding cp1252"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Run(std::string("dump ") + refused + " " + item + " t.fil").status, 2);
  }
  const Outcome json = Run("dump --format json --encoding cp1252 " + item + " t.fil");
  EXPECT_TRUE(json.err.starts_with("tolvex: --encoding goes with --format csv")) << json.err;
}

// The largest floats, whose shortest text reads as a double just past them,
// load back from every format the dump writes.
TEST_F(Load, ADumpOfTheLargestFloatsLoadsBackToTheSameBytes) {
  // The double beside the float shows that the wider type is not held to the float's range.
  const std::string layout = "--layout 'struct F { float f; double d; };'";
  // The number is the largest finite float written out in full, once with each sign.
  ASSERT_EQ(Run("load --create " + layout + " t.fil",
                "f,d\n340282346638528859811704183484516925440,1\n"
                "-340282346638528859811704183484516925440,2\n")
                .status,
            0);
  for (const char* format : {"csv", "json", "ndjson"}) {
    SCOPED_TRACE(format);
    const Outcome dump = Run(std::string("dump --format ") + format + " " + layout + " t.fil");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Makes sure the dump really writes the short form. A longer text would load back without
    // touching the case this test is about.
    ASSERT_NE(dump.out.find("3.4028235e+38"), std::string::npos) << dump.out;
    std::filesystem::remove(File("u.fil"));
    const Outcome back = Run("load --create " + layout + " u.fil", dump.out);
    EXPECT_EQ(back.status, 0) << back.err;
    // Comparing the whole files, not just dumps of them, catches a value that moved to a
    // neighbouring float but prints alike.
    EXPECT_EQ(ReadBytes(File("u.fil")), ReadBytes(File("t.fil")));
  }
}

TEST_F(Load, JsonIsReadAsItsStandardSaysAndFaultsNameTheirRecord) {
  const std::string nothing = "tolvex: nothing appended: 1 fault in the input\n";
  // A complete record and, next, one without Grupo. The cases join them in different ways, so that
  // the place of the fault varies and not the fault.
  const std::string ok = R"({"nombre": "a", "apellidos": "b", "DNI": 1, "Grupo": 2})";
  const std::string short3 = R"({"nombre": "c", "apellidos": "d", "DNI": 3})";
  const LoadCase cases[] = {
      {"the third element of a one-line array", kDummy, "",
       "[" + ok + ", " + ok + ", " + short3 + "]", 1,
       "line 1, record 3: Grupo is missing\n" + nothing, ""},
      {"the second object of one per line", kDummy, "", ok + "\n" + short3 + "\n" + ok, 1,
       "line 2, record 2: Grupo is missing\n" + nothing, ""},
      {"broken inside the second element", kDummy, "", "[" + ok + ",\n {\"nombre\" 5}]", 1,
       "line 2, column 12, record 2: expected ':' but found '5'\n" + nothing, ""},
      {"a whole number as JSON may write it", kDummy, "",
       R"([{"nombre": "a", "apellidos": "b", "DNI": 1.0, "Grupo": -2.00},
           {"nombre": "c", "apellidos": "d", "DNI": 1e2, "Grupo": -1.50E1}])",
       0, "", "nombre,apellidos,DNI,Grupo\na,b,1,-2\nc,d,100,-15\n"},
      {"a fraction where a whole number goes", kDummy, "",
       R"({"nombre": "a", "apellidos": "b", "DNI": 15e-1, "Grupo": 1})", 1,
       "line 1, record 1: DNI 15e-1 is not a whole number\n" + nothing, ""},
      {"a number with a leading zero is no JSON", kDummy, "",
       R"([{"nombre": "a", "apellidos": "b", "DNI": 0012, "Grupo": 1}])", 1,
       "line 1, column 44, record 1: a number may not start with 0 followed by digits (0012 is "
       "no JSON)\n" +
           nothing,
       ""},
      {"a UTF-8 byte order mark first is passed over", kDummy, "", "\xEF\xBB\xBF [" + ok + "]", 0,
       "", "nombre,apellidos,DNI,Grupo\na,b,1,2\n"},
      {"so it is with --format json", kDummy, "--format json", "\xEF\xBB\xBF" + ok, 0, "",
       "nombre,apellidos,DNI,Grupo\na,b,1,2\n"},
      {"a letter after a number is a syntax error", kDummy, "",
       "[" + ok + ",\n  {\"nombre\": \"a\", \"apellidos\": \"b\", \"DNI\": 12x, \"Grupo\": 1}]", 1,
       "line 2, column 46, record 2: 'x' right after the number 12\n" + nothing, ""},
  };
  // A whole number is judged by its value, not its spelling: 1e2 is 100 and -1.50E1 is -15, but
  // 15e-1 is 1.5 and is refused. 0012 fails earlier, as a syntax fault at the digit after the
  // first zero.
  for (const LoadCase& c : cases) Check(c);
}

TEST_F(Load, ANameIsTheColumnWrittenSoAndTakenWithoutCaseOnlyWhenThatPicksOne) {
  // NIF and nif differ in case alone and have different types, so a mix-up would put \"B1\" into a
  // number and show.
  const std::string layout = "--layout 'struct F { char NIF[10]; long nif; short Grupo; };'";
  // The same text is the expected dump of the cases that pass and the input for the SQL check
  // below.
  const std::string csv = "NIF,nif,Grupo\nB1,7,1\n";
  const std::string nothing = "tolvex: nothing appended: 1 fault in the input\n";
  // An exact spelling wins first; other case is accepted when it fits a single column, as grupo
  // does. \"Nif\" fits two and stays a fault even though the exact nif stands beside it in the
  // same row. In CSV, NIF then also counts as missing, which brings the faults to 3.
  const LoadCase cases[] = {
      {"CSV, grupo for Grupo", layout, "", "nif,NIF,grupo\n7,B1,1\n", 0, "", csv},
      {"JSON, GRUPO for Grupo", layout, "", R"({"nif": 7, "NIF": "B1", "GRUPO": 1})", 0, "", csv},
      {"CSV, Nif of two", layout, "", "Nif,nif,Grupo\nB1,7,1\n", 1,
       "line 1: the header row names \"Nif\", which could be NIF or nif (names differing only "
       "in case); write it as the layout does\nline 1: the header row has no column NIF\n"
       "line 1: the header row does not fit the layout\n"
       "tolvex: nothing appended: 3 faults in the input\n",
       ""},
      {"JSON, Nif of two", layout, "", R"({"Nif": "B1", "nif": 7, "Grupo": 1})", 1,
       "line 1, record 1: 'Nif' could be NIF or nif (names differing only in case); write it "
       "as the layout does\n" +
           nothing,
       ""},
  };
  for (const LoadCase& c : cases) Check(c);
  // SQL names the second nif_2, as it does other clashes; JSON keeps the C names.
  ASSERT_EQ(Run("load --create " + layout + " t.fil", csv).status, 0);
  const Outcome sql = Run("dump --format sql " + layout + " t.fil");
  // Unlike the C names, the SQL names may not differ in case alone, although the statement quotes
  // them.
  EXPECT_NE(sql.out.find("\"NIF\" varchar(10),\n  \"nif_2\" integer,"), std::string::npos)
      << sql.out;
  EXPECT_EQ(sql.err, "tolvex: in SQL, column nif is nif_2 (nif is taken)\n");
  // The record's own names return here, so a JSON dump can be loaded again with the same layout.
  EXPECT_NE(Run("dump --format ndjson " + layout + " t.fil").out.find(R"("NIF": "B1", "nif": 7)"),
            std::string::npos);
}

TEST_F(Load, TheHeadersDefinesAndMemoryModelChooseTheLayout) {
  // The header includes this file, which is empty but present beside it, so the #include has
  // something to find.
  tolvex_test::WriteBytes(File("sizes.h"), tolvex_test::Bytes{});
  const std::string header =
      "#include \"sizes.h\"\n#ifdef VERSION2\n#define LNOMBRE 12\n#else\n#define LNOMBRE 8\n"
      "#endif\nstruct Ficha { char nombre[LNOMBRE]; struct Ficha far *sig; char *nota; };\n";
  tolvex_test::WriteBytes(File("ficha.h"), tolvex_test::Bytes(header.begin(), header.end()));
  // The notes go to err while the load still succeeds. \"sig\" is far by its own declaration,
  // \"nota\" because of --model large, and the wording keeps the two reasons apart.
  const std::string notes =
      "tolvex: ficha.h: line 7: 'sig' is a far pointer, an address in the old program's memory: "
      "read as its 4 raw bytes\ntolvex: ficha.h: line 7: 'nota' is a far (the large model's) "
      "pointer, an address in the old program's memory: read as its 4 raw bytes\n";
  // A pointer has no meaning outside the old program, so its column holds the raw bytes as
  // hexadecimal after \\x and takes the same form when loaded.
  const std::string csv = "nombre,sig,nota\nAna,\\x00000000,\\x01020304\n";
  // UNUSED=3 shows that a definition the header does not mention does no harm, and that the
  // NAME=VALUE form is taken.
  const Outcome load =
      Run("load --create --layout ficha.h --define VERSION2 --define UNUSED=3 --model large f.fil",
          csv);
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.err, notes);
  // The options are given here with '=' and in the load as separate words; both forms must lead to
  // the same layout.
  const Outcome dump =
      Run("dump --format csv --layout ficha.h --define=VERSION2 --model=large f.fil");
  EXPECT_EQ(dump.out, csv);
  // Without them the header lays out another record, and says so.
  const Outcome other = Run("dump --format csv --layout ficha.h f.fil");
  // With VERSION2 and the large model the record is 12 + 4 + 4 = 20 bytes. Without them nombre has
  // 8, the far sig keeps its 4 and nota shrinks to 2, which makes 14. The size in the file exposes
  // the difference before records are read wrongly.
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("f.fil holds records of 20 bytes; layout Ficha has 14"),
            std::string::npos)
      << other.err;
  // A C name cannot start with a digit, so 2X is refused on the command line.
  EXPECT_EQ(Run("dump --layout ficha.h --define 2X f.fil").err,
            "tolvex: --define 2X: takes NAME or NAME=VALUE, NAME a C name\n"
            "Run 'tolvex --help' for usage.\n");
  EXPECT_EQ(Run("dump --layout ficha.h --model medium f.fil").err,
            "tolvex: unknown model 'medium'; use small, large\nRun 'tolvex --help' for usage.\n");
}

TEST_F(Load, AFolderWhereAFileGoesIsSaidToBeOne) {
  std::filesystem::create_directory(File("dir.fil"));
  std::filesystem::create_directory(File("indir"));
  const struct {
    const char* args;
    std::string err;
  } cases[] = {
      {"load --layout dummy dir.fil",
       "tolvex: dir.fil is a folder; load appends to a data file (FILE), reading INPUT\n"},
      {"load --create --layout dummy dir.fil",
       "tolvex: dir.fil is a folder; load appends to a data file (FILE), reading INPUT\n"},
      {"load --create --layout dummy new.fil indir",
       "tolvex: indir is a folder; INPUT is one CSV or JSON file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Standard input carries a valid record in each case, so a refusal comes from the folder and
    // not from a lack of input.
    const Outcome r = Run(c.args, "a,b,1,1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  // INPUT has to be checked before FILE is created; otherwise the third case would leave an empty
  // new.fil.
  EXPECT_FALSE(std::filesystem::exists(File("new.fil")));
}

TEST_F(Load, AFileHeldOpenWithRoomGrownAheadIsInUseNotDamaged) {
  // Big enough for the engine to grow it ahead of its slots on an append.
  Tolvex holder;
  // The holder stays open to the end of the test. Closing it earlier would release the file and
  // the load would then have no reason to refuse.
  ASSERT_EQ(holder.AbrirReg(File("big.fil").c_str(), 71), 0);
  const int32_t n = 4000;
  // The callback fills one record and returns true; the comma operator drops what memset returns.
  ASSERT_EQ(holder.AppendRegs(n, [](void* rec) { return std::memset(rec, 'a', 71), true; }), 0);
  char rec[71] = {};
  // One more append after the bulk one, which brings the file to the state with room behind its
  // slots.
  ASSERT_EQ(holder.InsReg(rec, holder.Registros(), 1), 0);
  // DataOffset(n + 1, 71) is where slot n + 1 would begin, which is the end of the 4001 slots in
  // use. The test is worth something just when the file is longer than that, so it stops here if
  // it is not.
  ASSERT_GT(std::filesystem::file_size(File("big.fil")),
            static_cast<uintmax_t>(tolvex::DataOffset(n + 1, 71)));
  const Outcome r = Run("load --layout dummy big.fil", "a,b,1,1\n");
  EXPECT_EQ(r.status, 1);
  // Bytes past the slots could also be taken for damage. The message must give the real reason,
  // the open file, and must say that nothing was appended.
  EXPECT_EQ(r.err,
            "tolvex: big.fil: the file is in use (another program, or another object of this "
            "one, has it open) (engine error 1: Imposible inicializar base de datos); nothing "
            "appended\n");
  // The holder's own count shows that the refused load did not disturb the object that has the
  // file open.
  EXPECT_EQ(holder.Registros(), n + 1);
}

TEST_F(Load, RoomAWriterLeftPastTheSlotsIsCutByTheLoadsOpen) {
  // The zeros a writer killed while it had grown the file ahead leaves.
  ThreeWithOneDeleted(File("r.fil"));
  Bytes b = ReadBytes(File("r.fil"));
  // The size of a properly closed file, where the slots end; the final check uses it again.
  const size_t slots_end = b.size();
  b.resize(slots_end + 4096, 0);
  tolvex_test::WriteBytes(File("r.fil"), b);
  const Outcome r = Run("load --layout dummy r.fil", "Dan,Y,1,2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The extra bytes are reported but do not stop the load, which ends with status 0.
  EXPECT_EQ(r.err, "tolvex: r.fil: 4096 bytes past the slots, which the next open cuts\n");
  // Two live records plus the new one make 3; the deleted one does not count.
  EXPECT_EQ(r.out, "appended 1 record to r.fil; it holds 3\n");
  // Read after the tool has ended, so these are the bytes a later program would find.
  const Bytes after = ReadBytes(File("r.fil"));
  EXPECT_EQ(tolvex_test::InvariantFault(after), "");
  EXPECT_EQ(after.size(), slots_end);  // the freed slot took the record
}

}  // namespace
