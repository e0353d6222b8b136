// tolvex::Database: a thin modern layer over the Tolvex object, beside its
// old calls, for programs written in today's C++ (17 or later).
//
// It adds what the old calls leave to the caller: a handle that can be moved
// (into a container, out of a function) and closes its file when destroyed;
// reads and writes of byte buffers whose size is checked against the file's
// record size (code 6 when it differs, before anything is read or written);
// a range over the records for a `for` loop; and sorting with any callable,
// where a comparison that returns bool is refused at compile time. Every call
// returns the old calls' status (0, or 1 with error() set) and throws
// nothing; the same codes, texts and guarantees hold (tolvex.h, man 3 tolvex).
//
//   tolvex::Database db;
//   if (db.Open("people.fil", sizeof(Person)) != 0) return Report(db.error_text());
//   db.Append(std::as_bytes(std::span(&person, 1)));      // C++20
//   for (const Person& p : db.records<Person>()) Print(p);
//
// A byte buffer is any contiguous range of std::byte: std::span<std::byte>
// (C++20), std::array<std::byte, N>, std::vector<std::byte>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "tolvex.h"

namespace tolvex {

class Database {
 public:
  // A handle with no file in use, on the default file system or on `fs`
  // (which must outlive it). Should the object itself find no memory, every
  // call fails with code 7.
  Database() noexcept : Database(FileSystem::Default()) {}
  explicit Database(FileSystem* fs) noexcept : db_(new (std::nothrow) Tolvex(fs)) {}
  // Moving hands the open file over; the handle moved from has no file in
  // use (code 5). Moving onto a handle closes the file it had.
  Database(Database&& other) noexcept = default;
  Database& operator=(Database&& other) noexcept = default;
  ~Database() = default;

  // AbrirReg: opens (or, with kCreate, creates) `path` for records of
  // `record_size` bytes.
  int Open(const char* path, int32_t record_size, OpenMode mode = OpenMode::kCreate) {
    return db_ ? db_->AbrirReg(path, record_size, mode) : Missing();
  }
  // Closes the file in use: 0, or 1 with code 8 when its sync failed.
  int Close() { return db_ ? db_->Close() : 0; }

  bool is_open() const noexcept { return db_ && db_->InUse(); }
  int32_t size() const noexcept { return db_ ? db_->Registros() : 0; }
  int32_t record_size() const noexcept { return db_ ? db_->RecordSize() : 0; }

  // Reads the record at `pos` into `out`, which must hold exactly
  // record_size() bytes (else code 6).
  template <class Bytes>
  int Read(int32_t pos, Bytes&& out) {
    static_assert(IsByteRange<Bytes>() && !IsConst<Bytes>(),
                  "Read wants a writable std::byte range");
    return Checked(std::size(out), "Read", [&] { return db_->LeeReg(std::data(out), pos); });
  }
  // Overwrites the record at `pos` with `in` (record_size() bytes).
  template <class Bytes>
  int Write(int32_t pos, const Bytes& in) {
    static_assert(IsByteRange<Bytes>(), "Write wants a std::byte range");
    return Checked(std::size(in), "Write", [&] { return db_->EscribeReg(std::data(in), pos); });
  }
  // Inserts `in` at `pos`, pushing the record there and the ones after it on.
  template <class Bytes>
  int Insert(int32_t pos, const Bytes& in) {
    static_assert(IsByteRange<Bytes>(), "Insert wants a std::byte range");
    return Checked(std::size(in), "Insert", [&] { return db_->InsReg(std::data(in), pos, 0); });
  }
  // Appends `in` after the last record.
  template <class Bytes>
  int Append(const Bytes& in) {
    static_assert(IsByteRange<Bytes>(), "Append wants a std::byte range");
    return Checked(std::size(in), "Append",
                   [&] { return db_->InsReg(std::data(in), db_->Registros(), 1); });
  }
  int Erase(int32_t pos) { return db_ ? db_->DelReg(pos) : Missing(); }
  int Compact() { return db_ ? db_->ShortReg() : Missing(); }
  // Sorts by `cmp(const void*, const void*) -> int` (negative: the first
  // orders first), a function or any callable; bool is refused at compile time.
  template <class Cmp>
  int Sort(Cmp&& cmp) {
    return db_ ? db_->SortReg(std::forward<Cmp>(cmp)) : Missing();
  }

