// Taking a transaction's order from the file's index, and writing it back.
#include "ops/order_io.h"

#include <algorithm>

#include "format/format.h"
#include "ops/operation.h"
#include "ops/transaction.h"

namespace tolvex {

namespace {

// The index of `f` as header `h` counts it, into a new order; null where
// memory cannot be had, a read fails, or an entry's code is not the one its
// place calls for (the file's path then meets the damage as it always has).
// The entries from `changing` on are about to be written by the commit: their
// pages are made writable at once, where the first store into each would
// take a fault of its own after the read's.
std::unique_ptr<LiveOrder> LoadOrder(SlotFile& f, const Header& h, int64_t changing) {
  std::unique_ptr<LiveOrder> order(new (std::nothrow) LiveOrder);
  if (!order || !order->Reset(h.NRegistros, int64_t{h.NRegTotal} - h.NRegistros)) return nullptr;
  const int32_t size = h.SizeReg;
  f.Advise(Advice::kWillWrite, EntryOffset(changing, size), EntryOffset(h.NRegTotal, size));
  const auto load = [&order, &h](int64_t k, const uint8_t* bytes) {
    const BTree e = DecodeEntry(bytes);
    const bool live = k < h.NRegistros;
    if (e.code != (live ? kLiveCode : kFreeCode)) return false;
    if (live) {
      order->LoadLive(e.pos);
    } else {
      order->LoadFree(e.pos);
    }
    return true;
  };
  const FileView& view = f.view();
  if (view.data != nullptr && FileLength(h.NRegTotal, size) <= view.length) {
    const int64_t stride = SlotSize(size);
    const uint8_t* at = view.data + EntryOffset(0, size);
    for (int64_t k = 0; k < h.NRegTotal; ++k, at += stride) {
      if (!load(k, at)) return nullptr;
    }
    if (!f.ViewHeld()) return nullptr;
  } else {
    constexpr int64_t kBatch = 1024;
    uint8_t batch[kBatch * kEntrySize];
    for (int64_t k = 0; k < h.NRegTotal; k += kBatch) {
      const int64_t count = std::min<int64_t>(kBatch, h.NRegTotal - k);
      if (!f.ReadEntries(k, count, batch)) return nullptr;
      for (int64_t i = 0; i < count; ++i) {
        if (!load(k + i, batch + i * kEntrySize)) return nullptr;
      }
    }
  }
  order->Loaded();
  return order;
}

}  // namespace

bool OrderOverflows(const Transaction* tx, int64_t more) {
  return tx != nullptr && tx->order &&
         (tx->order->entries() + more) * LiveOrder::kBytesPerEntry > tx->order_memory;
}

LiveOrder* OrderFor(const EngineState& st, int64_t from, int64_t shift) {
  Transaction* tx = st.open_tx();
  if (tx == nullptr) return nullptr;
  if (tx->order) return tx->order.get();
  const Header& h = *st.header;
  if (shift <= 0 || tx->shifted + shift <= kShiftsBeforeOrder * int64_t{h.NRegistros}) {
    tx->shifted += std::max<int64_t>(shift, 0);
    return nullptr;
  }
  // Refused or not, the shifts count from zero again: a file the order does
  // not fit is asked again only after as many more.
  tx->shifted = 0;
  const int64_t most = std::min(kMostOrderMemory, st.SortMemory());
  if (int64_t{h.NRegTotal} * LiveOrder::kBytesPerEntry > most) return nullptr;
  tx->order = LoadOrder(*st.file, h, from);
  tx->order_memory = most;
  return tx->order.get();
}

int WriteOrderOut(const EngineState& st) {
  Transaction& tx = *st.tx;
  const LiveOrder& order = *tx.order;
  Operation op(st);
  if (op.status() != 0) return 1;
  const int64_t first = order.first_changed();
  const int64_t end = order.entries();
  const int64_t live = order.live();
  if (!op.SaveEntries(first, end - first) || !op.Start(nullptr)) return op.Abort();
  SlotFile& f = op.file();
  f.Advise(Advice::kWillWrite, EntryOffset(first, f.RecordSize()),
           EntryOffset(end, f.RecordSize()));
  // A batch at a time, encoded as the file holds them.
  constexpr int64_t kBatch = 1024;
  uint8_t batch[kBatch * kEntrySize];
  int64_t from = first;
  bool ok = true;
  order.ForEach(first, end, [&](int64_t k, int32_t slot) {
    EncodeEntry({k < live ? kLiveCode : kFreeCode, slot}, batch + (k - from) * kEntrySize);
    if (k - from + 1 == kBatch || k + 1 == end) {
      ok = ok && op.WriteFromOrder(from, k - from + 1, batch);
      from = k + 1;
    }
  });
  if (!ok) return op.Abort();
  tx.order.reset();
  return op.Commit();
}

}  // namespace tolvex
