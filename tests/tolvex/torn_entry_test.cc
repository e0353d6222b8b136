// Entries torn by a death, where slot numbers pass 2^24 and neighbouring
// entries differ in their high byte, on files of 2^24 slots and more held in
// sparse memory (no file of a hundred megabytes is ever written).
//
// A shift that names its run instead of saving it is found where it stopped
// by the entry named twice; an entry torn by a death is neither of its
// neighbours. Synthesized: every place a shift can stop, with the entry there
// torn at every byte in either order; a tear a death can leave (four bytes
// and one, as builds that copied an entry in two stores could leave, or any
// mix across a page boundary, as a system call can) is undone exactly, any
// other is undone exactly or leaves the file untouched. Killed: a child
// process killed right after the first store into a chosen page of the
// index, during a deletion, an insertion and the recovery of one cut short;
// every entry must be whole, and the next open must give back the file as it
// was before (or, once its header landed, after).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/sparse_fs.h"
#include "format/format.h"
#include "journal/journal.h"
#include "ops/file_lifetime.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace {

using tolvex_test::SparseFileSystem;
using Bytes = std::vector<uint8_t>;
using tolvex::kEntrySize;
using tolvex::kHeaderSize;

constexpr int64_t kHighSlots = int64_t{1} << 24;
constexpr const char* kFolder = "t";
constexpr const char* kName = "big.fil";
constexpr const char* kPath = "t/big.fil";
constexpr int64_t kPage = 4096;

// A data file of 2^24 + `tail` slots, all live, whose last `tail` entries
// name slots alternately above 2^24 and below (the rest of the index is
// never looked at). The bytes that can change are the header and the tail.
class BigFile {
 public:
  BigFile(int32_t size, int64_t tail, bool shared)
      : size_(size),
        tail_(tail),
        slots_(kHighSlots + tail),
        length_(tolvex::FileLength(slots_, size)),
        fs_(length_ + length_ / 4 + (int64_t{4} << 20), shared) {}

  // Made with the engine's own header, then grown and given its tail.
  void Make() {
    ASSERT_TRUE(fs_.ok());
    {
      Tolvex db(&fs_);
      ASSERT_EQ(db.AbrirReg(kPath, size_), 0) << db.cError;
      db.CerrarReg();
    }
    ASSERT_TRUE(fs_.SetLength(kPath, length_));
    uint8_t* d = fs_.Data(kPath);
    tolvex::PutInt32(d + tolvex::kOffNRegistros, static_cast<int32_t>(slots_));
    tolvex::PutInt32(d + tolvex::kOffNRegTotal, static_cast<int32_t>(slots_));
    for (int64_t j = 0; j < tail_; ++j) {
      const int64_t k = first() + j;
      const int64_t slot = j % 2 == 1 ? j : kHighSlots + j;
      tolvex::EncodeEntry({static_cast<int8_t>(j * 7 + 1), static_cast<int32_t>(slot)},
                          d + tolvex::EntryOffset(k, size_));
      d[tolvex::DataOffset(k, size_)] = static_cast<uint8_t>(j);
    }
    saved_ = State();
  }

  // The header, the tail and the length as they are now.
  Bytes State() {
    const uint8_t* d = fs_.Data(kPath);
    const int64_t from = tolvex::EntryOffset(first(), size_);
    const int64_t to = std::min(fs_.Length(kPath), length_ + tolvex::SlotSize(size_));
    Bytes b(static_cast<size_t>(kHeaderSize + to - from));
    std::memcpy(b.data(), d, kHeaderSize);
    std::memcpy(b.data() + kHeaderSize, d + from, static_cast<size_t>(to - from));
    return b;
  }
  const Bytes& made() const { return saved_; }
  // Back to the file as made, with no journal.
  void Reset() {
    ASSERT_TRUE(fs_.SetLength(kPath, length_));
    uint8_t* d = fs_.Data(kPath);
    std::memcpy(d, saved_.data(), kHeaderSize);
    std::memcpy(d + tolvex::EntryOffset(first(), size_), saved_.data() + kHeaderSize,
                saved_.size() - kHeaderSize);
    if (fs_.Exists(Journal())) {
      ASSERT_TRUE(fs_.SetLength(Journal(), 0));
    }
  }

