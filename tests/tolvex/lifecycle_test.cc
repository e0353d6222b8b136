// The object's lifecycle and the file's header: what a new file holds byte by
// byte, which existing files open and which are refused (and left untouched),
// closing, error texts, reuse of one object, and the lock between processes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "../support/child.h"
#include "../support/file_image.h"
#include "test_util.h"

namespace {

using tolvex_test::InChild;

using tolvex_test::Bytes;
using tolvex_test::ReadBytes;
using tolvex_test::TempDir;
using tolvex_test::WriteBytes;

// YourHeader y{} zeroes the whole struct before the copy, so the bytes after the 13 characters of
// the name are NULs. The byte-for-byte test of a new file depends on that padding.
YourHeader ProgramHeader() {
  YourHeader y{};
  std::strcpy(y.ProgName, "Dummy Prog...");
  y.VerHi = 1;
  y.VerLow = 0;
  return y;
}

// Bytes of a sound file with `n` live records and `free` free slots.
Bytes MakeFile(int32_t size, int32_t n, int32_t free_slots) {
  return tolvex_test::FileImage(size, n, tolvex_test::InOrder(n, free_slots), 0xEE,
                                ProgramHeader());
}

// Counts and position can be read before any open, while a read of a record fails with code 5, the
// code for no file in use.
TEST(NewObject, StartsEmptyWithNoFile) {
  Tolvex db;
  EXPECT_EQ(db.lError, 0);
  EXPECT_STREQ(db.cError, "");
  EXPECT_EQ(db.Registros(), 0);
  EXPECT_EQ(db.NRegTotal(), 0);
  EXPECT_EQ(db.RegActual(), 0);
  char rec[4];
  EXPECT_EQ(db.LeeReg(rec, 0), 1);
  EXPECT_EQ(db.lError, 5);
}

TEST(Create, NewFileIsExactlyTheHeaderByteForByte) {
  TempDir dir;
  std::string path = dir.File("dummy.fil");
  Tolvex db;
  // The program header has to be set before the open, because the open is what writes it into a
  // new file.
  db.MyHeader = ProgramHeader();
  ASSERT_EQ(db.AbrirReg(path.c_str(), 71), 0);
  EXPECT_EQ(db.Registros(), 0);
  db.CerrarReg();

  Bytes b = ReadBytes(path);
  // The header adds up to 245: 13 signature bytes, the 0x1A, 2 version bytes, 15 for the program
  // name, 2 for its version, 200 for Other, and three 4-byte integers. With no records, nothing
  // follows it.
  ASSERT_EQ(b.size(), 245u);
  Bytes expected(245, 0);
  std::memcpy(expected.data(), "Tolvex::QN::", 13);  // with its NUL
  expected[13] = 0x1A;
  expected[14] = 1;
  expected[15] = 0;
  std::memcpy(expected.data() + 16, "Dummy Prog...", 13);  // NULs to byte 30
  expected[31] = 1;
  expected[32] = 0;
  // Other: 200 zero bytes; counts 0; SizeReg 71 little-endian at 241.
  expected[241] = 71;
  // 71 fits in one byte, so bytes 242 to 244 stay zero. Comparing whole buffers also catches stray
  // bytes in the name's padding or in Other.
  EXPECT_EQ(b, expected);
}

TEST(Create, RecordSizeOutsideOneTo65535IsRefusedAndNothingIsCreated) {
  // 0 and 65536 lie just outside the range; -1 and INT32_MIN check that negative sizes are not
  // taken for large unsigned ones.
  for (int32_t size : {0, -1, 65536, INT32_MIN}) {
    TempDir dir;
    std::string path = dir.File("x.fil");
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), size), 1) << size;
    EXPECT_EQ(db.lError, 1);
    EXPECT_STREQ(db.cError, "Imposible inicializar base de datos");
    EXPECT_FALSE(std::filesystem::exists(path)) << size;
  }
  TempDir dir;
  Tolvex db;
  // The upper limit itself is accepted, which pins the range as inclusive.
  EXPECT_EQ(db.AbrirReg(dir.File("big.fil").c_str(), 65535), 0);
}

