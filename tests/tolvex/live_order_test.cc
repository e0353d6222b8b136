// The in-memory order against a plain model: the whole index as one vector
// of 5-byte entries and its live count, over a "file" (another vector) the
// order reads its blocks from. Random insertions and deletions, through
// many splits and merges of the blocks, must leave every lookup and the
// runs that write the order back as the model has them; a failed
// allocation or read must change nothing.
//
// The test binary replaces the global operator new and delete
// (failing_new.h).
#include "ops/live_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../support/failing_new.h"
#include "format/format.h"

namespace {

using tolvex::LiveOrder;
using Entry = std::array<uint8_t, tolvex::kEntrySize>;
using Result = LiveOrder::Result;

Entry Make(int8_t code, int32_t slot) {
  Entry e;
  tolvex::EncodeEntry({code, slot}, e.data());
  return e;
}

struct File {
  std::vector<Entry> entries;
  bool fail = false;  // every read fails
  static bool Read(void* self, int64_t first, int64_t count, uint8_t* out) {
    const File& f = *static_cast<File*>(self);
    if (f.fail || first < 0 || first + count > static_cast<int64_t>(f.entries.size())) return false;
    for (int64_t i = 0; i < count; ++i) {
      std::memcpy(out + i * tolvex::kEntrySize, f.entries[static_cast<size_t>(first + i)].data(),
                  tolvex::kEntrySize);
    }
    return true;
  }
};

struct Model {
  std::vector<Entry> index;
  int64_t live = 0;
  void Insert(int64_t pos, const Entry& e, bool from_top) {
    if (from_top) index.erase(index.begin() + live);
    index.insert(index.begin() + pos, e);
    ++live;
  }
  void Delete(int64_t pos) {
    Entry e = index[static_cast<size_t>(pos)];
    index.erase(index.begin() + pos);
    --live;
    e[0] = static_cast<uint8_t>(tolvex::kFreeCode);
    index.insert(index.begin() + live, e);
  }
};

// A file of `live` live entries (every 97th with a damaged code, which
// must move as it is) and `free` free ones.
void MakeFile(File& file, Model& m, int32_t live, int32_t free) {
  file.entries.clear();
  for (int32_t k = 0; k < live; ++k) {
    file.entries.push_back(Make(k % 97 == 5 ? 'X' : tolvex::kLiveCode, k));
  }
  for (int32_t k = 0; k < free; ++k) file.entries.push_back(Make(tolvex::kFreeCode, live + k));
  m.index = file.entries;
  m.live = live;
}

// Everything the order tells, against the model: each entry, where it
// stands in the file when not held, and the runs, which applied to the file
// give the model's index from where they start, the file's own in order.
void ExpectSame(const LiveOrder& order, const Model& m, const File& file) {
  ASSERT_EQ(order.live(), m.live);
  ASSERT_EQ(order.entries(), static_cast<int64_t>(m.index.size()));
  for (int64_t k = 0; k < order.entries(); ++k) {
    Entry got;
    ASSERT_TRUE(order.Get(k, got.data()));
    ASSERT_EQ(got, m.index[static_cast<size_t>(k)]) << "entry " << k;
    int64_t original = -1;
    if (order.Locate(k, &original) == nullptr) {
      ASSERT_EQ(file.entries[static_cast<size_t>(original)], got) << "entry " << k;
    }
  }
  const int64_t first = order.first_changed();
  for (int64_t k = 0; k < first && k < static_cast<int64_t>(file.entries.size()); ++k) {
    ASSERT_EQ(m.index[static_cast<size_t>(k)], file.entries[static_cast<size_t>(k)])
        << "entry " << k << " changed below first_changed";
  }
  std::vector<Entry> written = file.entries;
  written.resize(m.index.size());
  int64_t start = -1, next_to = -1, file_end = -1;
  order.ForEachRun([&](const LiveOrder::Run& r) {
    if (start < 0) start = next_to = r.to;
    EXPECT_EQ(r.to, next_to);
    next_to = r.to + r.count;
    if (r.bytes == nullptr) {
      EXPECT_GE(r.from, file_end) << "the file's runs out of order";
      file_end = r.from + r.count;
    }
    for (int64_t i = 0; i < r.count; ++i) {
      Entry e;
      if (r.bytes != nullptr) {
        std::memcpy(e.data(), r.bytes + i * tolvex::kEntrySize, tolvex::kEntrySize);
      } else {
        e = file.entries[static_cast<size_t>(r.from + i)];
      }
      written[static_cast<size_t>(r.to + i)] = e;
    }
  });
  if (start < 0) start = next_to = order.entries();  // no run: nothing changed
  ASSERT_LE(start, first);
  EXPECT_EQ(next_to, order.entries());
  EXPECT_EQ(written, m.index);
}

// The engine's moves: an insertion reusing the top free slot (or taking a
// new one when none is free), and a deletion onto the free stack.
void RandomChanges(LiveOrder& order, Model& m, const File& file, std::mt19937& rng, int steps,
                   int insert_weight, int32_t* next_slot) {
  for (int i = 0; i < steps; ++i) {
    const int64_t n = m.live;
    if (static_cast<int>(rng() % 100) < insert_weight || n == 0) {
      const auto pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(n + 1));
      const bool from_top = static_cast<int64_t>(m.index.size()) > n;
      Entry e =
          from_top ? m.index[static_cast<size_t>(n)] : Make(tolvex::kLiveCode, (*next_slot)++);
      e[0] = static_cast<uint8_t>(tolvex::kLiveCode);
      ASSERT_EQ(order.Insert(pos, e.data(), from_top), Result::kDone);
      m.Insert(pos, e, from_top);
    } else {
      const auto pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(n));
      ASSERT_EQ(order.Delete(pos), Result::kDone);
      m.Delete(pos);
    }
    if (i % 211 == 0) ExpectSame(order, m, file);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ExpectSame(order, m, file);
}

