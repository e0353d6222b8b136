// Scripted sessions of the built program on pipes, each in a fresh directory:
// the whole output, split into screens at every clear-screen, and the bytes
// of "dummy.fil" afterwards are compared with values written out by hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cp850.h"
#include "run_program.h"
#include "sequence_keys.h"

namespace {

using prueba_test::Outcome;
using prueba_test::RunPrueba;
using prueba_test::ScratchDir;

// ---- Screens --------------------------------------------------------------

const std::string kClear = "\x1b[H\x1b[2J";

// Cuts at each kClear and drops the clear itself, so n clears give n + 1 screens. The first
// element is what came before the first clear, which is why the expected lists of sessions that
// reach the menu begin with "". Output with no clear at all, as when the open is refused, gives
// one element.
std::vector<std::string> Screens(const std::string& output) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = output.find(kClear, from)) != std::string::npos;
       from = at + kClear.size()) {
    out.push_back(output.substr(from, at - from));
  }
  // The tail is kept even when it is empty, so a clear as the very last output still counts as a
  // screen.
  out.push_back(output.substr(from));
  return out;
}

// Screens one after another.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  // `a` is a copy, so shared lists such as kCbaScreens stay as they are when a session appends its
  // own screens to them.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The text is held in code page 850 bytes; Check converts it for a UTF-8 run. nReg counts live
// records and nRegT slots, freed ones included: after one of two records is deleted the menu is
// Menu(1, 2, 0). CReg is a position counted from 0, and -1 once a deletion has left no record.
std::string Menu(int nreg, int nregt, int creg) {
  return "  M E N \xE9   P R I N C I P A L  \r\n"
         "-------------------------------\r\n"
         " 1 Altas          \xB3 nReg:  " +
         std::to_string(nreg) +
         " \r\n"
         " 2 Bajas          \xB3 nRegT: " +
         std::to_string(nregt) +
         " \r\n"
         " 3 Modificaciones \xB3 CReg:  " +
         std::to_string(creg) +
         " \r\n"
         " 4 Listar         \xB3     ---    \r\n"
         " 5 Cortar Fichero \xB3 _-\xF9 Q.N \xF9-_\r\n"
         "                  \xB3 \xF9-_ Z.K _-\xF9\r\n"
         " 0 Salir al DOS   \xB3     ---     \r\n"
         "                  \xB3 Z R i      \r\n"
         " 6 Ins. Especial  \xB3  a u L     \r\n"
         " 7 Ordenar Campo  \xB3   V o e    \r\n"
         "                  \xB3    o M K   \r\n";
}

// Prompts and messages begin with a line break and contain no clear, so a session writes them with
// + behind the Menu they appear under.
const std::string kRecordPrompt = "\r\nIntroduzca: ( nombre, apellidos, DNI, Grupo ) \r\n";
const std::string kDeletePrompt = "\r\nIntroduzca nombre a eliminar: ";
const std::string kModifyPrompt = "\r\nIntroduzca nombre a modificar: ";
const std::string kWherePrompt =
    "\r\nIntroduzca donde y por donde insertar (1==ARRIBA)(0==ABAJO): ";
const std::string kNotFound = "\r\nFichero no se encuentra en la base";
const std::string kFilling = "\r\nRellenando base con 800 fichas. Por favor, espere...";
const std::string kHeading =
    "    Nombre                        Apelidos                       D.N.I  Grupo \n\r"
    "------------------------------------------------------------------------------\n\r";
const std::string kMetastable = "\r\nRegistros aun abiertos, condici\xA2n metaestable";
// The engine's report for error code 4. Sessions expect it both for a refused insert position and
// for a read of a damaged entry.
const std::string kBadPosition =
    "\r\nSe producio un error: 4\r\nNo se pudo acceder a esa posici\xA2n.\r\n";

// ---- Records and files ----------------------------------------------------

// A record typed over the buffer `before`: each string field writes its
// bytes and one NUL, the rest of the field keeps what the buffer held.
std::string Over(std::string before, const std::string& nombre, const std::string& apellidos,
                 int32_t dni, int16_t grupo) {
  // The replaced span and the new text have the same length, size() + 1, so the record stays 71
  // bytes long. `nombre` has bytes 0 to 14, hence at most 14 characters; a longer one would run
  // into `apellidos`. "X" over "Ana" gives X, NUL, a, NUL: the old third letter remains.
  before.replace(0, nombre.size() + 1, nombre + '\0');
  // Bytes 15 to 64, at most 49 characters and the NUL. "Gil" over "Lopez" leaves the z at byte 19.
  before.replace(15, apellidos.size() + 1, apellidos + '\0');
  // DNI takes bytes 65 to 68, low byte first. The cast to unsigned makes the shift of a negative
  // number plain bit movement.
  for (int i = 0; i < 4; ++i) before[65 + i] = static_cast<char>(uint32_t(dni) >> (8 * i));
  // Grupo takes the last two bytes, 69 and 70; -2 is stored as FE FF.
  for (int i = 0; i < 2; ++i) before[69 + i] = static_cast<char>(uint16_t(grupo) >> (8 * i));
  return before;
}

// A record over 71 zero bytes, which is what the sessions expect of the first record typed in a
// run. Later ones are built with Over from the record before.
std::string Rec(const std::string& nombre, const std::string& apellidos, int32_t dni,
                int16_t grupo) {
  return Over(std::string(71, '\0'), nombre, apellidos, dni, grupo);
}

// Four bytes, low byte first: 71 becomes 47 00 00 00.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(uint32_t(v) >> (8 * i));
  return s;
}