  uint8_t* Entry(int64_t k) { return fs_.Data(kPath) + tolvex::EntryOffset(k, size_); }
  int64_t first() const { return slots_ - tail_; }
  int64_t slots() const { return slots_; }
  int32_t size() const { return size_; }
  SparseFileSystem& fs() { return fs_; }
  static std::string Journal() { return tolvex::JournalName(kPath); }

  // Every entry value of the tail as made, and `more`: an entry torn by a
  // death is none of them.
  std::set<Bytes> Values(const std::vector<Bytes>& more = {}) const {
    std::set<Bytes> out(more.begin(), more.end());
    const size_t stride = static_cast<size_t>(tolvex::SlotSize(size_));
    for (int64_t j = 0; j < tail_; ++j) {
      const uint8_t* e = saved_.data() + kHeaderSize + j * stride;
      out.insert(Bytes(e, e + kEntrySize));
    }
    return out;
  }
  // The tail entry that is none of `values`, -1 for none.
  int64_t TornEntry(const std::set<Bytes>& values) {
    for (int64_t k = first(); k < slots_; ++k) {
      if (values.count(Bytes(Entry(k), Entry(k) + kEntrySize)) == 0) return k;
    }
    return -1;
  }

 private:
  int32_t size_;
  int64_t tail_, slots_, length_;
  SparseFileSystem fs_;
  Bytes saved_;
};

struct Shape {
  int32_t size;
  int delta;  // the shift's direction: 1 as an insertion, -1 as a deletion
};

std::string Describe(const Shape& s) {
  return std::to_string(s.size) + "-byte records, shift " + (s.delta > 0 ? "up" : "down");
}

// The record of a shift of entries first .. last by `delta`, sealed with the
// header the operation would write last, as the engine seals it; *edge is
// the entry it names for the far end.
void SealShift(BigFile& f, int64_t first, int64_t last, int delta, Bytes* journal, Bytes* edge) {
  std::unique_ptr<tolvex::Folder> folder;
  ASSERT_EQ(f.fs().OpenFolder(kFolder, &folder), tolvex::OpenStatus::kOk);
  std::unique_ptr<tolvex::File> file;
  ASSERT_EQ(folder->OpenLocked(kName, &file), tolvex::OpenStatus::kOk);
  tolvex::SlotFile data(std::move(file));
  data.SetRecordSize(f.size());
  Header h{};
  ASSERT_TRUE(data.ReadHeader(&h));
  int64_t length = 0;
  ASSERT_TRUE(data.Length(&length));
  const int64_t edge_at = delta > 0 ? first : last;  // any entry will do
  edge->assign(f.Entry(edge_at), f.Entry(edge_at) + kEntrySize);
  tolvex::Journal j(folder.get(), tolvex::JournalName(kName));
  Header mark = h;
  mark.NRegistros -= 1;
  ASSERT_TRUE(j.Begin(h, length));
  ASSERT_TRUE(j.SaveShift(data, first, last, delta, edge->data()));
  ASSERT_TRUE(j.SaveBytes(data, 0, kHeaderSize));
  ASSERT_TRUE(j.Seal(&mark, -1));
  const uint8_t* b = f.fs().Data(BigFile::Journal());
  journal->assign(b, b + f.fs().Length(BigFile::Journal()));
}

// Recovers the file as an open would; the journal is kept when it fails.
bool Recover(BigFile& f) {
  std::unique_ptr<tolvex::Folder> folder;
  std::unique_ptr<tolvex::File> file;
  if (f.fs().OpenFolder(kFolder, &folder) != tolvex::OpenStatus::kOk ||
      folder->OpenLocked(kName, &file) != tolvex::OpenStatus::kOk) {
    return false;
  }
  tolvex::SlotFile data(std::move(file));
  tolvex::Journal j(folder.get(), tolvex::JournalName(kName));
  return tolvex::FileLifetime::Recover(j, data);
}