TEST(LiveOrder, RandomChangesAgreeWithAPlainModel) {
  struct Case {
    const char* what;
    int32_t live, free;
    int steps, insert_weight;
  };
  // Growth through many splits, shrinking to nothing through merges, and a
  // mix around a steady size, from an empty file and from a large one.
  const Case cases[] = {
      {"growing from nothing", 0, 0, 12000, 90},
      {"growing a large file", 50000, 100, 6000, 90},
      {"shrinking to nothing", 9000, 0, 12000, 15},
      {"steady", 20000, 3000, 15000, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(static_cast<uint32_t>(c.live * 7 + c.steps));
    File file;
    Model m;
    MakeFile(file, m, c.live, c.free);
    LiveOrder order;
    ASSERT_TRUE(order.Reset(c.live, c.free, File::Read, &file));
    EXPECT_EQ(order.first_changed(), order.entries());
    ExpectSame(order, m, file);
    int32_t next_slot = c.live + c.free;
    RandomChanges(order, m, file, rng, c.steps, c.insert_weight, &next_slot);
    ASSERT_FALSE(HasFatalFailure());
  }
}

TEST(LiveOrder, AChangeReadsOnlyTheBlockItLandsIn) {
  File file;
  Model m;
  MakeFile(file, m, 100000, 0);
  LiveOrder order;
  ASSERT_TRUE(order.Reset(100000, 0, File::Read, &file));
  const int64_t empty = order.MemoryUsed();
  ASSERT_EQ(order.Insert(0, Make(tolvex::kLiveCode, 100000).data(), false), Result::kDone);
  m.Insert(0, Make(tolvex::kLiveCode, 100000), false);
  ASSERT_EQ(order.Delete(70000), Result::kDone);
  m.Delete(70000);
  // Two blocks read, the rest of the file stands in the order as it lies.
  EXPECT_LE(order.MemoryUsed() - empty, 2 * LiveOrder::kBlock * tolvex::kEntrySize + 64);
  EXPECT_EQ(order.first_changed(), 0);
  ExpectSame(order, m, file);
  // The file's runs between the two changes lie one place up, those after
  // the deletion back where they are.
  int file_runs = 0;
  order.ForEachRun([&](const LiveOrder::Run& r) {
    if (r.bytes != nullptr) return;
    ++file_runs;
    EXPECT_EQ(r.to, r.from < 70000 ? r.from + 1 : r.from) << "the run from " << r.from;
  });
  EXPECT_GT(file_runs, 90);
}

TEST(LiveOrder, TheFrontAndTheEndAreOrdinaryPositions) {
  File file;
  Model m;
  MakeFile(file, m, 3 * LiveOrder::kBlock, 5);
  LiveOrder order;
  ASSERT_TRUE(order.Reset(3 * LiveOrder::kBlock, 5, File::Read, &file));
  int32_t slot = static_cast<int32_t>(m.index.size());
  for (int i = 0; i < 3 * LiveOrder::kBlock; ++i) {
    const bool from_top = static_cast<int64_t>(m.index.size()) > m.live;
    Entry e = from_top ? m.index[static_cast<size_t>(m.live)] : Make(tolvex::kLiveCode, slot++);
    e[0] = static_cast<uint8_t>(tolvex::kLiveCode);
    ASSERT_EQ(order.Insert(0, e.data(), from_top), Result::kDone);
    m.Insert(0, e, from_top);
  }
  for (int i = 0; i < 4 * LiveOrder::kBlock; ++i) {
    ASSERT_EQ(order.Delete(order.live() - 1), Result::kDone);
    m.Delete(m.live - 1);
  }
  ExpectSame(order, m, file);
}

TEST(LiveOrder, AFailedAllocationOrReadChangesNothing) {
  // A block not read yet, a full block that must split, the free stack that
  // must grow: each allocation fails in turn, until none is left, and then
  // every read fails.
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    File file;
    Model m;
    MakeFile(file, m, 3 * LiveOrder::kBlock, 1);
    LiveOrder order;
    ASSERT_TRUE(order.Reset(3 * LiveOrder::kBlock, 1, File::Read, &file));
    // Fill the first block to the brim without a split.
    for (int32_t i = 0; i < LiveOrder::kBlock / 2; ++i) {
      const Entry e = Make(tolvex::kLiveCode, 100000 + i);
      ASSERT_EQ(order.Insert(0, e.data(), false), Result::kDone);
      m.Insert(0, e, false);
    }
    tolvex_test::g_failed = false;
    tolvex_test::g_countdown = k;
    const Entry fresh = Make(tolvex::kLiveCode, 5);
    const Result split = order.Insert(7, fresh.data(), false);
    const Result far = order.Delete(2 * LiveOrder::kBlock + 9);
    tolvex_test::g_countdown = -1;
    if (split == Result::kDone) m.Insert(7, fresh, false);
    if (far == Result::kDone) m.Delete(2 * LiveOrder::kBlock + 9);
    EXPECT_NE(split, Result::kReadFailed);
    EXPECT_NE(far, Result::kReadFailed);
    ExpectSame(order, m, file);
    if (!tolvex_test::g_failed) {
      file.fail = true;
      EXPECT_EQ(order.Delete(LiveOrder::kBlock * 3 - 1), Result::kReadFailed);
      file.fail = false;
      ExpectSame(order, m, file);
      break;
    }
    EXPECT_FALSE(split == Result::kDone && far == Result::kDone);
  }
}

}  // namespace