// Builds the 245 bytes in front of the first slot: 16 for the signature, 217 up to the end of the
// zero filling, then three 4-byte numbers at 233, 237 and 241. `size_reg` differs from 71 only
// where a test wants the open to refuse the file.
std::string Header(int32_t nreg, int32_t nregt, int32_t size_reg = 71) {
  // The explicit length 13 keeps the NUL in the string; the constructor without a length would
  // stop in front of it. The same holds for the 15 below.
  std::string h = std::string("Tolvex::QN::\0", 13) + "\x1a\x01" + '\0';
  h += std::string("Dummy Prog...\0\0", 15) + "\x01" + '\0' + std::string(200, '\0');
  return h + Le32(nreg) + Le32(nregt) + Le32(size_reg);
}

// Slot k of a file: index entry k (code, data slot it names) and data slot k.
struct Slot {
  // ' ' marks a live entry, '*' a free one.
  char code;
  // Entry k need not name data slot k. {' ', 1, kAna} in place 0 means that the first record in
  // logical order is in data slot 1, while the bytes of Ana lie in data slot 0.
  int32_t pos;
  std::string data;
};

// Slot k starts at byte 245 + 76 * k: 5 bytes of index entry, then 71 of data. nRegT follows from
// the number of slots, but `nreg` has to be given, since free slots do not count in it. In the
// expected files the live entries come first, in logical order, and the free ones after them.
std::string File(int32_t nreg, std::vector<Slot> slots) {
  std::string f = Header(nreg, static_cast<int32_t>(slots.size()));
  for (const Slot& s : slots) f += s.code + Le32(s.pos) + s.data;
  return f;
}

// One line of the listing. Shorter fields are padded on the left, so with fields inside their
// widths a row is 71 bytes, ending in "\n\r" in that order.
std::string Row(const std::string& nombre, const std::string& apellidos, int dni, int grupo) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%14s  %40s  %5d %5d\n\r", nombre.c_str(), apellidos.c_str(), dni,
                grupo);
  return buf;
}

// The records of the scripts, each as the buffer holds it after typing.
const std::string kTypeAna = "1Ana Lopez 12 3\n";
// The leading 1 is the menu key, which takes effect without Enter; the rest is the line typed at
// the record prompt.
const std::string kTypeBea = "1Bea Ruiz 7 -2\n";
const std::string kTypeCid = "1Cid Paz 1 1\n";
const std::string kAna = Rec("Ana", "Lopez", 12, 3);
// Built over kAna because the second record is typed into the buffer that still holds the first.
// These constants are initialised in the order they are defined, so each has to stay below those
// it uses.
const std::string kBea = Over(kAna, "Bea", "Ruiz", 7, -2);
const std::string kCid = Over(kBea, "Cid", "Paz", 1, 1);
const std::string kRowAna = Row("Ana", "Lopez", 12, 3);
const std::string kRowBea = Row("Bea", "Ruiz", 7, -2);
const std::string kRowCid = Row("Cid", "Paz", 1, 1);
const std::string kAnaBea = kTypeAna + kTypeBea;
// The file after kAnaBea: two live records, each in the data slot of its own position.
const std::string kTwoTyped = File(2, {{' ', 0, kAna}, {' ', 1, kBea}});

// 800 generated records in data slots `first` on; entry k names slot k.
std::vector<Slot> Filled(std::vector<Slot> slots) {
  // Names count down from P800 to P001 while surnames count up from P000 to P799, so the stored
  // order is the reverse of the order by name.
  for (int k = 0; k < 800; ++k) {
    char nombre[8], apellidos[8];
    std::snprintf(nombre, sizeof nombre, "P%03d", 800 - k);
    std::snprintf(apellidos, sizeof apellidos, "P%03d", k);
    // Taken before the push, so it is the index of the slot about to be added. With kAna already
    // in the list, k = 0 gets slot 1 and the last record slot 800.
    const int32_t slot = static_cast<int32_t>(slots.size());
    slots.push_back({' ', slot, Rec(nombre, apellidos, k, static_cast<int16_t>(k))});
  }
  return slots;
}

// ---- Sessions --------------------------------------------------------------

struct Session {
  // Shown in the failure trace. The pointer is not owned, so the text must live as long as the
  // check runs.
  const char* what;
  std::string input;
  // In code page 850 whatever the locale of the run, beginning with the output before the first
  // clear.
  std::vector<std::string> screens;
  int status;
  std::string file;                                  // dummy.fil afterwards
  // Without a value no file is written and the program starts in an empty directory. Being last
  // and having a default, it can be left out of a session's braces.
  std::optional<std::string> before = std::nullopt;  // dummy.fil before the run
};

// Runs one session in a directory of its own, so no session sees the file of another. `utf8` has
// to agree with `locale`: it tells whether the program is expected to write UTF-8 instead of code
// page 850.
void Check(const Session& s, const std::string& locale, bool utf8) {
  SCOPED_TRACE(s.what);
  ScratchDir dir;
  if (s.before) dir.Write("dummy.fil", *s.before);
  const Outcome run = RunPrueba(dir, s.input, locale);
  std::vector<std::string> expected = s.screens;
  if (utf8) {
    // The expected text is converted, not the output, so the comparison is made on the very bytes
    // the program wrote.
    for (std::string& screen : expected) screen = cp850::ToUtf8(screen);
  }
  // All three are EXPECTs, so a wrong screen does not hide a wrong status or file. The file is
  // compared unconverted, because the stored bytes are code page 850 in either locale.
  EXPECT_EQ(Screens(run.output), expected);
  EXPECT_EQ(run.status, s.status);
  EXPECT_EQ(dir.Read("dummy.fil"), s.file);
}

// The header alone, 245 bytes: what a new file holds when nothing was stored.
const std::string kEmpty = Header(0, 0);

