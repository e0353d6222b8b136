// The in-memory order against a plain model: two vectors, the live slots in
// order and the free stack. Random insertions, deletions and moves between
// the two, through many splits and merges of the blocks, must leave every
// lookup, the walk over the entries and the lowest changed index as the
// model has them; a failed allocation must change nothing.
//
// The test binary replaces the global operator new and delete
// (failing_new.h).
#include "ops/live_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../support/failing_new.h"

namespace {

using tolvex::LiveOrder;

struct Model {
  std::vector<int32_t> live;
  std::vector<int32_t> free;  // the top last
  int64_t entries() const { return static_cast<int64_t>(live.size() + free.size()); }
  int32_t Entry(int64_t k) const {
    const auto n = static_cast<int64_t>(live.size());
    return k < n ? live[static_cast<size_t>(k)] : free[static_cast<size_t>(entries() - 1 - k)];
  }
};

// An order and its model loaded alike: `live` live slots 0.. in order, then
// `free` free ones after them, the last slot on top of the stack.
void Load(LiveOrder& order, Model& m, int32_t live, int32_t free) {
  ASSERT_TRUE(order.Reset(live, free));
  m = {};
  for (int32_t s = 0; s < live; ++s) {
    order.LoadLive(s);
    m.live.push_back(s);
  }
  // Index order: the top of the stack first.
  for (int32_t k = 0; k < free; ++k) {
    order.LoadFree(live + free - 1 - k);
    m.free.insert(m.free.begin(), live + free - 1 - k);
  }
  order.Loaded();
}

// Everything the order tells, against the model, and that nothing below
// first_changed differs from what was loaded.
void ExpectSame(const LiveOrder& order, const Model& m, const Model& loaded) {
  ASSERT_EQ(order.live(), static_cast<int64_t>(m.live.size()));
  ASSERT_EQ(order.free(), static_cast<int64_t>(m.free.size()));
  for (int64_t k = 0; k < m.entries(); ++k) ASSERT_EQ(order.Entry(k), m.Entry(k)) << "entry " << k;
  for (size_t p = 0; p < m.live.size(); ++p)
    ASSERT_EQ(order.At(static_cast<int64_t>(p)), m.live[p]);
  std::vector<int32_t> walked;
  order.ForEach(0, m.entries(), [&](int64_t k, int32_t slot) {
    EXPECT_EQ(k, static_cast<int64_t>(walked.size()));
    walked.push_back(slot);
  });
  for (int64_t k = 0; k < m.entries(); ++k) ASSERT_EQ(walked[static_cast<size_t>(k)], m.Entry(k));
  // A walk from the middle starts where it is asked to.
  const int64_t from = m.entries() / 3;
  int64_t next = from;
  order.ForEach(from, m.entries(), [&](int64_t k, int32_t slot) {
    ASSERT_EQ(k, next++);
    ASSERT_EQ(slot, m.Entry(k));
  });
  const int64_t unchanged = std::min(order.first_changed(), loaded.entries());
  for (int64_t k = 0; k < unchanged && k < m.entries(); ++k) {
    ASSERT_EQ(m.Entry(k), loaded.Entry(k)) << "entry " << k << " changed below first_changed";
  }
  if (!m.free.empty()) {
    EXPECT_EQ(order.TopFree(), m.free.back());
  }
}

// The engine's three moves: an insertion reusing the top free slot or
// taking a new one, a deletion onto the free stack, a plain insertion.
void RandomChanges(LiveOrder& order, Model& m, std::mt19937& rng, int steps, int insert_weight,
                   int32_t* next_slot, const Model& loaded) {
  for (int i = 0; i < steps; ++i) {
    const auto n = static_cast<int64_t>(m.live.size());
    const int r = static_cast<int>(rng() % 100);
    if (r < insert_weight || n == 0) {
      const int64_t pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(n + 1));
      if (!m.free.empty() && rng() % 2 == 0) {
        const int32_t slot = order.TopFree();
        ASSERT_TRUE(order.Insert(pos, slot));
        order.PopFree();
        m.live.insert(m.live.begin() + pos, m.free.back());
        m.free.pop_back();
      } else {
        ASSERT_TRUE(order.Insert(pos, *next_slot));
        m.live.insert(m.live.begin() + pos, (*next_slot)++);
      }
    } else {
      const int64_t pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(n));
      const int32_t slot = order.At(pos);
      ASSERT_TRUE(order.PushFree(slot));
      ASSERT_EQ(order.Erase(pos), slot);
      m.free.push_back(m.live[static_cast<size_t>(pos)]);
      m.live.erase(m.live.begin() + pos);
    }
    if (i % 97 == 0) ExpectSame(order, m, loaded);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ExpectSame(order, m, loaded);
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
      {"growing a large file", 50000, 100, 8000, 90},
      {"shrinking to nothing", 9000, 0, 12000, 15},
      {"steady", 20000, 3000, 20000, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(static_cast<uint32_t>(c.live * 7 + c.steps));
    LiveOrder order;
    Model m;
    Load(order, m, c.live, c.free);
    ASSERT_FALSE(HasFatalFailure());
    const Model loaded = m;
    EXPECT_EQ(order.first_changed(), m.entries());
    ExpectSame(order, m, loaded);
    int32_t next_slot = c.live + c.free;
    RandomChanges(order, m, rng, c.steps, c.insert_weight, &next_slot, loaded);
    ASSERT_FALSE(HasFatalFailure());
  }
}