TEST(Create, UnusableNameFailsWithCodeOne) {
  TempDir dir;
  Tolvex db;
  // The parent directories do not exist, and the open does not create them.
  EXPECT_EQ(db.AbrirReg(dir.File("no/such/dir.fil").c_str(), 10), 1);
  EXPECT_EQ(db.lError, 1);
  // A directory of that name is an existing file that cannot be opened: it
  // is refused, never replaced.
  std::filesystem::create_directory(dir.File("d"));
  EXPECT_EQ(db.AbrirReg(dir.File("d").c_str(), 10), 1);
  EXPECT_EQ(db.lError, 1);
}

TEST(Open, ExistingFileKeepsItsOwnSignatureAndProgramHeader) {
  TempDir dir;
  std::string path = dir.File("f.fil");
  Bytes b = MakeFile(8, 2, 1);
  std::memcpy(b.data(), "Other::Sig!", 12);  // signature, VerLow and MyHeader
  b[15] = 9;                                 // are not checked
  std::memcpy(b.data() + 16, "Someone else", 13);
  WriteBytes(path, b);

  Tolvex db;
  // This header differs from the one stored in the file, so the comparison below would show it if
  // opening or deleting wrote the object's header over the file's.
  db.MyHeader = ProgramHeader();
  ASSERT_EQ(db.AbrirReg(path.c_str(), 8), 0);
  EXPECT_EQ(db.Registros(), 2);
  EXPECT_EQ(db.NRegTotal(), 3);
  ASSERT_EQ(db.DelReg(0), 0);  // rewrites the header
  db.CerrarReg();
  Bytes after = ReadBytes(path);
  // Byte 233 is where the counts begin (33 bytes up to Other, plus its 200). Everything before it
  // must survive the header rewrite, and the live count after it drops from 2 to 1.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 233, b.begin()));
  EXPECT_EQ(tolvex_test::NRegistrosOf(after), 1);
}

// Each case spoils a sound image in one respect, or asks for the wrong size, so a refusal can be
// traced to a single check. All of them must give code 3, not the code 1 of a failed creation.
TEST(Open, RefusedFilesAreLeftUntouched) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t size;
  };
  Bytes other_version = MakeFile(8, 1, 0);
  other_version[14] = 2;
  Bytes negative = MakeFile(8, 1, 0);
  tolvex::PutInt32(negative.data() + tolvex::kOffNRegistros, -1);
  Bytes too_many = MakeFile(8, 2, 0);
  // The image has 2 slots, so a live count of 3 claims one more than the total.
  tolvex::PutInt32(too_many.data() + tolvex::kOffNRegistros, 3);
  Bytes truncated = MakeFile(8, 3, 0);
  // One missing byte is enough: the length must cover the last slot completely.
  truncated.pop_back();
  Bytes size_zero = MakeFile(8, 0, 0);
  // The stored size and the size asked for are both 0 here, so comparing the two would let the
  // file through; the range of the size has to be checked as well. The code is 3 because the file
  // exists, whereas size 0 on a new name gives 1.
  tolvex::PutInt32(size_zero.data() + tolvex::kOffSizeReg, 0);
  Case cases[] = {
      {"another record size", MakeFile(8, 1, 0), 9},
      {"another format version", other_version, 8},
      {"empty file", Bytes{}, 8},
      {"shorter than the header", Bytes(100, 0), 8},
      {"negative count", negative, 8},
      {"more live records than slots", too_many, 8},
      {"shorter than its slots", truncated, 8},
      {"a record size of 0 asked for and stored", size_zero, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("f.fil");
    WriteBytes(path, c.bytes);
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), c.size), 1) << c.what;
    EXPECT_EQ(db.lError, 3) << c.what;
    EXPECT_STREQ(db.cError, "Version de fich. incompatible") << c.what;
    // This also covers the empty file, which must not be taken for a new one and given a header.
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.what;
    char rec[8];
    EXPECT_EQ(db.LeeReg(rec, 0), 1) << c.what;
    EXPECT_EQ(db.lError, 5) << c.what << ": no file in use after a refusal";
  }
}