// In the third session x, 9, the space, ESC [ A and \xA4 are five keys; with the first menu that
// makes six. Its literal is split before the 0 because a hex escape takes in every hex digit that
// follows, and \xA40 would be one character. The session with a lone Escape expects one redraw and
// then the record prompt, so the Escape must not swallow the 1 behind it.
const Session kMenuSessions[] = {
    {"new file: first menu, then key 0", "0", {"", Menu(0, 0, 0)}, 0, kEmpty},
    {"end of input at the menu acts as key 0", "", {"", Menu(0, 0, 0)}, 0, kEmpty},
    {"keys outside 0 to 8 redraw the menu, an escape sequence once",
     "x9 \x1b[A\xA4"
     "0",
     std::vector<std::string>(1, "") + std::vector<std::string>(6, Menu(0, 0, 0)), 0, kEmpty},
    {"a lone Escape is one key, the next key runs its command",
     "\x1b" + std::string("1Ana Lopez 12 3\n0"),
     {"", Menu(0, 0, 0), Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, Rec("Ana", "Lopez", 12, 3)}})},
    {"a lone Escape at the end of input", "\x1b", {"", Menu(0, 0, 0), Menu(0, 0, 0)}, 0, kEmpty},
    {"the file keeps what an earlier run stored",
     "0",
     {"", Menu(2, 2, 0)},
     0,
     kTwoTyped,
     kTwoTyped},
};

// In "4 0" the space ends the wait after the listing and the 0 leaves. A search moves CReg to the
// record it finds: a deletion of Ana that is declined returns to Menu(2, 2, 0), not (2, 2, 1). A
// confirmed one only rearranges the index: the next entry moves up, the freed one goes behind it
// with '*', and both data slots keep their bytes.
const Session kRecordSessions[] = {
    {"append",
     kTypeAna + "0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, kAna}})},
    {"append twice and list",
     kAnaBea + "4 0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
      Menu(2, 2, 1) + kHeading + kRowAna + kRowBea, Menu(2, 2, 1)},
     0,
     kTwoTyped},
    {"list an empty base", "4x0", {"", Menu(0, 0, 0) + kHeading, Menu(0, 0, 0)}, 0, kEmpty},
    {"words left on a line are the next record's first fields",
     "1Ana Lopez 12 3 Bea\n1Ruiz 7 -2\n0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt, Menu(2, 2, 1)},
     0,
     kTwoTyped},
    {"a number field given a word keeps the buffer's bytes",
     kTypeAna + "1X Y z\n0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt, Menu(2, 2, 1)},
     0,
     File(2, {{' ', 0, kAna}, {' ', 1, Over(kAna, "X", "Y", 12, 3)}})},
    {"delete: the space bar keeps the record",
     kAnaBea + "2Ana\n 0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
      Menu(2, 2, 1) + kDeletePrompt + kRowAna, Menu(2, 2, 0)},
     0,
     kTwoTyped},
    {"delete: the end of input keeps the record",
     kAnaBea + "2Ana\n",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
      Menu(2, 2, 1) + kDeletePrompt + kRowAna, Menu(2, 2, 0)},
     0,
     kTwoTyped},
    {"delete: the lowest of two records with one name",
     kTypeAna + "1Ana Ruiz 7 -2\n2Ana\nx4 0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
      Menu(2, 2, 1) + kDeletePrompt + kRowAna, Menu(1, 2, 0) + kHeading + Row("Ana", "Ruiz", 7, -2),
      Menu(1, 2, 0)},
     0,
     File(1, {{' ', 1, kAna}, {'*', 0, Over(kAna, "Ana", "Ruiz", 7, -2)}})},
    {"delete: names match only exactly",
     kTypeAna + "2ana\nq0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kDeletePrompt + kNotFound, Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, kAna}})},
    {"delete on an empty base",
     "2Ana\nq0",
     {"", Menu(0, 0, 0) + kDeletePrompt + kNotFound, Menu(0, 0, 0)},
     0,
     kEmpty},
    {"delete: a name the input never gave finds not even an empty name",
     "2",
     {"", Menu(1, 1, 0) + kDeletePrompt + kNotFound, Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, std::string(71, '\0')}}),
     File(1, {{' ', 0, std::string(71, '\0')}})},
    {"modify: all four fields typed anew",
     kTypeAna + "3Ana\nEva Gil 5 6\n0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kModifyPrompt + kRecordPrompt,
      Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, Over(kAna, "Eva", "Gil", 5, 6)}})},
    {"modify: a third field that is no number keeps DNI and Grupo",
     kTypeAna + "3Ana\nEva Gil x\n0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kModifyPrompt + kRecordPrompt,
      Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, Over(kAna, "Eva", "Gil", 12, 3)}})},
    {"modify: the second record, found by name",
     kAnaBea + "3Bea\nBo Ruiz 9 9\n4 0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
      Menu(2, 2, 1) + kModifyPrompt + kRecordPrompt,
      Menu(2, 2, 1) + kHeading + kRowAna + Row("Bo", "Ruiz", 9, 9), Menu(2, 2, 1)},
     0,
     File(2, {{' ', 0, kAna}, {' ', 1, Over(kBea, "Bo", "Ruiz", 9, 9)}})},
    {"modify: name not found",
     kTypeAna + "3Bea\nq0",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kModifyPrompt + kNotFound, Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, kAna}})},
    {"fill an empty base",
     "80",
     {"", Menu(0, 0, 0) + kFilling, Menu(800, 800, 799)},
     0,
     File(800, Filled({}))},
    {"fill a base that holds a record: the 800 follow the first",
     kTypeAna + "80",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kFilling, Menu(801, 801, 800)},
     0,
     File(801, Filled({{' ', 0, kAna}}))},
};

