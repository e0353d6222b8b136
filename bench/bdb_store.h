// Berkeley DB 5.3 as a user would run it for numbered fixed records: the
// RECNO access method with DB_RENUMBER, so that a record's number is its
// logical position + 1 and inserting or deleting renumbers the records
// behind it; fixed-length records of 71 bytes, and a cache that holds the
// whole file, as a user who tunes it would give it (the default of 256 KiB
// reads most pages from the file again, and at 10,000,000 records its
// compaction fails with it). Three ways to run it:
// - BdbStore: no environment, no transactions and no sync per call
//   (DB->close flushes). An interrupted call can leave such a file damaged,
//   where the engine's journal puts its file back: the comparison gives
//   Berkeley DB that head start, as its users usually do.
// - Durable (SetDurable before Open), as a user who needs every call on the
//   disk would: a transactional environment in the file's folder
//   (DB_INIT_TXN | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_LOCK, the cache in
//   the environment), each change a transaction of its own committed with
//   DB_TXN_SYNC, so that it returns once its log record is synced.
// - BdbTxnStore: a transactional environment of its own (a folder beside the
//   file, `<file>.env`: its regions and its log) with DB_TXN_NOSYNC, a
//   commit writing its log without syncing it: the promise of the engine's
//   default mode, atomic when the process dies, not synced. Its base file
//   is the plain one's.
// In an environment, Begin and Commit hold the calls between them in one
// transaction of Berkeley DB's (committed synced when durable), and a
// change outside one is a transaction of its own; without an environment
// they do nothing.
//
// Sorting by name has no counterpart inside Berkeley DB (a secondary index
// orders a second database, not the record numbers), so it is what a user
// would write: read every record with a cursor, sort them in memory by the
// console program's comparison and write them back in order, which holds
// the whole file in memory where the engine holds two records. Compaction is
// DB->compact with DB_FREE_SPACE, which also gives the freed pages back to
// the file system, called again while a call still frees pages, so that it
// runs to the same end as the engine's: a file no longer than one written
// afresh with the records left (compare_bench checks the length).
#pragma once

#include <db.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"

namespace bench {

class BdbStore {
 public:
  static constexpr const char* kName = "bdb";
  static constexpr const char* kLabel = "Berkeley DB";
  // Compacted pages are filled about as far as appended ones, within this.
  static constexpr double kCompactSlack = 0.10;

  static void MakeBase(const Records& recs, const std::string& path) {
    BdbStore s;
    s.Open(path, static_cast<int64_t>(recs.size()));
    for (const Record& r : recs) s.Append(r.data());
    s.Close();
  }
  // The deletions run from the highest position down, so each position
  // still names the record it named in `recs`.
  static void MakeHalfBase(const Records& recs, const std::vector<int32_t>& deleted,
                           const std::string& path) {
    MakeBase(recs, path);
    BdbStore s;
    s.Open(path, static_cast<int64_t>(recs.size()));
    for (int32_t p : deleted) s.Delete(p);
    s.Close();
  }

  BdbStore() = default;
  BdbStore(const BdbStore&) = delete;
  BdbStore& operator=(const BdbStore&) = delete;
  ~BdbStore() {
    if (txn_ != nullptr) txn_->abort(txn_);
    if (db_ != nullptr) db_->close(db_, 0);
    if (env_ != nullptr) env_->close(env_, 0);
  }

  void SetDurable(bool on) { durable_ = on; }

