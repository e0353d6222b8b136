// Sorting the live records with the caller's comparison.
//
// A quicksort over logical positions that permutes the 5-byte index entries
// and never moves record data; the free entries, the counts and the header
// stay as they are, and the header is not rewritten. Records are read one at
// a time with LeeReg's checks (the position in the live run, the entry live
// and naming a slot of the file), so NRegActual ends at the last position
// read. The pivot is a copy in one work buffer, the record compared with it
// is copied into another; both live for the one call.
//
// What the comparison receives: always these two buffers of the sort's own,
// never a pointer into the file or its mapping. A comparison that writes
// through its arguments changes only the copies (at worst the order it
// asks for), and one that keeps them holds memory the sort frees when it
// returns; neither can reach the file. On a mapped file each record is one
// copy out of the mapping, checked against the fault flag before it is
// compared (a fault fails the sort with code 8 and the rollback), and the
// records a few positions ahead of each scan are prefetched, so the misses
// of neighbouring reads overlap.
//
// Each step partitions one range and leaves two sub-ranges, which are sorted
// left first, then right, to the end, exactly as a recursive sort would; they
// wait on a stack of ranges on the heap, so a file in the worst order (the
// nesting grows to NRegistros - 1 steps) costs 8 bytes per level instead of a
// call frame. A step that meets a record it may not read (a damaged entry, a
// position outside the live run) gives up with code 4 and the steps waiting
// still sort their ranges, keeping the exchanges made; inside a transaction
// the sort then fails as a whole, its exchanges undone. A failed transfer,
// of a record read or of an exchange, fails the sort with code 8 and puts
// the order back as it was; so does a stack of ranges that cannot grow, with
// code 7.
//
// It is one Operation: the journal holds the range's entries before the
// first exchange, so the death of the process part-way gives back the order
// as it was; without it, a death between the two writes of one exchange
// would leave one record named at both positions and the other by none.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/read_short.h"
#include "api/sort_gather.h"
#include "format/format.h"
#include "ops/operation.h"
#include "ops/order_io.h"
#include "ops/transaction.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace {

struct Range {
  int32_t left;
  int32_t right;
};

// How many positions ahead of each scan a record is prefetched: far enough
// for its miss to be over when the scan gets there, near enough that the
// scan usually does.
constexpr int32_t kAhead = 16;

// Every comparison of a large file's sort reads a record in a random slot,
// so with pages of 4 KiB nearly every read also misses the processor's
// table of pages, whose own walk misses the caches once the file is large.
// The file's pages are gathered into pages of 2 MiB first (in the page
// cache, which then maps them whole), where the system can: a pass over the
// file that paid for itself in a sort of 10,000,000 records of 71 bytes (it
// reads each page a few thousand times), and would not where the tables of
// a smaller file stay in the caches. A hint only: where it cannot be done,
// nothing changes, and the bytes are the same before and after.
constexpr int64_t kMapLargeFrom = int64_t{256} << 20;

enum class Outcome { kPartitioned, kGaveUp, kTransferFailed };

// Starts fetching the record at logical position `pos` of a file of `total`
// slots of `size` bytes into the cache; a hint only, so a damaged entry is
// simply not followed.
void PrefetchAt(const tolvex::FileView& v, int32_t pos, int32_t size, int32_t total) {
  const int64_t at = tolvex::EntryOffset(pos, size);
  if (v.data == nullptr || at + tolvex::kEntrySize > v.length) return;
  const int32_t slot = tolvex::GetInt32(v.data + at + 1);
  const int64_t data = tolvex::DataOffset(slot, size);
  if (slot >= 0 && slot < total && data + size <= v.length) {
    tolvex::PrefetchRecord(v.data + data, size);
  }
}

// The entries of positions izquierda..derecha, saved (and, inside a
// transaction, kept) before the first exchange, and the operation started.
// A range of fewer than two positions exchanges an entry with itself at most.
bool StartSort(tolvex::Operation& op, int32_t izquierda, int32_t derecha, int32_t live) {
  if (izquierda >= derecha) return true;
  const int64_t first = std::max(izquierda, 0);
  const int64_t last = std::min(derecha, live - 1);
  if (last >= first && (!op.SaveEntries(first, last - first + 1,
                                        {tolvex::journal_record::Write::kPermuted, nullptr, {}}) ||
                        !op.KeepEntries(first, last - first + 1))) {
    return false;
  }
  return op.Start(nullptr);
}