TEST(Open, RefusalBySizeStillShowsTheFilesCounts) {
  TempDir dir;
  std::string path = dir.File("f.fil");
  WriteBytes(path, MakeFile(8, 2, 3));
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), 71), 1);
  // The counts come from the refused file: 2 live records, and 2 + 3 = 5 slots in total.
  EXPECT_EQ(db.Registros(), 2);
  EXPECT_EQ(db.NRegTotal(), 5);
}

TEST(Open, FileLongerThanItsSlotsIsAccepted) {
  TempDir dir;
  std::string path = dir.File("f.fil");
  Bytes b = MakeFile(8, 1, 0);
  // 13 bytes are exactly one slot of this file, 8 of record and 5 of index entry, so the length
  // alone suggests a second slot that the counts do not mention.
  b.resize(b.size() + 13, 0);  // left by a compaction whose cut failed
  WriteBytes(path, b);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(path.c_str(), 8), 0);
}

TEST(Close, IsIdempotentAndAccessorsKeepTheLastFile) {
  TempDir dir;
  Tolvex db;
  db.CerrarReg();  // nothing in use: nothing happens
  ASSERT_EQ(db.AbrirReg(dir.File("f.fil").c_str(), 4), 0);
  ASSERT_EQ(db.InsReg("abcd", 0, 0), 0);
  db.CerrarReg();
  db.CerrarReg();
  // The counts outlive the close, so a nonzero Registros() does not mean that a file is open; the
  // insertion below still fails with code 5.
  EXPECT_EQ(db.Registros(), 1);
  EXPECT_EQ(db.NRegTotal(), 1);
  EXPECT_EQ(db.RegActual(), 0);
  EXPECT_EQ(db.InsReg("abcd", 0, 0), 1);
  EXPECT_EQ(db.lError, 5);
}

TEST(Reuse, OpeningAgainClosesTheFirstFileAndNewFilesStartEmpty) {
  TempDir dir;
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(dir.File("a.fil").c_str(), 4), 0);
  ASSERT_EQ(db.InsReg("aaaa", 0, 0), 0);
  ASSERT_EQ(db.InsReg("bbbb", 0, 0), 0);
  // No CerrarReg: the second open closes (and unlocks) the first file.
  ASSERT_EQ(db.AbrirReg(dir.File("b.fil").c_str(), 4), 0);
  // The 2 records of the first file must not carry over into the counts of the new one, neither in
  // memory nor in the header checked below.
  EXPECT_EQ(db.Registros(), 0);
  EXPECT_EQ(db.NRegTotal(), 0);
  db.CerrarReg();
  Bytes b = ReadBytes(dir.File("b.fil"));
  ASSERT_EQ(b.size(), 245u);
  EXPECT_EQ(tolvex_test::NRegistrosOf(b), 0);
  EXPECT_EQ(tolvex_test::NRegTotalOf(b), 0);
  Tolvex other;
  // This open succeeds only if the first file's lock was released, and the count of 2 shows that
  // both insertions reached the file.
  EXPECT_EQ(other.AbrirReg(dir.File("a.fil").c_str(), 4), 0);
  EXPECT_EQ(other.Registros(), 2);
}

TEST(Reuse, RefusedForeignVersionDoesNotLeakIntoTheNextFile) {
  TempDir dir;
  Bytes b = MakeFile(8, 0, 0);
  // Byte 14 is the format version that the open checks. If the refused header stayed in the
  // object, the new file would be written with version 7 and then be refused itself.
  b[14] = 7;
  WriteBytes(dir.File("old.fil"), b);
  Tolvex db;
  EXPECT_EQ(db.AbrirReg(dir.File("old.fil").c_str(), 8), 1);
  ASSERT_EQ(db.AbrirReg(dir.File("new.fil").c_str(), 8), 0);
  db.CerrarReg();
  Bytes made = ReadBytes(dir.File("new.fil"));
  EXPECT_EQ(made[14], 1);
  Tolvex again;
  EXPECT_EQ(again.AbrirReg(dir.File("new.fil").c_str(), 8), 0);
}