// Typed in reverse order of name, so the sort has something to move.
const std::string kTypeCba = kTypeCid + "1Bea Ruiz 7 -2\n1Ana Lopez 12 3\n";
// Cid is the first record of this script and so lies over zeros; the two after it are each built
// over the one before, in typing order.
const std::string kCid1 = Rec("Cid", "Paz", 1, 1);
const std::string kBea2 = Over(kCid1, "Bea", "Ruiz", 7, -2);
const std::string kAna3 = Over(kBea2, "Ana", "Lopez", 12, 3);
// Ends at the third record prompt; a session adds the menu that follows.
const std::vector<std::string> kCbaScreens = {"", Menu(0, 0, 0) + kRecordPrompt,
                                              Menu(1, 1, 0) + kRecordPrompt,
                                              Menu(2, 2, 1) + kRecordPrompt};
// The x confirms the deletion, which leaves slot 0 free and the index naming slots 1 and 2.
const std::string kThreeThenDeleteAna = kAnaBea + kTypeCid + "2Ana\nx";
// Stops at the row that asks for confirmation; the menu after the deletion, Menu(2, 3, 1), is
// added by the sessions.
const std::vector<std::string> kThreeThenDeleteAnaScreens = {
    "",
    Menu(0, 0, 0) + kRecordPrompt,
    Menu(1, 1, 0) + kRecordPrompt,
    Menu(2, 2, 1) + kRecordPrompt,
    Menu(3, 3, 2) + kDeletePrompt + kRowAna,
};

// Sorting changes the index only: Cid, Bea, Ana stay in data slots 0, 1, 2 and the entries become
// 2, 1, 0. Compaction does move data: with slot 0 free and the index at 1, 2, Cid goes from slot 2
// into slot 0, the index becomes 1, 0 and nRegT falls from 3 to 2. The order of the listing, Bea
// then Cid, does not change.
const Session kSortAndCompactSessions[] = {
    {"sort by name", kTypeCba + "74 0",
     kCbaScreens + std::vector<std::string>{Menu(3, 3, 2),
                                            Menu(3, 3, 2) + kHeading + kRowAna + kRowBea + kRowCid,
                                            Menu(3, 3, 2)},
     0, File(3, {{' ', 2, kCid1}, {' ', 1, kBea2}, {' ', 0, kAna3}})},
    {"sort a single record: nothing is shown or changed",
     kTypeAna + "70",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0), Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, kAna}})},
    {"compact after a deletion", kThreeThenDeleteAna + "50",
     kThreeThenDeleteAnaScreens + std::vector<std::string>{Menu(2, 3, 1), Menu(2, 2, 1)}, 0,
     File(2, {{' ', 1, kCid}, {' ', 0, kBea}})},
    {"compacted base lists the same records", kThreeThenDeleteAna + "54 0",
     kThreeThenDeleteAnaScreens +
         std::vector<std::string>{Menu(2, 3, 1), Menu(2, 2, 1) + kHeading + kRowBea + kRowCid,
                                  Menu(2, 2, 1)},
     0, File(2, {{' ', 1, kCid}, {' ', 0, kBea}})},
    {"compact with nothing free",
     kTypeAna + "50",
     {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0), Menu(1, 1, 0)},
     0,
     File(1, {{' ', 0, kAna}})},
};

// The record typed for the insertions, after Ana and Bea.
const std::string kCidOverBea = Over(kBea, "Cid", "Paz", 1, 1);
// Ends before the menu at which key 6 is pressed, since what follows that menu differs from
// session to session.
const std::vector<std::string> kBeforeInsert = {"", Menu(0, 0, 0) + kRecordPrompt,
                                                Menu(1, 1, 0) + kRecordPrompt};

TEST(ProgramTest, MenuSessions) {
  for (const Session& s : kMenuSessions) Check(s, "C", false);
}

TEST(ProgramTest, RecordCommands) {
  for (const Session& s : kRecordSessions) Check(s, "C", false);
}

TEST(ProgramTest, SortAndCompactFromTheMenu) {
  for (const Session& s : kSortAndCompactSessions) Check(s, "C", false);
}

TEST(ProgramTest, DeleteIsConfirmedByAnyKeyButSpace) {
  // "0" is among them to show that the wait consumes it: the deletion happens, and it takes the 0
  // behind it to leave. ESC [ 5 ~ must count as one key, or its remaining bytes would be read as
  // menu keys.
  for (const char* key : {"x", "\n", "\r", "\x1b", "0", "\x1b[5~"}) {
    // Printed as a number because several of these keys are control characters.
    SCOPED_TRACE(testing::Message() << "key " << int(key[0]));
    Check({"delete confirmed",
           kAnaBea + "2Ana\n" + key + "0",
           {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt,
            Menu(2, 2, 1) + kDeletePrompt + kRowAna, Menu(1, 2, 0)},
           0,
           File(1, {{' ', 1, kAna}, {'*', 0, kBea}})},
          "C", false);
  }
}