// Exchanges entries i and j: both read, then j written before i. When i == j
// the entry is rewritten in place.
bool Exchange(tolvex::SlotFile& f, tolvex::Operation& op, int32_t i, int32_t j) {
  BTree first, second;
  return f.ReadEntry(i, &first) && f.ReadEntry(j, &second) && op.WriteEntry(j, first) &&
         op.WriteEntry(i, second);
}

// One step on left..right: partitions the range around a copy (in `pivot`)
// of the record just past its middle, each record compared with it read
// into `probe`, and leaves in *pi and *pj where the scans met. `read(into,
// pos)` reads a record with LeeReg's checks (0, or 1 and `refused()` tells
// what the failure means), `prefetch(pos)` starts fetching one, `exchange(i,
// j)` exchanges two entries.
template <class Read, class Refused, class Prefetch, class Exchange, class Cmp>
Outcome Partition(Read& read, Refused& refused, Prefetch& prefetch, Exchange& exchange,
                  const Cmp& fcmp, unsigned char* pivot, unsigned char* probe, int32_t left,
                  int32_t right, int32_t* pi, int32_t* pj) {
  // The sum cannot wrap in 64 bits; the division truncates toward zero.
  int32_t i = left, j = right;
  const auto middle = static_cast<int32_t>((int64_t{left} + right) / 2 + 1);
  if (read(pivot, middle) != 0) return refused();
  // Each scan keeps the records kAhead positions before it on their way;
  // the first ones are asked for now.
  for (int32_t k = 0; k < kAhead && left + k <= right; ++k) {
    prefetch(left + k);
    prefetch(right - k);
  }
  auto up = [&] {
    ++i;
    if (i + kAhead <= right) prefetch(i + kAhead);
  };
  auto down = [&] {
    --j;
    if (j - kAhead >= left) prefetch(j - kAhead);
  };
  // The bound test comes before each comparison, so no scan leaves the
  // range; a comparison of 0 stops either scan.
  do {
    if (read(probe, i) != 0) return refused();
    while (i < right && fcmp(probe, pivot) < 0) {
      up();
      if (read(probe, i) != 0) return refused();
    }
    if (read(probe, j) != 0) return refused();
    while (j > left && fcmp(pivot, probe) < 0) {
      down();
      if (read(probe, j) != 0) return refused();
    }
    if (i <= j) {
      if (!exchange(i, j)) return Outcome::kTransferFailed;
      up();
      down();
    }
  } while (i <= j);
  *pi = i;
  *pj = j;
  return Outcome::kPartitioned;
}

}  // namespace

// The function-pointer forms and the callable ones run the same two routines.
int Tolvex::SortReg(Compare fcmp) {
  Enter("SortReg");
  return ReportAs("SortReg", SortAll(Comparison::Of(fcmp)));
}

int Tolvex::SortRegi(Compare fcmp, int32_t izquierda, int32_t derecha) {
  Enter("SortRegi");
  return ReportAs("SortRegi", SortRange(Comparison::Of(fcmp), izquierda, derecha));
}

int Tolvex::SortAll(const Comparison& fcmp) {
  return SortRange(fcmp, 0, TolvexHeader.NRegistros - 1);
}