  // The last failure: its code, its English text with the call's name, and
  // the system's errno behind it (0 when none).
  Error error() const noexcept {
    if (!db_) return no_memory_ ? kTolvexNoMemory : kTolvexNotInUse;
    return db_->lError;
  }
  const char* error_text() const noexcept {
    if (!db_) return TolvexErrorText(error());
    return db_->ErrorText();
  }
  int system_error() const noexcept { return db_ ? db_->SystemError() : 0; }

  // The old object, for the calls this layer does not wrap; null only when
  // the handle has none (moved from, or no memory).
  Tolvex* get() noexcept { return db_.get(); }

  // The records in logical order as values of T, a trivially copyable type
  // of exactly record_size() bytes, for a `for` loop:
  //   for (const Person& p : db.records<Person>()) ...
  // The range is empty when T's size is not the record size (code 6) or no
  // file is in use (code 5); a read that fails ends it early, with error()
  // set. The file must not change while the loop runs.
  template <class T>
  class Records {
    static_assert(std::is_trivially_copyable_v<T>, "records<T>() copies T's bytes");

   public:
    class iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = T;
      using difference_type = std::ptrdiff_t;
      using pointer = const T*;
      using reference = const T&;

      iterator() = default;
      const T& operator*() const { return record_; }
      const T* operator->() const { return &record_; }
      iterator& operator++() {
        ++pos_;
        Load();
        return *this;
      }
      void operator++(int) { ++*this; }
      friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }
      friend bool operator!=(const iterator& a, const iterator& b) { return a.pos_ != b.pos_; }

     private:
      friend class Records;
      iterator(Tolvex* db, int32_t pos, int32_t end) : db_(db), pos_(pos), end_(end) { Load(); }
      void Load() {
        if (pos_ < end_ && db_->LeeReg(&record_, pos_) != 0) pos_ = end_;
      }
      Tolvex* db_ = nullptr;
      int32_t pos_ = 0;
      int32_t end_ = 0;
      T record_{};
    };

    iterator begin() const { return iterator(db_, 0, end_); }
    iterator end() const { return iterator(db_, end_, end_); }

   private:
    friend class Database;
    Records(Tolvex* db, int32_t end) : db_(db), end_(end) {}
    Tolvex* db_;
    int32_t end_;
  };

  template <class T>
  Records<T> records() {
    const int status = Checked(sizeof(T), "records", [] { return 0; });
    return Records<T>(db_.get(), status == 0 ? db_->Registros() : 0);
  }

 private:
  template <class Bytes>
  static constexpr bool IsByteRange() {
    using Pointer = decltype(std::data(std::declval<Bytes&>()));
    return std::is_pointer_v<Pointer> &&
           std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Pointer>>, std::byte>;
  }
  template <class Bytes>
  static constexpr bool IsConst() {
    return std::is_const_v<std::remove_pointer_t<decltype(std::data(std::declval<Bytes&>()))>>;
  }
  int Missing() {
    return 1;  // error() tells which: no memory, or moved from
  }
  // Runs `call` once a file is in use (else code 5) and `bytes` is its
  // record size (else code 6).
  template <class Call>
  int Checked(size_t bytes, const char* name, Call&& call) {
    if (!db_) return Missing();
    if (!db_->InUse()) {
      db_->Enter(name);
      return db_->Fail(kTolvexNotInUse);
    }
    if (bytes != static_cast<size_t>(db_->RecordSize())) {
      db_->Enter(name);
      return db_->Fail(kTolvexSizeMismatch);
    }
    return call();
  }

  std::unique_ptr<Tolvex> db_;
  bool no_memory_ = !db_;
};

}  // namespace tolvex