  // A cache for `records` records at most, or for the file as it is.
  void Open(const std::string& path, int64_t records) {
    const int64_t file = FileBytes(path);
    // A leaf page of RECNO holds its records with some slack; twice the bytes
    // of the records covers the pages, and the internal ones, with room.
    const int64_t cache = std::max<int64_t>({file, 2 * records * kSize, 0}) + (int64_t{16} << 20);
    const auto gbytes = static_cast<u_int32_t>(cache >> 30);
    const auto bytes = static_cast<u_int32_t>(cache & ((int64_t{1} << 30) - 1));
    std::string name = path;
    if (durable_ || own_environment_) {
      const std::filesystem::path p(path);
      std::string home = p.parent_path().string();
      Check(db_env_create(&env_, 0), "env_create");
      Check(env_->set_cachesize(env_, gbytes, bytes, 1), "set_cachesize");
      if (own_environment_) {
        home = path + ".env";
        std::filesystem::create_directories(home);
        // One transaction holds a lock on every page it changed until it
        // commits: room for 100,000 insertions all over a file of 10^6.
        Check(env_->set_lk_max_locks(env_, kLocks), "set_lk_max_locks");
        Check(env_->set_lk_max_objects(env_, kLocks), "set_lk_max_objects");
        if (!durable_) Check(env_->set_flags(env_, DB_TXN_NOSYNC, 1), "set_flags");
      } else {
        name = p.filename().string();
      }
      Check(env_->open(env_, home.c_str(),
                       DB_CREATE | DB_INIT_TXN | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_LOCK, 0),
            "env open");
    }
    Check(db_create(&db_, env_, 0), "create");
    if (env_ == nullptr) Check(db_->set_cachesize(db_, gbytes, bytes, 1), "set_cachesize");
    Check(db_->set_flags(db_, DB_RENUMBER), "set_flags");
    Check(db_->set_re_len(db_, kSize), "set_re_len");
    Check(db_->open(db_, nullptr, name.c_str(), nullptr, DB_RECNO,
                    DB_CREATE | (env_ != nullptr ? DB_AUTO_COMMIT : 0), 0644),
          "open");
  }
  void Close() {
    DB* db = db_;
    DB_ENV* env = env_;
    db_ = nullptr;
    env_ = nullptr;
    if (db != nullptr) {
      const int rc = db->close(db, 0);
      if (env != nullptr) env->close(env, 0);
      Check(rc, "close");
    }
  }
  void Reserve(int64_t) {}
  static int64_t Length(const std::string& path) { return FileBytes(path); }

  void Append(const uint8_t* rec) {
    db_recno_t recno = 0;
    DBT key = UserKey(&recno);
    DBT data = Data(rec);
    Change("append", [&](DB_TXN* txn) { return db_->put(db_, txn, &key, &data, DB_APPEND); });
  }
  void Read(int32_t pos, uint8_t* out) {
    db_recno_t recno = Recno(pos);
    DBT key = Key(&recno);
    DBT data = UserData(out);
    Check(db_->get(db_, txn_, &key, &data, 0), "read");
  }
  void Write(int32_t pos, const uint8_t* rec) {
    db_recno_t recno = Recno(pos);
    DBT key = Key(&recno);
    DBT data = Data(rec);
    Change("overwrite", [&](DB_TXN* txn) { return db_->put(db_, txn, &key, &data, 0); });
  }
  void InsertFront(const uint8_t* rec) { Insert(0, rec); }
  // A put at an existing number replaces that record, so an insertion goes
  // through a cursor on the record at `pos` and DB_BEFORE; past the last
  // record it is an append.
  void Insert(int32_t pos, const uint8_t* rec) {
    bool past_end = false;
    WithCursor("insert", [pos, rec, &past_end](DBC* c) {
      db_recno_t recno = Recno(pos);
      DBT key = Key(&recno);
      Record buffer;
      DBT found = UserData(buffer.data());
      DBT data = Data(rec);
      const int rc = c->get(c, &key, &found, DB_SET);
      past_end = rc == DB_NOTFOUND;
      return past_end ? 0 : rc != 0 ? rc : c->put(c, &key, &data, DB_BEFORE);
    });
    if (past_end) Append(rec);
  }
  void DeleteFront() { Delete(0); }
  void Delete(int32_t pos) {
    db_recno_t recno = Recno(pos);
    DBT key = Key(&recno);
    Change("delete", [&](DB_TXN* txn) { return db_->del(db_, txn, &key, 0); });
  }
  void Compact() {
    for (int pass = 0; pass < 10; ++pass) {
      DB_COMPACT c{};
      Check(db_->compact(db_, nullptr, nullptr, nullptr, &c, DB_FREE_SPACE, nullptr), "compact");
      if (c.compact_pages_free == 0 && c.compact_pages_truncated == 0) return;
    }
  }
  void SortByName() {
    Records all;
    all.reserve(static_cast<size_t>(Count()));
    WithCursor("sort: read", [&all](DBC* c) {
      db_recno_t recno = 0;
      DBT key = UserKey(&recno);
      Record r;
      DBT data = UserData(r.data());
      int rc;
      while ((rc = c->get(c, &key, &data, DB_NEXT)) == 0) all.push_back(r);
      return rc == DB_NOTFOUND ? 0 : rc;
    });
    std::sort(all.begin(), all.end(),
              [](const Record& a, const Record& b) { return NameCompare(a.data(), b.data()) < 0; });
    for (size_t i = 0; i < all.size(); ++i) Write(static_cast<int32_t>(i), all[i].data());
  }
  void Begin() {
    if (env_ != nullptr) Check(env_->txn_begin(env_, nullptr, &txn_, SyncFlag()), "txn_begin");
  }
  void Commit() {
    if (DB_TXN* txn = std::exchange(txn_, nullptr)) Check(txn->commit(txn, SyncFlag()), "commit");
  }
  int64_t Count() {
    DB_BTREE_STAT* st = nullptr;
    Check(db_->stat(db_, txn_, &st, DB_FAST_STAT), "stat");
    const int64_t n = st->bt_nkeys;
    free(st);
    return n;
  }

