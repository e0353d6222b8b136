// The same program as main.cc through the modern layer: a handle, records
// appended as byte buffers of the record size (std::span in C++20, an array
// in C++17), the comparison a lambda, the records read by a range-for. It
// prints the names sorted by the field named on its command line, then the
// record count; a failure prints the English text and ends with status 1.
#include <tolvex/database.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace {

struct Person {
  char name[12];
  char city[12];
};

int Fail(const tolvex::Database& db) {
  std::printf("error %d: %s\n", static_cast<int>(db.error()), db.error_text());
  return 1;
}

int Append(tolvex::Database& db, const Person& p) {
#if __cplusplus >= 202002L
  return db.Append(std::as_bytes(std::span(&p, 1)));
#else
  std::array<std::byte, sizeof(Person)> bytes;
  std::memcpy(bytes.data(), &p, sizeof p);
  return db.Append(bytes);
#endif
}

// Opening in a function of its own and handing the handle out by moving it.
tolvex::Database OpenPeople(const char* path, int* status) {
  tolvex::Database db;
  *status = db.Open(path, sizeof(Person));
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const size_t field = std::strcmp(argv[2], "city") == 0 ? offsetof(Person, city) : 0;
  const Person people[] = {{"Marta", "Vigo"}, {"Ana", "Soria"}, {"Luis", "Cadiz"}, {"Eva", "Lugo"}};

  int status = 0;
  std::vector<tolvex::Database> open;
  open.push_back(OpenPeople(argv[1], &status));
  tolvex::Database& db = open.front();
  if (status != 0) return Fail(db);
  for (const Person& p : people) {
    if (Append(db, p) != 0) return Fail(db);
  }
  std::array<std::byte, sizeof(Person) - 1> too_short{};
  if (db.Write(0, too_short) != 1 || db.error() != tolvex::kTolvexSizeMismatch) return 1;
  if (db.Sort([field](const void* a, const void* b) {
        return std::strcmp(static_cast<const char*>(a) + field,
                           static_cast<const char*>(b) + field);
      }) != 0) {
    return Fail(db);
  }
  for (const Person& p : db.records<Person>()) std::printf("%s\n", p.name);
  std::printf("%d records\n", static_cast<int>(db.size()));
  return db.Close() == 0 ? 0 : Fail(db);
}