// The answer is a position and a method. Method 0 puts the record in front of that position and 1
// behind it, so "0 1" and "1 0" give the same order. A position equal to the record count appends
// with either method. 5 and -1 act as 0, while 65537, whose low 16 bits are 1, acts as 1. Blank
// lines and spaces in front of the numbers are skipped.
TEST(ProgramTest, InsertAtAChosenPosition) {
  struct Case {
    const char* where;
    std::vector<int32_t> order;  // data slots in logical order afterwards
    // CReg ends at the new record, so it is the index of slot 2 in `order`: 0 for {2, 0, 1}.
    int creg;
  };
  // Ana and Bea stand in slots 0 and 1; Cid goes into slot 2.
  const Case cases[] = {
      {"0 0", {2, 0, 1}, 0},        {"0 1", {0, 2, 1}, 1},  {"1 0", {0, 2, 1}, 1},
      {"1 1", {0, 1, 2}, 2},        {"2 0", {0, 1, 2}, 2},  {"2 1", {0, 1, 2}, 2},
      {"0 5", {2, 0, 1}, 0},        {"0 -1", {2, 0, 1}, 0}, {"0 65537", {0, 2, 1}, 1},
      {"\n\n 1\n 1", {0, 1, 2}, 2},
  };
  // Data slots stay in typing order in every case; only the entries differ.
  const std::string data[] = {kAna, kBea, kCidOverBea};
  for (const Case& c : cases) {
    std::vector<Slot> slots;
    // Index entry k and data slot k lie side by side in the file but belong to different records
    // when order[k] is not k.
    for (int k = 0; k < 3; ++k) slots.push_back({' ', c.order[k], data[k]});
    // The words behind the record are thrown away before the position is read.
    Check({c.where, kAnaBea + "6Cid Paz 1 1 left over\n" + c.where + "\n0",
           kBeforeInsert + std::vector<std::string>{Menu(2, 2, 1) + kRecordPrompt + kWherePrompt,
                                                    Menu(3, 3, c.creg)},
           0, File(3, slots)},
          "C", false);
  }
}

TEST(ProgramTest, RefusedInsertionIsReportedAndTheProgramGoesOn) {
  // The refusal adds nothing: prompt, error and closing message share one screen, and the counters
  // in the next menu are still 2 and 2.
  const std::string rejected =
      Menu(2, 2, 1) + kRecordPrompt + kWherePrompt + kBadPosition + kMetastable;
  // In "10" the 1 only ends the wait; had it run its command, another record prompt would be
  // expected. An escape sequence or the end of input ends the wait too. In the first session Dan
  // takes slot 2, so the refused Cid has used up no slot.
  const Session sessions[] = {
      // The report stays until a key is pressed ('x', '1' here), which runs
      // nothing; the typed record does not vanish with the next menu at once.
      {"position above the record count", kAnaBea + "6Cid Paz 1 1\n3 0\nx1Dan Sol 4 4\n0",
       kBeforeInsert +
           std::vector<std::string>{rejected, Menu(2, 2, 1) + kRecordPrompt, Menu(3, 3, 2)},
       0,
       File(3, {{' ', 0, kAna}, {' ', 1, kBea}, {' ', 2, Over(kCidOverBea, "Dan", "Sol", 4, 4)}})},
      {"negative position", kAnaBea + "6Cid Paz 1 1\n-1 1\n10",
       kBeforeInsert + std::vector<std::string>{rejected, Menu(2, 2, 1)}, 0, kTwoTyped},
      {"position that is no number", kAnaBea + "6Cid Paz 1 1\nx 1\nx0",
       kBeforeInsert + std::vector<std::string>{rejected, Menu(2, 2, 1)}, 0, kTwoTyped},
      {"method that is no number", kAnaBea + "6Cid Paz 1 1\n1 x\n\x1b[A0",
       kBeforeInsert + std::vector<std::string>{rejected, Menu(2, 2, 1)}, 0, kTwoTyped},
      {"input ends before the method", kAnaBea + "6Cid Paz 1 1\n1",
       kBeforeInsert + std::vector<std::string>{rejected, Menu(2, 2, 1)}, 0, kTwoTyped},
      {"input ends before the position", kAnaBea + "6Cid Paz 1 1\n",
       kBeforeInsert + std::vector<std::string>{rejected, Menu(2, 2, 1)}, 0, kTwoTyped},
  };
  for (const Session& s : sessions) Check(s, "C", false);
}

TEST(ProgramTest, FailuresEndWithStatusOne) {
  // One byte less than the record size the program works with, which is enough for the open to
  // refuse the file.
  const std::string other_size = Header(0, 0, 70);
  // A live entry carrying the free code: the open accepts it, every read of
  // that position fails.
  const std::string damaged = File(1, {{'*', 0, kAna}});
  // Each session expects the error as the last output, with no further menu, and the file byte for
  // byte as it was. The refused open comes before any clear, so its list has one screen and no
  // leading "".
  const Session sessions[] = {
      {"open refused: another record size, no menu",
       "0",
       {"\r\nSe producio un error: 3\r\nVersion de fich. incompatible\r\n"},
       1,
       other_size,
       other_size},
      {"list reads a damaged entry",
       "4",
       {"", Menu(1, 1, 0) + kHeading + kBadPosition},
       1,
       damaged,
       damaged},
      {"delete searches a damaged entry",
       "2Ana\n",
       {"", Menu(1, 1, 0) + kDeletePrompt + kBadPosition},
       1,
       damaged,
       damaged},
      {"modify searches a damaged entry",
       "3Ana\n",
       {"", Menu(1, 1, 0) + kModifyPrompt + kBadPosition},
       1,
       damaged,
       damaged},
  };
  for (const Session& s : sessions) Check(s, "C", false);
}

TEST(ProgramTest, KeysThatSendEscapeSequencesRunNoCommand) {
  // One live record (Bea, in slot 1) and a free slot: compaction (PgUp's '5')
  // would change the file, Modificar (Delete's '3') and Bajas (Insert's '2')
  // would prompt.
  const std::string before = File(1, {{' ', 1, kAna}, {'*', 0, kBea}});
  // nRegT is 2 because the free slot counts. The live entry names slot 1, so the listing shows Bea
  // although kAna is the first data in the file.
  const std::string menu = Menu(1, 2, 0);
  for (const auto& key : prueba_test::kSequenceKeys) {
    SCOPED_TRACE(key.name);
    const std::string k = key.bytes;
    // Each sequence may cause one redraw at the menu, or end one wait, and nothing more: bytes
    // left over from it would show as extra menus or prompts.
    const Session sessions[] = {
        {"at the menu", k + "0", {"", menu, menu}, 0, before, before},
        {"at the menu, twice, then the end of input",
         k + k,
         {"", menu, menu, menu},
         0,
         before,
         before},
        {"in the wait after the listing",
         "4" + k + "0",
         {"", menu + kHeading + kRowBea, menu},
         0,
         before,
         before},
        {"in the wait after a name not found",
         "3Zoe\n" + k + "0",
         {"", menu + kModifyPrompt + kNotFound, menu},
         0,
         before,
         before},
    };
    for (const Session& s : sessions) {
      Check(s, "C", false);
      // Run again in UTF-8, where input is decoded before it is used. The sequences are plain
      // bytes, so the file and, after conversion, the screens must be the same.
      Check(s, "C.UTF-8", true);
    }
  }
}