 protected:
  // Before Open: the environment of BdbTxnStore.
  void SetOwnEnvironment() { own_environment_ = true; }

 private:
  // Runs `body` (a change, given its transaction) inside the open
  // transaction; else, in an environment, as a transaction of its own
  // (committed synced when durable); else without one. A failure aborts a
  // transaction of its own and is thrown.
  template <typename Body>
  void Change(const char* what, Body body) {
    if (txn_ != nullptr || env_ == nullptr) return Check(body(txn_), what);
    DB_TXN* txn = nullptr;
    Check(env_->txn_begin(env_, nullptr, &txn, SyncFlag()), "txn_begin");
    const int rc = body(txn);
    if (rc != 0) {
      txn->abort(txn);
      Check(rc, what);
    }
    Check(txn->commit(txn, SyncFlag()), "commit");
  }
  u_int32_t SyncFlag() const { return durable_ ? DB_TXN_SYNC : 0; }
  // Runs `body` on a new cursor (inside the change's transaction), which is
  // closed whatever it returns; the first failure of the two is thrown.
  template <typename Body>
  void WithCursor(const char* what, Body body) {
    Change(what, [&](DB_TXN* txn) {
      DBC* c = nullptr;
      const int opened = db_->cursor(db_, txn, &c, 0);
      if (opened != 0) return opened;
      const int rc = body(c);
      const int closed = c->close(c);
      return rc != 0 ? rc : closed;
    });
  }
  static db_recno_t Recno(int32_t pos) { return static_cast<db_recno_t>(pos) + 1; }
  static DBT Key(db_recno_t* recno) {
    DBT k{};
    k.data = recno;
    k.size = sizeof *recno;
    return k;
  }
  // A key the call fills in (the number DB_APPEND gave, a cursor's number).
  static DBT UserKey(db_recno_t* recno) {
    DBT k = Key(recno);
    k.ulen = sizeof *recno;
    k.flags = DB_DBT_USERMEM;
    return k;
  }
  static DBT Data(const uint8_t* rec) {
    DBT d{};
    d.data = const_cast<uint8_t*>(rec);  // only read by the put
    d.size = kSize;
    return d;
  }
  static DBT UserData(uint8_t* out) {
    DBT d{};
    d.data = out;
    d.ulen = kSize;
    d.flags = DB_DBT_USERMEM;
    return d;
  }
  static void Check(int rc, const char* what) {
    if (rc != 0)
      throw std::runtime_error(std::string("Berkeley DB ") + what + ": " + db_strerror(rc));
  }

  static constexpr u_int32_t kLocks = 200'000;

  DB* db_ = nullptr;
  DB_ENV* env_ = nullptr;
  DB_TXN* txn_ = nullptr;  // between Begin and Commit
  bool durable_ = false;
  bool own_environment_ = false;
};

// Berkeley DB in a transactional environment of its own, without syncs
// (above).
class BdbTxnStore : public BdbStore {
 public:
  static constexpr const char* kName = "bdb_txn";
  static constexpr const char* kLabel = "Berkeley DB, transactions";
  BdbTxnStore() { SetOwnEnvironment(); }
};

}  // namespace bench
