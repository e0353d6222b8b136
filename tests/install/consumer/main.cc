// A user's program built against an installed engine: creates the data file
// named on its command line, inserts four records, sorts them by the field
// named on its command line with a comparison that counts its calls, reads
// them back and prints them, one name a line, then the file's record count.
// Failures print the code's English text and end with status 1.
#include <tolvex/file.h>
#include <tolvex/tolvex.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Person {
  char name[12];
  char city[12];
};

int Fail(const Tolvex& db) {
  std::printf("error %d: %s\n", int{db.lError}, TolvexErrorText(db.lError));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const size_t field = std::strcmp(argv[2], "city") == 0 ? offsetof(Person, city) : 0;
  const Person people[] = {{"Marta", "Vigo"}, {"Ana", "Soria"}, {"Luis", "Cadiz"}, {"Eva", "Lugo"}};

  Tolvex db(tolvex::FileSystem::Default());
  if (db.AbrirReg(argv[1], sizeof(Person)) != 0) return Fail(db);
  for (const Person& p : people) {
    if (db.InsReg(&p, db.Registros(), 1) != 0) return Fail(db);
  }
  long compares = 0;
  auto by_field = [field, &compares](const void* a, const void* b) {
    ++compares;
    return std::strcmp(static_cast<const char*>(a) + field, static_cast<const char*>(b) + field);
  };
  if (db.SortReg(by_field) != 0) return Fail(db);
  if (compares == 0) return 1;
  for (int32_t k = 0; k < db.Registros(); ++k) {
    Person p;
    if (db.LeeReg(&p, k) != 0) return Fail(db);
    std::printf("%s\n", p.name);
  }
  std::printf("%d records\n", static_cast<int>(db.Registros()));
  db.CerrarReg();
  return db.lError == tolvex::kTolvexOk ? 0 : 1;
}