TEST(ProgramTest, KeysThatSendEscapeSequencesNeverReachATypedText) {
  // Typed inside a name, a surname or a searched name, each such key (and a
  // lone Escape) is dropped whole; the bytes around it stay.
  const std::string luis = Rec("Luis", "Lopez", 12, 3);
  const std::string stored = File(1, {{' ', 0, luis}});
  // A copy, so that the lone Escape can be added to it; it is not part of the shared table.
  std::vector<prueba_test::SequenceKey> keys(std::begin(prueba_test::kSequenceKeys),
                                             std::end(prueba_test::kSequenceKeys));
  keys.push_back({"Escape", "\x1b"});
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    const std::string k = key.bytes;
    // The key is put inside both words, twice in a row, and at the end of a word. In the second
    // session the name must still match "Luis" for the row to appear and the x to delete it; no
    // record is left then, hence CReg -1.
    const Session sessions[] = {
        {"in a record",
         "1Lu" + k + "is Lo" + k + k + "pez" + k + " 12 3\n0",
         {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0)},
         0,
         stored},
        {"in a searched name",
         "2Lu" + k + "is" + k + "\nx0",
         {"", Menu(1, 1, 0) + kDeletePrompt + Row("Luis", "Lopez", 12, 3), Menu(0, 1, -1)},
         0,
         File(0, {{'*', 0, luis}}),
         stored},
    };
    for (const Session& s : sessions) {
      Check(s, "C", false);
      Check(s, "C.UTF-8", true);
    }
  }
}

TEST(ProgramTest, PastTheFileSizeLimitTheFailureIsCodeEight) {
  // Room for the header and ten slots: key 8 fails at its eleventh record
  // with the engine's code 8, instead of the program dying of SIGXFSZ.
  ScratchDir dir;
  // The last argument is the limit in bytes: a header of 245 and ten slots of 76 make 1005.
  const Outcome run = RunPrueba(dir, "80", "C", 245 + 10 * 76);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> screens = Screens(run.output);
  // Fatal, because screens[1] is read next.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1], Menu(0, 0, 0) + kFilling +
                            "\r\nSe producio un error: 8\r\nAcceso de operacion no permitida.\r\n");
  std::vector<Slot> ten = Filled({});
  // The ten records written before the failure remain, and the header must count exactly those,
  // not 800.
  ten.resize(10);
  EXPECT_EQ(dir.Read("dummy.fil"), File(10, ten));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
}

// The close syncs the file: when that sync fails (EIO, injected by strace
// into the session's last sync) the last changes may not be on the disk,
// which the error and the exit status say.
TEST(ProgramTest, AFailedSyncAtTheCloseIsAnErrorAndStatusOne) {
  // The shell looks strace up; without it the test is skipped, not failed.
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  ScratchDir dir;
  dir.Write("in.txt", "0");
  // Runs the program once under strace with in.txt as input and returns its exit status, which
  // strace passes on. Each call overwrites trace.txt and out.txt. The leak check is switched off
  // because LeakSanitizer does not work under ptrace; options already set in the environment are
  // kept. The directory and program paths stand in single quotes and so must not contain one.
  auto session = [&](const std::string& inject) {
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                            "strace -f -qq -o trace.txt -e trace=fsync,fdatasync " +
                            inject + " '" PRUEBA_BIN "' <in.txt >out.txt";
    const int raw = std::system(cmd.c_str());
    // -1 when the shell did not end normally, which matches none of the expected values.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  ASSERT_EQ(session(""), 0);  // makes dummy.fil
  // Counted on a run that opens an existing file, as the run with the injected error does; the
  // first run also creates it and may sync a different number of times.
  ASSERT_EQ(session(""), 0);  // opens and closes it: the syncs counted
  std::string last;
  int count = 0;
  // Finds which of the two calls comes last in the trace and how often it was made, since strace
  // counts the calls of the named kind. With fdatasync, fsync, fdatasync the result is fdatasync
  // and 2, and the third sync fails. A search for "fsync(" does not match inside "fdatasync(".
  for (const char* name : {"fdatasync(", "fsync("}) {
    const std::string trace = dir.Read("trace.txt");
    const size_t at = trace.rfind(name);
    // The second name replaces the first only if its last call comes later in the trace.
    if (at == std::string::npos || (!last.empty() && at < trace.rfind(last + "("))) continue;
    // Without the parenthesis, as strace's inject option wants the name.
    last = std::string(name, std::strlen(name) - 1);
    count = 0;
    for (size_t p = trace.find(name); p != std::string::npos; p = trace.find(name, p + 1)) ++count;
  }
  ASSERT_FALSE(last.empty()) << dir.Read("trace.txt");
  EXPECT_EQ(session("-e inject=" + last + ":error=EIO:when=" + std::to_string(count)), 1);
  // strace marks the call it failed, so this shows that the error was really injected.
  EXPECT_NE(dir.Read("trace.txt").find("INJECTED"), std::string::npos);
  const std::string out = dir.Read("out.txt");
  const std::string said = "\r\nSe producio un error: 8\r\nAcceso de operacion no permitida.\r\n";
  // Compares the end of the output. The min keeps the offset from wrapping around when the output
  // is shorter than the message.
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), said.size())), said);
}