TEST(LiveOrder, TheFrontAndTheEndAreOrdinaryPositions) {
  LiveOrder order;
  Model m;
  Load(order, m, 3 * LiveOrder::kBlock, 0);
  const Model loaded = m;
  int32_t slot = static_cast<int32_t>(m.live.size());
  // Enough at the front to split the first block several times, then as
  // many deletions at the end.
  for (int i = 0; i < 3 * LiveOrder::kBlock; ++i) {
    ASSERT_TRUE(order.Insert(0, slot));
    m.live.insert(m.live.begin(), slot++);
  }
  EXPECT_EQ(order.first_changed(), 0);
  for (int i = 0; i < 4 * LiveOrder::kBlock; ++i) {
    order.Erase(order.live() - 1);
    m.live.pop_back();
  }
  ExpectSame(order, m, loaded);
}

TEST(LiveOrder, ChangesBeyondALoadedFrontLeaveItsIndexUnchanged) {
  LiveOrder order;
  Model m;
  Load(order, m, 5000, 10);
  const Model loaded = m;
  ASSERT_TRUE(order.Insert(4000, 77777));
  m.live.insert(m.live.begin() + 4000, 77777);
  EXPECT_EQ(order.first_changed(), 4000);
  // A deletion of the last live entry changes only its own index and the
  // free stack's top above it.
  order.PushFree(order.At(order.live() - 1));
  order.Erase(order.live() - 1);
  m.free.push_back(m.live.back());
  m.live.pop_back();
  EXPECT_EQ(order.first_changed(), 4000);
  ExpectSame(order, m, loaded);
}

TEST(LiveOrder, AFailedAllocationChangesNothing) {
  // A full block must split (a new block, room in two arrays); the free
  // stack must grow. Each allocation fails in turn, until none is left.
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    LiveOrder order;
    Model m;
    Load(order, m, LiveOrder::kBlock / 2, 0);
    ASSERT_FALSE(HasFatalFailure());
    // Fill the first block to the brim without a split.
    for (int32_t i = 0; i < LiveOrder::kBlock / 2; ++i) {
      ASSERT_TRUE(order.Insert(0, 100000 + i));
      m.live.insert(m.live.begin(), 100000 + i);
    }
    const Model loaded = m;
    tolvex_test::g_failed = false;
    tolvex_test::g_countdown = k;
    const bool inserted = order.Insert(7, 5);
    const bool pushed = order.PushFree(6);
    tolvex_test::g_countdown = -1;
    if (inserted) m.live.insert(m.live.begin() + 7, 5);
    if (pushed) m.free.push_back(6);
    ExpectSame(order, m, Model{});
    if (!tolvex_test::g_failed) break;
    EXPECT_FALSE(inserted && pushed);
  }
}

}  // namespace
