// Taking a transaction's order from the file's index, and writing it back.
#include "ops/order_io.h"

#include <algorithm>
#include <new>
#include <vector>

#include "format/format.h"
#include "ops/operation.h"
#include "ops/transaction.h"

namespace tolvex {

namespace {

// The file's own entries, as the order reads them.
bool ReadFileEntries(void* file, int64_t first, int64_t count, uint8_t* out) {
  return static_cast<SlotFile*>(file)->ReadEntries(first, count, out);
}

}  // namespace

int OrderOutcome(Operation& op, LiveOrder::Result result) {
  switch (result) {
    case LiveOrder::Result::kDone:
      return 0;
    case LiveOrder::Result::kNoMemory:
      return op.Fail(kTolvexNoMemory);
    case LiveOrder::Result::kReadFailed:
      break;
  }
  return op.Abort();
}

int GiveUpOrderIfFull(const EngineState& st) {
  Transaction& tx = *st.tx;
  if (tx.order->MemoryUsed() <= tx.order_memory) return 0;
  if (WriteOrderOut(st, false) != 0) return 1;
  tx.order_given_up = true;
  return 0;
}

bool CollectRuns(const LiveOrder& order, std::vector<LiveOrder::Run>* runs) {
  try {
    order.ForEachRun([runs](const LiveOrder::Run& r) { runs->push_back(r); });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

LiveOrder* OrderFor(const EngineState& st, int64_t shift) {
  Transaction* tx = st.open_tx();
  if (tx == nullptr) return nullptr;
  if (tx->order || (shift <= 0 && !st.durable) || tx->order_given_up) return tx->order.get();
  const Header& h = *st.header;
  const int64_t need = int64_t{h.NRegTotal} * LiveOrder::kBytesPerEntry;
  // With no budget set, a small index is kept without asking the system
  // what it has.
  const int64_t budget = st.sort_memory >= 0   ? st.sort_memory
                         : need <= kSmallOrder ? kSmallOrder
                                               : st.SortMemory();
  const int64_t most = std::min(kMostOrderMemory, budget);
  if (need > most) return nullptr;
  std::unique_ptr<LiveOrder> order(new (std::nothrow) LiveOrder);
  if (!order ||
      !order->Reset(h.NRegistros, int64_t{h.NRegTotal} - h.NRegistros, ReadFileEntries, st.file)) {
    return nullptr;
  }
  tx->order = std::move(order);
  tx->order_memory = most;
  return tx->order.get();
}

int WriteOrderOut(const EngineState& st, bool committing) {
  Transaction& tx = *st.tx;
  const LiveOrder& order = *tx.order;
  Operation op(st);
  if (op.status() != 0) return 1;
  const int64_t first = order.first_changed();
  const int64_t count = order.entries() - first;
  // Before the commit the file's entries there are kept in memory, so that
  // a failure puts back the ones the order stands for; the commit's failure
  // rolls the whole transaction back.
  if (!op.SaveEntries(first, count) || (!committing && !op.KeepEntries(first, count)) ||
      !op.Start(nullptr)) {
    return op.Abort();
  }
  std::vector<LiveOrder::Run> runs;
  if (!CollectRuns(order, &runs)) return op.Fail(kTolvexNoMemory);
  if (!WriteRunsBack(
          runs,
          [&op](int64_t from, int64_t to, int64_t n) { return op.MoveFromOrder(from, to, n); },
          [&op](int64_t to, int64_t n, const uint8_t* e) { return op.WriteFromOrder(to, n, e); })) {
    return op.Abort();
  }
  tx.order.reset();
  return op.Commit();
}

}  // namespace tolvex