TEST(ProgramTest, SignalsThatEndTheProgramCloseTheFileAsKeyZeroDoes) {
  // With input and output on pipes as well: the change in progress
  // finishes, nothing half typed is stored, the file is closed as key 0
  // closes it (the journal the deletion left goes with it) and the program
  // ends by the signal.
  const std::string menu_end = "o M K   \r\n";
  const struct {
    const char* what;
    const char* keys;    // sent at the menu
    std::string shown;   // then awaited in the output
    // The interrupted fill is expected whole, so its reference run presses 8 as well; the
    // half-typed record leaves no trace.
    const char* stored;  // the keys whose change the file keeps
  } places[] = {
      {"at the menu", "", "", ""},
      {"in a record", "1Bea Ru", kRecordPrompt, ""},
      {"while 800 records are added", "8", kFilling, "8"},
  };
  const struct {
    const char* what;
    int signal;
    bool output_gone;  // nobody reads the output, then a key: SIGPIPE comes by itself
  } ways[] = {
      {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
      {"SIGINT", SIGINT, false},   {"SIGQUIT", SIGQUIT, false},
      {"SIGPIPE", SIGPIPE, false}, {"the output's reader gone", SIGPIPE, true},
  };
  for (const auto& place : places) {
    // The reference goes through the same two runs as the tested directory, but ends with key 0.
    // The second run deletes Bea and then presses the keys whose change has to survive.
    ScratchDir reference;
    RunPrueba(reference, kAnaBea + "0", "C");
    RunPrueba(reference, std::string("2Bea\nx") + place.stored + "0", "C");
    for (const auto& way : ways) {
      if (way.output_gone && *place.keys != '\0') continue;  // only a key makes it write
      SCOPED_TRACE(std::string(way.what) + " " + place.what);
      ScratchDir dir;
      RunPrueba(dir, kAnaBea + "0", "C");
      prueba_test::Running program(dir, "C");
      program.Send("2Bea\n");
      // The x goes out only once the row is shown, so it answers the confirmation.
      program.ReadUntil(Row("Bea", "Ruiz", 7, -2));
      program.Send("x");
      program.ReadUntil(menu_end);
      // The deletion must have left this file; otherwise its absence after the signal would prove
      // nothing.
      ASSERT_TRUE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
      program.Send(place.keys);
      // Waiting for the prompt or the fill message makes sure that the signal arrives while the
      // command is running, not at the menu before it.
      if (!place.shown.empty()) program.ReadUntil(place.shown);
      if (way.output_gone) {
        program.CloseOutput();
        // The key makes the program draw the menu again, and that write to a pipe without a reader
        // raises SIGPIPE.
        program.Send("x");
      } else {
        kill(program.pid(), way.signal);
      }
      // Wait reports an end by a signal as 128 plus its number, as shells do.
      EXPECT_EQ(program.Wait(), 128 + way.signal);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-journal"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
      // Comparing with == inside EXPECT_TRUE keeps the whole binary file out of a failure message.
      EXPECT_TRUE(dir.Read("dummy.fil") == reference.Read("dummy.fil"))
          << "the file is not the one key 0 leaves";
    }
  }
}

TEST(ProgramTest, OutputNobodyReadsDoesNotHoldUpAnEndSignal) {
  // A listing of 1,600 records is more than a pipe holds: the program waits
  // for room when SIGTERM comes, and must still close its file and end.
  ScratchDir reference;
  // Key 8 twice, then 0: the file the interrupted run has to leave as well.
  RunPrueba(reference, "880", "C");
  ScratchDir dir;
  prueba_test::Running program(dir, "C");
  program.Send("884");
  // Nothing reads the output here. 1,600 rows of 71 bytes are 113,600 bytes, more than the 65,536
  // a Linux pipe holds by default, so the listing has to block. The loop polls every 10 ms and
  // gives up after about 20 seconds.
  for (int waited = 0; program.Waiting() < 60000 && waited < 20000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Without a full pipe the signal would not meet a blocked write and the test would say nothing.
  ASSERT_GE(program.Waiting(), 60000u) << "the output never filled its pipe";
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
  EXPECT_TRUE(dir.Read("dummy.fil") == reference.Read("dummy.fil"));
}

TEST(ProgramTest, EndOfInputStoresNoRecordItCutShort) {
  // Both lists end in the unchanged Menu(1, 1, 0): the end of input then acts as key 0, so the
  // status is still 0.
  const std::vector<std::string> appended = {"", Menu(0, 0, 0) + kRecordPrompt,
                                             Menu(1, 1, 0) + kRecordPrompt, Menu(1, 1, 0)};
  const std::vector<std::string> modified = {"", Menu(0, 0, 0) + kRecordPrompt,
                                             Menu(1, 1, 0) + kModifyPrompt + kRecordPrompt,
                                             Menu(1, 1, 0)};
  const std::string ana = File(1, {{' ', 0, kAna}});
  std::vector<Session> sessions;
  // The cuts fall before and after each field but the last, and inside a number: "-" alone has no
  // digit. The 16 letters overflow the 14 of a name, so the last two become the surname, and both
  // numbers are still lacking.
  for (const char* cut : {"", " \n\n", "Bea", "Bea Ruiz", "Bea Ruiz\n", "Bea Ruiz 7",
                          "Bea Ruiz 7 \n", "Bea Ruiz 7 -", "ABCDEFGHIJKLMNOP"}) {
    sessions.push_back({"append cut short", kTypeAna + "1" + cut, appended, 0, ana});
    sessions.push_back({"modify cut short", kTypeAna + "3Ana\n" + cut, modified, 0, ana});
  }
  // No newline follows the -2: the end of input may end the last number, and the record counts as
  // whole.
  sessions.push_back(
      {"whole record ending at the end of input is appended",
       kTypeAna + "1Bea Ruiz 7 -2",
       {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt, Menu(2, 2, 1)},
       0,
       kTwoTyped});
  sessions.push_back({"whole record ending at the end of input overwrites",
                      kTypeAna + "3Ana\nEva Gil 5 6", modified, 0,
                      File(1, {{' ', 0, Over(kAna, "Eva", "Gil", 5, 6)}})});
  // The z is input that does not fit, not input that is lacking, so the record is stored with 12
  // and 3 from the buffer. "X" and "Y" leave the tails of "Ana" and "Lopez" behind their NULs.
  sessions.push_back(
      {"a word where a number goes, then the end: stored, numbers kept",
       kTypeAna + "1X Y z",
       {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kRecordPrompt, Menu(2, 2, 1)},
       0,
       File(2, {{' ', 0, kAna}, {' ', 1, Over(kAna, "X", "Y", 12, 3)}})});
  // The missing Grupo does not stop the command at once: the position prompt still appears, and
  // the insertion is refused there because no position can be read.
  sessions.push_back(
      {"insert cut short is refused as before", kAnaBea + "6Cid Paz 1",
       kBeforeInsert + std::vector<std::string>{Menu(2, 2, 1) + kRecordPrompt + kWherePrompt +
                                                    kBadPosition + kMetastable,
                                                Menu(2, 2, 1)},
       0, kTwoTyped});
  for (const Session& s : sessions) {
    // Many of these sessions share one `what`, so the input is needed to tell them apart.
    SCOPED_TRACE(s.input);
    Check(s, "C", false);
  }
}

// "Mu\xA4oz Pe\xA4a" in code page 850, as stored.
const std::string kMunoz = "Mu\xA4oz";
// The a is written as \x61 because a plain a behind \xA4 would be read as another hex digit.
const std::string kPena = "Pe\xA4\x61";

// Typing Mu\xA4oz and listing: the same screens and file in either locale,
// when each is typed in its own locale's encoding.
Session MunozListed(const char* what, const std::string& typed) {
  // Only `typed` varies. The screens are given in code page 850 and converted by Check when the
  // session runs in UTF-8; the file is the same in both cases.
  return {what,
          "1" + typed + " 1 2\n4 0",
          {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0) + kHeading + Row(kMunoz, kPena, 1, 2),
           Menu(1, 1, 0)},
          0,
          File(1, {{' ', 0, Rec(kMunoz, kPena, 1, 2)}})};
}

TEST(ProgramTest, Utf8LocaleConvertsBothWays) {
  std::string enye15;
  // 15 characters in 30 bytes. The name takes 14, stored as 14 bytes of \xA5 and a NUL, and the
  // fifteenth becomes the surname.
  for (int i = 0; i < 15; ++i) enye15 += "\xC3\x91";  // U+00D1, CP850 0xA5
  // In the refused insertion the last 0 only ends the wait; the end of input then leaves the menu.
  const Session sessions[] = {
      {"first menu", "0", {"", Menu(0, 0, 0)}, 0, kEmpty},
      MunozListed("typed UTF-8 is stored as code page 850", "Mu\xC3\xB1oz Pe\xC3\xB1\x61"),
      {"the 14 characters of a name are counted as characters",
       "1" + enye15 + " 1 2\n0",
       {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0)},
       0,
       File(1, {{' ', 0, Rec(std::string(14, '\xA5'), "\xA5", 1, 2)}})},
      {"refused insertion",
       "6Cid Paz 1 1\n5 0\n0",
       {"", Menu(0, 0, 0) + kRecordPrompt + kWherePrompt + kBadPosition + kMetastable,
        Menu(0, 0, 0)},
       0,
       kEmpty},
  };
  for (const Session& s : sessions) Check(s, "C.UTF-8", true);
}

