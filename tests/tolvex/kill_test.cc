// Kill tests: a child process works on a file of 100,000 records (insertions
// and deletions at the front, appends of 500 records at once, compactions,
// sorts, and transactions of several of those) and is killed with SIGKILL at
// a random instant, hundreds of times
// over; now and then the process that recovers the file is killed too. After
// every kill the file is reopened and must hold exactly the records, in
// order, that it held before or after the operation in flight, with every
// invariant of the format and the record bytes intact. The child reports
// "start i" and "end i" on a pipe; the parent replays the same deterministic
// operations on an in-memory model (every key is unique, so even a sort has
// one right result).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/file_image.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSize = 16;  // an 8-byte key, big-endian, then 8 check bytes
constexpr int32_t kBase = 100000;
constexpr int32_t kFreeAtStart = 2000;
constexpr int kKills = 300;
constexpr uint64_t kInsertedKeys = uint64_t{1} << 40;  // ids of inserted records from here

// A bijection on 64 bits (the murmur finalizer): distinct ids, distinct keys.
uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

using Record = std::array<uint8_t, kSize>;
Record MakeRecord(uint64_t key) {
  Record r;
  const uint64_t check = Mix(key ^ 0x5EEDull);
  for (int i = 0; i < 8; ++i) {
    r[static_cast<size_t>(i)] = static_cast<uint8_t>(key >> (56 - 8 * i));
    r[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(check >> (8 * i));
  }
  return r;
}
int ByKey(const void* a, const void* b) { return std::memcmp(a, b, 8); }

enum Kind : int { kInsert, kDelete, kCompact, kSort, kAppend, kTransaction, kKinds };
const char* const kKindNames[kKinds] = {"insert", "delete", "compact",
                                        "sort",   "append", "transaction"};
constexpr int32_t kAppended = 500;  // records one append adds

// Key j of the records an append adds.
uint64_t AppendedKey(uint64_t key, int32_t j) { return Mix(key ^ (uint64_t{1} << 63) ^ j); }

struct Op {
  Kind kind;
  uint64_t key;  // of the record an insertion adds
};

// Operation i of run `run`, the same in the child and the parent.
Op OpAt(uint64_t run, uint32_t i) {
  std::mt19937_64 rng(Mix(run << 32 | i));
  const unsigned r = static_cast<unsigned>(rng() % 100);
  const Kind kind = r < 36   ? kInsert
                    : r < 41 ? kAppend
                    : r < 74 ? kDelete
                    : r < 83 ? kCompact
                    : r < 95 ? kTransaction
                             : kSort;
  return {kind, Mix(kInsertedKeys + (run << 20) + i)};
}

// What a transaction holds: operations of the other kinds (but the sort,
// whose time would take the kills' share), their keys derived from its own.
std::vector<Op> Inside(const Op& op) {
  return {{kInsert, Mix(op.key ^ 1)},
          {kDelete, 0},
          {kAppend, Mix(op.key ^ 2)},
          {kCompact, 0},
          {kDelete, 0},
          {kInsert, Mix(op.key ^ 3)},
          {kInsert, Mix(op.key ^ 4)}};
}

int RunOp(Tolvex& db, const Op& op) {
  switch (op.kind) {
    case kTransaction: {
      if (db.Begin() != 0) return 1;
      for (const Op& inner : Inside(op)) {
        if (RunOp(db, inner) != 0) return 1;
      }
      return db.Commit();
    }
    case kInsert: {
      const Record r = MakeRecord(op.key);
      return db.InsReg(r.data(), 0, 0);
    }
    case kDelete:
      return db.DelReg(0);
    case kCompact:
      return db.ShortReg();
    case kAppend: {
      int32_t j = 0;
      return db.AppendRegs(kAppended, [&](void* record) {
        const Record r = MakeRecord(AppendedKey(op.key, j++));
        std::memcpy(record, r.data(), r.size());
        return true;
      });
    }
    case kSort:
    case kKinds:
      break;
  }
  // The sort on the file, gathered into memory whole, or partly gathered
  // once the file's steps have cut the ranges down to a small budget.
  constexpr int64_t kBudgets[] = {0, -1, int64_t{4096} * (kSize + 4)};
  db.SetSortMemory(kBudgets[op.key % 3]);
  return db.SortReg(ByKey);
}

// The logical contents: keys in order and the slots the file has.
struct Model {
  std::vector<uint64_t> keys;
  int32_t total = 0;
  bool operator==(const Model&) const = default;
};

void Apply(Model& m, const Op& op) {
  const auto n = static_cast<int32_t>(m.keys.size());
  switch (op.kind) {
    case kTransaction:
      for (const Op& inner : Inside(op)) Apply(m, inner);
      break;
    case kInsert:
      if (m.total == n) ++m.total;
      m.keys.insert(m.keys.begin(), op.key);
      break;
    case kDelete:
      m.keys.erase(m.keys.begin());
      break;
    case kCompact:
      m.total = n;
      break;
    case kAppend:
      m.total = std::max(m.total, n + kAppended);
      for (int32_t j = 0; j < kAppended; ++j) m.keys.push_back(AppendedKey(op.key, j));
      break;
    case kSort:
    case kKinds:
      std::sort(m.keys.begin(), m.keys.end());
      break;
  }
}

// The base, written in one go: live records in shuffled slots, then free
// entries naming the rest.
Model WriteBase(const std::string& path) {
  const int32_t slots = kBase + kFreeAtStart;
  std::vector<int32_t> slot(static_cast<size_t>(slots));
  std::iota(slot.begin(), slot.end(), 0);
  std::shuffle(slot.begin(), slot.end(), std::mt19937_64(7));
  std::vector<BTree> entries;
  for (int32_t k = 0; k < slots; ++k) {
    const int32_t s = slot[static_cast<size_t>(k)];
    entries.push_back(k < kBase ? tolvex_test::Live(s) : tolvex_test::Free(s));
  }
  Bytes b = tolvex_test::FileImage(kSize, kBase, entries);
  Model m;
  m.total = slots;
  for (int32_t k = 0; k < kBase; ++k) {
    m.keys.push_back(Mix(static_cast<uint64_t>(k)));
    tolvex_test::PutData(&b, kSize, slot[static_cast<size_t>(k)], MakeRecord(m.keys.back()).data());
  }
  tolvex_test::WriteBytes(path, b);
  return m;
}

// What the file holds, or nullopt when a record's bytes are not a record
// this test wrote.
std::optional<Model> Contents(const Bytes& b) {
  Model m;
  const int32_t n = tolvex_test::NRegistrosOf(b);
  m.total = tolvex_test::NRegTotalOf(b);
  m.keys.reserve(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* d = b.data() + tolvex::DataOffset(tolvex_test::EntryOf(b, k).pos, kSize);
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | d[i];
    if (std::memcmp(d, MakeRecord(key).data(), kSize) != 0) return std::nullopt;
    m.keys.push_back(key);
  }
  return m;
}

// ---- The child and its reports ----------------------------------------------

enum What : uint32_t { kReady, kStart, kEnd, kFailed };
struct Msg {
  uint32_t what;
  uint32_t index;
};

void Send(int fd, What what, uint32_t index) {
  const Msg m{what, index};
  if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(4);
}

// Opens the file and runs the operations of `run` until it is killed.
[[noreturn]] void Work(const std::string& path, uint64_t run, int fd) {
  Tolvex* db = new Tolvex;  // never destroyed: the process is killed
  if (db->AbrirReg(path.c_str(), kSize) != 0) {
    Send(fd, kFailed, 0);
    _exit(3);
  }
  Send(fd, kReady, 0);
  for (uint32_t i = 0; i < (1u << 20); ++i) {
    Send(fd, kStart, i);
    if (RunOp(*db, OpAt(run, i)) != 0) {
      Send(fd, kFailed, i);
      _exit(3);
    }
    Send(fd, kEnd, i);
  }
  for (;;) pause();
}

// Opens the file (recovering it) and waits to be killed.
[[noreturn]] void Recover(const std::string& path, int fd) {
  Tolvex* db = new Tolvex;
  if (db->AbrirReg(path.c_str(), kSize) != 0) {
    Send(fd, kFailed, 0);
    _exit(3);
  }
  Send(fd, kReady, 0);
  for (;;) pause();
}

// A child at the other end of a pipe, killed when the parent says so.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      body(fds[1]);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next report, false once the child has gone.
  bool Next(Msg* m) {
    size_t got = 0;
    auto* p = reinterpret_cast<uint8_t*>(m);
    while (got < sizeof *m) {
      const ssize_t r = read(fd_, p + got, sizeof *m - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // Kills the child; true when SIGKILL is what ended it.
  bool Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// ---- The parent ---------------------------------------------------------------

struct Tally {
  int kills = 0;
  int inside = 0;
  int by_kind[kKinds] = {};
  int found_before = 0;
  int found_after = 0;
  int recoveries_killed = 0;
};

// The mean time of one operation of each kind, as the reports showed it: it
// spreads the kills over the length of the operation they aim at.
class Durations {
 public:
  void Add(Kind k, double s) {
    mean_[k] = count_[k] == 0 ? s : (mean_[k] * 7 + s) / 8;
    ++count_[k];
  }
  double Of(Kind k) const { return count_[k] == 0 ? 1e-3 : mean_[k]; }

 private:
  double mean_[kKinds] = {};
  int count_[kKinds] = {};
};

void SleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Reopens the file as the next program would and holds it against the state
// before and after the operation in flight.
void CheckReopened(const std::string& path, Model& model, const std::optional<Op>& in_flight,
                   Tally& tally) {
  {
    Tolvex db;
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0) << db.cError;
    db.CerrarReg();
  }
  ASSERT_FALSE(std::filesystem::exists(tolvex::JournalName(path)));
  const Bytes b = tolvex_test::ReadBytes(path);
  ASSERT_EQ(tolvex_test::InvariantFault(b), "");
  const std::optional<Model> got = Contents(b);
  ASSERT_TRUE(got.has_value()) << "a record's bytes are damaged";
  if (*got == model) {
    ++tally.found_before;
    return;
  }
  ASSERT_TRUE(in_flight.has_value()) << "the file lost a completed operation";
  Apply(model, *in_flight);
  ASSERT_TRUE(*got == model) << "neither before nor after " << kKindNames[in_flight->kind] << ": "
                             << got->keys.size() << " records, " << got->total
                             << " slots; expected " << model.keys.size() << " and " << model.total;
  ++tally.found_after;
}

// One test a kind of operation, each with its own file and its share of the
// kills, so they run beside each other.
class Kill : public ::testing::TestWithParam<int> {};

TEST_P(Kill, EveryKillLeavesTheStateBeforeOrAfterTheOperationInFlight) {
  const auto want = static_cast<Kind>(GetParam());
  tolvex_test::TempDir dir;
  const std::string path = dir.File("kill.fil");
  Model model = WriteBase(path);
  std::mt19937_64 rng(2024 + static_cast<uint64_t>(want));
  Durations durations;
  Tally tally;

  for (int i = 0; i < kKills / kKinds; ++i) {
    // The operations of a run are those of run number `run` of all kinds.
    const int run = i * kKinds + want;
    SCOPED_TRACE("run " + std::to_string(run));
    // Aim at an operation of this kind, a few operations in.
    uint32_t target = static_cast<uint32_t>(rng() % 4);
    while (OpAt(static_cast<uint64_t>(run), target).kind != want) ++target;
    const double delay = std::uniform_real_distribution<double>(0, 1.2 * durations.Of(want))(rng);

    Child child([&](int fd) { Work(path, static_cast<uint64_t>(run), fd); });
    Msg m{};
    uint32_t done = 0;     // operations 0 .. done - 1 have ended
    int64_t started = -1;  // the operation begun and not ended, if any
    Clock::time_point began;
    auto take = [&](const Msg& msg) {
      if (msg.what == kStart) {
        started = msg.index;
        began = Clock::now();
      } else if (msg.what == kEnd) {
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        durations.Add(OpAt(static_cast<uint64_t>(run), msg.index).kind, took);
        done = msg.index + 1;
        started = -1;
      }
      return msg.what != kFailed;
    };
    bool ok = true;
    while (ok && started != target && child.Next(&m)) ok = take(m);
    ASSERT_TRUE(ok && started == target) << "the child stopped before operation " << target;
    SleepFor(delay);
    ASSERT_TRUE(child.Kill()) << "the child died of something else";
    while (ok && child.Next(&m)) ok = take(m);
    ASSERT_TRUE(ok) << "an operation failed in the child";

    ++tally.kills;
    for (uint32_t i = 0; i < done; ++i) Apply(model, OpAt(static_cast<uint64_t>(run), i));
    std::optional<Op> in_flight;
    if (started >= 0) {
      in_flight = OpAt(static_cast<uint64_t>(run), static_cast<uint32_t>(started));
      ++tally.inside;
      ++tally.by_kind[in_flight->kind];
    }

    // Every third time an operation was cut short, the process that
    // recovers the file is killed too, at some instant of its open.
    if (in_flight && i % 3 == 0) {
      Child recovering([&](int fd) { Recover(path, fd); });
      const double at = std::uniform_real_distribution<double>(0, 2 * durations.Of(kDelete))(rng);
      SleepFor(at);
      ASSERT_TRUE(recovering.Kill());
      if (recovering.Next(&m)) {
        ASSERT_EQ(m.what, kReady) << "the recovering open failed";
      } else {
        ++tally.recoveries_killed;
      }
    }
    CheckReopened(path, model, in_flight, tally);
    if (HasFatalFailure()) return;
  }

  std::printf(
      "kill test: %d kills, %d inside an operation (insert %d, delete %d, compact %d, sort %d, "
      "append %d, transaction %d); "
      "found as before it %d, after it %d; %d recovering opens killed\n",
      tally.kills, tally.inside, tally.by_kind[kInsert], tally.by_kind[kDelete],
      tally.by_kind[kCompact], tally.by_kind[kSort], tally.by_kind[kAppend],
      tally.by_kind[kTransaction], tally.found_before, tally.found_after, tally.recoveries_killed);
  EXPECT_GE(tally.inside * 2, tally.kills) << "too few kills landed inside an operation";
}

INSTANTIATE_TEST_SUITE_P(ByKind, Kill, ::testing::Range(0, static_cast<int>(kKinds)),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kKindNames[info.param]);
                         });

}  // namespace