TEST(TornEntry, EveryTearAtEveryStopOfAShiftIsUndoneOrRefused) {
  constexpr int64_t kTail = 800;  // the run crosses page boundaries at every size
  int64_t undone = 0, left = 0, across = 0;
  for (const Shape s :
       {Shape{1, 1}, Shape{1, -1}, Shape{2, 1}, Shape{2, -1}, Shape{3, -1}, Shape{71, 1}}) {
    SCOPED_TRACE(Describe(s));
    BigFile f(s.size, kTail, false);
    f.Make();
    const int64_t first = f.first() + 5, last = f.slots() - 1;
    const int64_t count = last - first + 1;
    Bytes journal, edge;
    SealShift(f, first, last, s.delta, &journal, &edge);
    // a[p], counted from the end the shift starts at, as it was; the edge
    // (written last, at the far end) is a[count].
    const auto index = [&](int64_t p) { return s.delta > 0 ? last - p : first + p; };
    std::vector<Bytes> a;
    for (int64_t p = 0; p < count; ++p) a.emplace_back(f.Entry(index(p)), f.Entry(index(p)) + 5);
    a.push_back(edge);
    for (int64_t m = 0; m <= count; ++m) {
      const bool crosses = m < count && tolvex::EntryOffset(index(m), s.size) / kPage !=
                                            (tolvex::EntryOffset(index(m), s.size) + 4) / kPage;
      // Every stop near the ends and where the entry lies across a page,
      // every seventh elsewhere.
      if (!crosses && m > 8 && m < count - 8 && m % 7 != 0) continue;
      for (size_t split = 1; split < kEntrySize; ++split) {
        for (const bool new_low : {true, false}) {
          if (m == count && (split > 1 || !new_low)) continue;  // nothing torn: done once
          SCOPED_TRACE("stopped after " + std::to_string(m) + ", torn at byte " +
                       std::to_string(split) + (new_low ? ", new bytes low" : ", old bytes low"));
          f.Reset();
          std::memcpy(f.fs().Data(BigFile::Journal()), journal.data(), journal.size());
          ASSERT_TRUE(f.fs().SetLength(BigFile::Journal(), static_cast<int64_t>(journal.size())));
          for (int64_t p = 0; p < m; ++p) std::memcpy(f.Entry(index(p)), a[p + 1].data(), 5);
          if (m < count) {
            uint8_t* e = f.Entry(index(m));
            for (size_t b = 0; b < kEntrySize; ++b) {
              e[b] = ((b < split) == new_low ? a[m + 1] : a[m])[b];
            }
          }
          const Bytes torn = f.State();
          const bool possible = m == count || split == 4 || crosses;
          across += crosses;
          // Undone exactly, or (a file this shift cannot have left) refused
          // or discarded as another file's record, the file untouched.
          const bool recovered = Recover(f);
          const Bytes now = f.State();
          if (now == f.made()) {
            EXPECT_TRUE(recovered);
            EXPECT_EQ(tolvex::journal_record::GetU64(f.fs().Data(BigFile::Journal())), 0u)
                << "the record is voided";
            ++undone;
          } else {
            EXPECT_FALSE(possible) << "a tear a death can leave is not undone";
            EXPECT_EQ(now, torn) << "the file is neither undone nor untouched";
            ++left;
          }
        }
      }
    }
  }
  EXPECT_GT(across, 0) << "some entry of a run lies across a page boundary";
  RecordProperty("undone", std::to_string(undone));
  RecordProperty("left untouched", std::to_string(left));
}

// The kill: the chosen page is made read-only, so the first store into it
// faults; the handler gives the page back and sets the trap flag, so the
// store runs and the process is killed at the very next instruction. A store
// split in two would leave half an entry behind.
uint8_t* g_armed = nullptr;

void OnFault(int, siginfo_t* info, void* context) {
  auto* at = static_cast<uint8_t*>(info->si_addr);
  if (g_armed == nullptr || at < g_armed || at >= g_armed + kPage) {
    signal(SIGSEGV, SIG_DFL);  // not ours: fault again, and die of it
    return;
  }
  mprotect(g_armed, kPage, PROT_READ | PROT_WRITE);
#if defined(__x86_64__)
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= 0x100;
#else
  (void)context;
#endif
}

void OnStep(int, siginfo_t*, void*) { raise(SIGKILL); }