int Tolvex::SortRange(const Comparison& caller, int32_t izquierda, int32_t derecha) {
  if (in_callback_) return Fail(kTolvexIoError);
  // A null comparison (a null function pointer, an empty std::function)
  // names no order: code 4, nothing read.
  if (caller.call == nullptr) return Fail(kTolvexBadPosition);
  // The steps call this directly (a template argument), one indirect call
  // fewer per comparison than through a Comparison of it.
  auto fcmp = [&](const void* a, const void* b) { return CallOut(caller, a, b); };
  // The pivot and work buffers (zero-filled, SizeReg bytes each); a request
  // for no bytes counts as failed, before anything else is looked at.
  const int32_t size = TolvexHeader.SizeReg;
  if (size <= 0) return Fail(kTolvexNoMemory);
  std::unique_ptr<unsigned char[]> pivot(new (std::nothrow) unsigned char[size]());
  std::unique_ptr<unsigned char[]> probe(new (std::nothrow) unsigned char[size]());
  if (!pivot || !probe) return Fail(kTolvexNoMemory);
  // With no file in use the first read fails (code 5), which ends the step.
  if (!in_use_) return Fail(kTolvexBadPosition);

  // A transaction's index kept in memory goes to the file first: the sort
  // works on the file.
  if (tx_open_ && tx_->order && tolvex::WriteOrderOut(State(), false) != 0) return 1;
  tolvex::Operation op(State());
  if (op.status() != 0) return 1;
  if (!StartSort(op, izquierda, derecha, TolvexHeader.NRegistros)) return op.Abort();
  tolvex::SlotFile& f = op.file();
  if (f.view().data != nullptr && f.view().length >= kMapLargeFrom) {
    f.Advise(tolvex::Advice::kLargePages, 0, f.view().length);
  }

  // One record into one of the two buffers, with LeeReg's checks: the short
  // path, inline, where the file is mapped (the operation has settled the
  // journal, and nothing in the sort unsettles it), LeeReg otherwise.
  const int32_t total = TolvexHeader.NRegTotal;
  auto read = [this](unsigned char* into, int32_t pos) {
    const int status = ReadShort(into, pos);
    return status >= 0 ? status : LeeReg(into, pos);
  };
  // A read that failed: a transfer (code 8) fails the sort, a refusal (code
  // 4) only the step.
  auto refused = [this]() {
    return lError == kTolvexIoError ? Outcome::kTransferFailed : Outcome::kGaveUp;
  };
  auto prefetch = [&f, size, total](int32_t pos) { PrefetchAt(f.view(), pos, size, total); };
  auto exchange = [&f, &op](int32_t i, int32_t j) { return Exchange(f, op, i, j); };

  // A range that fits the budget is sorted to its end in memory
  // (sort_gather.h) with the same steps, and its entries written at the end;
  // one that meets a damaged entry leaves the rest of the sort on the file.
  int64_t budget = State().SortMemory();
  tolvex::GatheredRange gathered(size);
  auto gathered_read = [this, &gathered](unsigned char* into, int32_t pos) {
    std::memcpy(into, gathered.Record(pos), static_cast<size_t>(TolvexHeader.SizeReg));
    NRegActual = pos;
    return 0;
  };
  auto never = [] { return Outcome::kGaveUp; };
  auto gathered_prefetch = [&gathered](int32_t pos) { gathered.PrefetchAt(pos); };
  auto gathered_exchange = [&gathered](int32_t i, int32_t j) {
    gathered.Exchange(i, j);
    return true;
  };

  // The ranges still to sort, the next one on top: after a step its right
  // part goes under its left part, so the left is sorted to the end first.
  int status = 0;
  try {
    std::vector<Range> pending{{izquierda, derecha}};
    while (!pending.empty()) {
      const Range r = pending.back();
      pending.pop_back();
      int32_t i = 0, j = 0;
      if (r.left >= 0 && r.left < r.right && r.right < TolvexHeader.NRegistros &&
          tolvex::GatheredRange::Cost(int64_t{r.right} - r.left + 1, size) <= budget) {
        switch (gathered.Gather(f, r.left, r.right, total)) {
          case tolvex::GatheredRange::Load::kFault:
            errno = 0;
            Fail(kTolvexIoError);
            return op.Abort();
          case tolvex::GatheredRange::Load::kDamaged:
          case tolvex::GatheredRange::Load::kNoMemory:
            budget = 0;
            break;
          case tolvex::GatheredRange::Load::kDone: {
            const size_t base = pending.size();
            pending.push_back(r);
            while (pending.size() > base) {
              const Range g = pending.back();
              pending.pop_back();
              Partition(gathered_read, never, gathered_prefetch, gathered_exchange, fcmp,
                        pivot.get(), probe.get(), g.left, g.right, &i, &j);
              if (i < g.right) pending.push_back({i, g.right});
              if (g.left < j) pending.push_back({g.left, j});
            }
            if (!gathered.WriteBack(f, op)) return op.Abort();
            continue;
          }
        }
      }
      switch (Partition(read, refused, prefetch, exchange, fcmp, pivot.get(), probe.get(), r.left,
                        r.right, &i, &j)) {
        case Outcome::kGaveUp:
          // Inside a transaction a call that fails undoes its own writes, so
          // that Commit never commits a half-sorted range.
          if (tx_open_) return op.Fail(kTolvexBadPosition);
          // Outside one the step ends; the ranges still waiting run all the
          // same, as the callers of a recursive step would go on to theirs.
          status = Fail(kTolvexBadPosition);
          continue;
        case Outcome::kTransferFailed:
          return op.Abort();  // rolls the exchanges back
        case Outcome::kPartitioned:
          break;
      }
      // Only ranges of at least two records get a step.
      if (i < r.right) pending.push_back({i, r.right});
      if (r.left < j) pending.push_back({r.left, j});
    }
  } catch (const std::bad_alloc&) {
    return op.Fail(kTolvexNoMemory);
  }
  // The exchanges made stay, also after a step gave up on a refused read.
  const int committed = op.Commit();
  return committed != 0 ? committed : status;
}
