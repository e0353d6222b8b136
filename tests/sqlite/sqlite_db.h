// An in-memory SQLite connection with the module registered, for the tests
// that drive it through SQLite's C API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvex_sqlite.h"

namespace tolvex_test {

class Db {
 public:
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(tolvex_sqlite_register(db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  sqlite3* handle() { return db_; }
  // Runs `sql`; SQLite's code, with its message in `error`.
  int Exec(const std::string& sql, std::string* error = nullptr) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (error != nullptr) *error = msg == nullptr ? "" : msg;
    sqlite3_free(msg);
    return rc;
  }
  // Each row's columns joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i > 0) row += '|';
        const unsigned char* text = sqlite3_column_text(st, i);
        row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tolvex_test