void KillAtFirstStoreInto(uint8_t* page) {
  struct sigaction sa {};
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnFault;
  sigaction(SIGSEGV, &sa, nullptr);
  sa.sa_sigaction = OnStep;
  sigaction(SIGTRAP, &sa, nullptr);
  g_armed = page;
  mprotect(page, kPage, PROT_READ);
}

// Runs `body` on the file in a child killed at the first store into the
// page of entry `k`; true when it was killed there.
template <typename Body>
bool KilledAt(BigFile& f, int64_t k, Body body) {
  const auto at = reinterpret_cast<uintptr_t>(f.Entry(k)) / kPage * kPage;
  const pid_t pid = fork();
  if (pid == 0) {
    Tolvex db(&f.fs());
    KillAtFirstStoreInto(reinterpret_cast<uint8_t*>(at));
    body(db);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The header and tail after the next open, which must succeed.
Bytes Opened(BigFile& f) {
  Tolvex db(&f.fs());
  EXPECT_EQ(db.AbrirReg(kPath, f.size()), 0) << db.cError;
  db.CerrarReg();
  return f.State();
}

TEST(TornEntry, AProcessKilledRightAfterAStoreLeavesEveryEntryWhole) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the kill steps one instruction with the x86-64 trap flag";
#endif
  constexpr int64_t kTail = 2400;  // several pages of entries at every size
  int kills = 0;
  for (const int32_t size : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(size) + "-byte records");
    BigFile f(size, kTail, true);
    f.Make();
    const int64_t pos = f.first() + 5;
    const Bytes record(static_cast<size_t>(size), 0xAB);
    struct Op {
      const char* name;
      std::function<int(Tolvex&)> run;
    };
    const Op ops[] = {
        {"deletion", [&](Tolvex& db) { return db.DelReg(static_cast<int32_t>(pos)); }},
        {"insertion",
         [&](Tolvex& db) { return db.InsReg(record.data(), static_cast<int32_t>(pos), 0); }},
    };
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      // The file after the operation, whose entries may show too.
      f.Reset();
      {
        Tolvex db(&f.fs());
        ASSERT_EQ(db.AbrirReg(kPath, size), 0);
        ASSERT_EQ(op.run(db), 0) << db.cError;
        db.CerrarReg();
      }
      const Bytes done = f.State();
      std::vector<Bytes> after;
      for (int64_t k = f.first(); k <= f.slots(); ++k) {
        if (tolvex::EntryOffset(k, size) + kEntrySize <= f.fs().Length(kPath)) {
          after.emplace_back(f.Entry(k), f.Entry(k) + kEntrySize);
        }
      }
      const std::set<Bytes> values = f.Values(after);
      for (const int64_t quarter : {1, 2, 3}) {
        const int64_t k = f.first() + kTail * quarter / 4;
        SCOPED_TRACE("killed at the first store into the page of entry " + std::to_string(k));
        f.Reset();
        ASSERT_TRUE(KilledAt(f, k, [&](Tolvex& db) {
          if (db.AbrirReg(kPath, size) == 0) op.run(db);
        }));
        ++kills;
        EXPECT_EQ(f.TornEntry(values), -1) << "an entry is half old, half new";
        const Bytes opened = Opened(f);
        EXPECT_TRUE(opened == f.made() || opened == done) << "opens as neither state";
      }
    }
    // The recovery of a deletion killed half-way, killed in turn at a page
    // of its undo.
    for (const int64_t quarter : {1, 3}) {
      const int64_t k = f.first() + kTail * quarter / 4;
      SCOPED_TRACE("recovery killed at the first store into the page of entry " +
                   std::to_string(k));
      f.Reset();
      ASSERT_TRUE(KilledAt(f, f.first() + kTail / 2, [&](Tolvex& db) {
        if (db.AbrirReg(kPath, size) == 0) db.DelReg(static_cast<int32_t>(pos));
      }));
      ASSERT_TRUE(KilledAt(f, k, [&](Tolvex& db) { db.AbrirReg(kPath, size); }));
      ++kills;
      EXPECT_EQ(f.TornEntry(f.Values()), -1) << "an entry is half old, half new";
      EXPECT_EQ(Opened(f), f.made());
    }
  }
  RecordProperty("kills", std::to_string(kills));
}

}  // namespace
