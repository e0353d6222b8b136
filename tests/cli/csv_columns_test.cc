// When a first CSV row is a header row, which delimiter an input without
// --delimiter gets, and what a cell becomes before it is encoded.
#include "csv_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex_cli {
namespace {

// Parses with default options. EXPECT_TRUE records a refused declaration but does not stop the
// test, so the caller then goes on with whatever the layout holds.
Layout Of(const std::string& declaration) {
  Layout l;
  std::string error;
  EXPECT_TRUE(ParseDeclaration(declaration, LayoutOptions{}, &l, &error)) << error;
  return l;
}

TEST(CsvColumnsTest, AHeaderRowIsKnownByItsTexts) {
  // The two layouts part the two ways of knowing a header. In mixed, a field can be judged by
  // whether it suits a number or bytes column; in texts any field suits, so a column name has to
  // give the header away. One field that suits its column outweighs the rest: {"Nom", "12",
  // "Ident"} is data although Ident is no hex.
  const Layout mixed = Of("struct R { char nombre[10]; long saldo; unsigned char id[2]; };");
  const Layout texts = Of("struct T { char nombre[10]; char poblacion[10]; };");
  const struct {
    const char* what;
    // A reference, so mixed and texts must be declared before the table and outlive it.
    const Layout& layout;
    std::vector<std::string> row;
    bool empty_as_zero;
    bool header;
  } cases[] = {
      {"names", mixed, {"nombre", "saldo", "id"}, false, true},
      {"one name among unknown ones", texts, {"Nombre", "Ciudad"}, false, true},
      {"a mark column names one", texts, {"_state", "x", "y"}, false, true},
      {"texts where numbers go", mixed, {"Nom", "Saldo_eur", "Ident"}, false, true},
      {"a number where one goes", mixed, {"Nom", "12", "Ident"}, false, false},
      {"1.0 where a whole number goes", mixed, {"Nom", " 1.0 ", "x"}, false, false},
      {"hex where bytes go", mixed, {"Nom", "x", "0a0b"}, false, false},
      {"empty where numbers go says nothing", mixed, {"Ana", "", ""}, false, false},
      {"empty is a number with --empty-as-zero", mixed, {"Ana", "", "Ident"}, true, false},
      {"texts only, naming nothing", texts, {"Ana", "Soria"}, false, false},
      {"more fields than columns", texts, {"Ana", "Soria", "x"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LooksLikeHeader(c.layout, c.row, c.empty_as_zero), c.header);
  }
}

TEST(CsvColumnsTest, SemicolonsAndTabsAreRecognisedByHeaderRowOrWidth) {
  // Four columns: nombre, apellidos, DNI and Grupo. A delimiter is therefore recognised by
  // splitting the row into four fields, or by giving column names.
  const Layout l = DummyLayout();
  EXPECT_EQ(RecogniseDelimiter(l, "nombre;apellidos;DNI;Grupo", false, false), ';');
  // No field is a column name here, so the width of four decides, and the carriage return left at
  // the end does not get in the way.
  EXPECT_EQ(RecogniseDelimiter(l, "Nom;Ape;Doc;Grp\r", false, false), ';');
  EXPECT_EQ(RecogniseDelimiter(l, "Ana;Lopez;12;3", false, false), ';');
  EXPECT_EQ(RecogniseDelimiter(l, "Ana;Lopez;12", false, false), ',');
  // The third argument is what differs from the line before: with it set, three fields for four
  // columns are enough.
  EXPECT_EQ(RecogniseDelimiter(l, "Ana;Lopez;12", true, false), ';');
  // Split at its comma the row gives two fields, "Ana;Lopez;1" and "5;3"; split at semicolons it
  // gives four.
  EXPECT_EQ(RecogniseDelimiter(l, "Ana;Lopez;1,5;3", false, false), ';');  // a decimal comma
  EXPECT_EQ(RecogniseDelimiter(l, "Ana;Lo,pez,12,3", false, false), ',');  // commas split it
  EXPECT_EQ(RecogniseDelimiter(l, "Ana\tLopez, Gil\t12\t3", false, false), '\t');
  // Two names settle it, although the row is two fields short.
  EXPECT_EQ(RecogniseDelimiter(l, "nombre\tapellidos", false, false), '\t');
  EXPECT_EQ(RecogniseDelimiter(l, "Ana,Lo\tpez,12,3", false, false), ',');
  // Semicolons give three fields, nombre and Grupo among them, yet the comma is kept.
  EXPECT_EQ(RecogniseDelimiter(l, "nombre;apellidos,DNI;Grupo", false, false), ',');
  EXPECT_EQ(RecogniseDelimiter(l, "", false, false), ',');
}

TEST(CsvColumnsTest, CellsAsSpreadsheetsWriteThem) {
  const Layout l = Of("struct R { char t[8]; short i; unsigned char u; double d; };");
  const struct {
    const char* cell;
    // Index into l.columns: 0 is the text, 1 the short, 2 the unsigned char and 3 the double.
    int column;
    bool empty_as_zero;
    const char* text;  // nullptr: refused
  } cases[] = {
      {" Ana ", 0, false, " Ana "},  // a text keeps its blanks
      {"", 0, false, ""},           {" 12\t", 1, false, "12"},
      {"1.0", 1, false, "1"},       {"-2.000", 1, false, "-2"},
      {"1.5", 1, false, "1.5"},  // left for the encoding to refuse
      {".0", 1, false, ".0"},       {"7.", 2, false, "7"},
      {"1.0", 3, false, "1.0"},  // a float keeps its fraction
      {"", 1, false, nullptr},      {"  ", 3, false, nullptr},
      {"", 1, true, "0"},           {" ", 3, true, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.cell + "\" in " + l.columns[c.column].name);
    std::string text, error;
    const bool ok = CellText(l.columns[c.column], c.cell, c.empty_as_zero, &text, &error);
    EXPECT_EQ(ok, c.text != nullptr) << error;
    // A refused cell has nullptr as its expected text, and comparing a std::string with a null
    // pointer is undefined, so both conditions are needed.
    if (ok && c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(CsvColumnsTest, AHeaderRowMapsEachFieldOrNamesWhatIsWrong) {
  const Layout l = DummyLayout();
  std::vector<std::string> faults;
  // The result has one entry for each field of the row: the index of its column, or a marker. Case
  // and outer blanks do not count, so " grupo" gives 3 and "dni" gives 2. _slot is passed over
  // even with the ignore flag off.
  EXPECT_EQ(
      MapHeader(l, {"_STATE", " grupo", "_slot", "dni", "Apellidos", "NOMBRE"}, false, &faults),
      (std::vector<int>{kStateField, 3, kPassedOver, 2, 1, 0}));
  EXPECT_TRUE(faults.empty());
  // The faults come grouped by kind and not in the order of the row: mail, the third field, is
  // reported before the second nombre.
  MapHeader(l, {"nombre", "nombre", "mail", "DNI"}, false, &faults);
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "the header row names \"mail\", which is no column of the layout "
                        "(--ignore-extra passes over it)",
                        "the header row names nombre twice",
                        "the header row has no column apellidos",
                        "the header row has no column Grupo",
                    }));
  // Emptied so that the check below speaks for the next call alone.
  faults.clear();
  EXPECT_EQ(MapHeader(l, {"nombre", "mail", "apellidos", "DNI", "Grupo"}, true, &faults),
            (std::vector<int>{0, kPassedOver, 1, 2, 3}));
  EXPECT_TRUE(faults.empty());
}

}  // namespace
}  // namespace tolvex_cli