// Check builds its expected UTF-8 with cp850::ToUtf8. Here the bytes are written out by hand, so a
// wrong entry for one of these characters in that conversion would show.
TEST(ProgramTest, Utf8LocaleWritesUtf8Literally) {
  ScratchDir dir;
  const Outcome run = RunPrueba(dir, "6Cid Paz 1 1\n5 0\n0", "C.UTF-8");
  EXPECT_NE(run.output.find("  M E N \xC3\x9A   P R I N C I P A L  \r\n"), std::string::npos);
  EXPECT_NE(run.output.find(" 5 Cortar Fichero \xE2\x94\x82 _-\xC2\xA8 Q.N \xC2\xA8-_\r\n"),
            std::string::npos);
  // The text runs across the end of the error report into the message after it, so their order is
  // checked too.
  EXPECT_NE(run.output.find("posici\xC3\xB3n.\r\n\r\nRegistros aun abiertos, condici\xC3\xB3n"),
            std::string::npos);
}

// In the C locale each byte is a character of its own: the UTF-8 spelling of the name is stored as
// six bytes, unconverted.
TEST(ProgramTest, PlainLocalePassesBytesUnchanged) {
  const Session sessions[] = {
      MunozListed("code page 850 typed is stored and shown as it is", kMunoz + " " + kPena),
      {"UTF-8 typed stays UTF-8 bytes",
       "1Mu\xC3\xB1oz X 1 2\n0",
       {"", Menu(0, 0, 0) + kRecordPrompt, Menu(1, 1, 0)},
       0,
       File(1, {{' ', 0, Rec("Mu\xC3\xB1oz", "X", 1, 2)}})},
  };
  for (const Session& s : sessions) Check(s, "C", false);
}

}  // namespace