// In code page 850, \xA2 is an accented o and \xA4 an n with tilde. The letters after these
// escapes are not hex digits, so each escape ends where it should.
TEST(Errors, TextsAreTheCp850Messages) {
  const char* texts[] = {
      "No hay errores",
      "Imposible inicializar base de datos",
      "No se puede abrir el fichero",
      "Version de fich. incompatible",
      "No se pudo acceder a esa posici\xA2n.",
      "No hay base de datos en uso...",
      "Tama\xA4os de estructuras no coinciden",
      "Memoria insuficiente. Operaci\xA2n cancelada",
      "Acceso de operacion no permitida.",
  };
  Tolvex db;
  // A code set by hand, different from most of those asked for, makes any change by ObtenError
  // visible.
  db.lError = kTolvexIncompatible;
  for (int code = 0; code <= 8; ++code) {
    db.ObtenError(code);
    EXPECT_STREQ(db.cError, texts[code]) << code;
    EXPECT_EQ(db.lError, 3) << "ObtenError never changes the code";
  }
  // Codes outside 0 to 8 fall back to the last text instead of indexing past the table.
  for (int code : {9, -1, 100}) {
    db.ObtenError(code);
    EXPECT_STREQ(db.cError, texts[8]) << code;
  }
}

// Callers must judge a call by its return value: lError and cError describe the last failure, here
// the deletion from an empty file, even after a later insertion succeeds.
TEST(Errors, SuccessLeavesTheLastFailureInPlace) {
  TempDir dir;
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(dir.File("f.fil").c_str(), 4), 0);
  EXPECT_EQ(db.DelReg(0), 1);
  ASSERT_EQ(db.InsReg("abcd", 0, 0), 0);
  EXPECT_EQ(db.lError, 4);
  EXPECT_STREQ(db.cError, "No se pudo acceder a esa posici\xA2n.");
}

TEST(Lock, NoOtherObjectOpensAFileInUse) {
  TempDir dir;
  std::string path = dir.File("f.fil");
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), 4), 0);
  ASSERT_EQ(db.InsReg("abcd", 0, 0), 0);
  // Another descriptor of the file opened and closed in this process leaves
  // the lock where it is.
  ASSERT_EQ(ReadBytes(path).size(), 245u + 9);
  // The distinct exit codes tell which expectation failed inside the child, since only its status
  // reaches the parent.
  int child = InChild([&] {
    Tolvex other;
    if (other.AbrirReg(path.c_str(), 4) != 1) return 10;
    return other.lError == 1 ? 0 : 11;
  });
  EXPECT_EQ(child, 0) << "another process is refused";

  // A second object of the same process is refused alike, and its failed
  // open and its close take neither the lock nor the journal of the first.
  {
    Tolvex second;
    EXPECT_EQ(second.AbrirReg(path.c_str(), 4), 1);
    EXPECT_EQ(second.lError, 1);
    second.CerrarReg();
  }
  // The first object must still be able to write after the second one's failed open and close, and
  // its journal must still be there.
  ASSERT_EQ(db.InsReg("efgh", 0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
  child = InChild([&] {
    Tolvex other;
    return other.AbrirReg(path.c_str(), 4) == 1 ? 0 : 12;
  });
  EXPECT_EQ(child, 0) << "the first object still holds the lock";

  db.CerrarReg();
  child = InChild([&] {
    Tolvex other;
    return other.AbrirReg(path.c_str(), 4) == 0 ? 0 : 13;
  });
  EXPECT_EQ(child, 0) << "closing releases the lock";
  Tolvex second;
  EXPECT_EQ(second.AbrirReg(path.c_str(), 4), 0);
  // Both insertions are found, including the one made after the refused second open.
  EXPECT_EQ(second.Registros(), 2);
}

}  // namespace
