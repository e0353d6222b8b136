// Sorting the live records with the caller's comparison.
//
// A quicksort over logical positions that permutes the 5-byte index entries
// and never moves record data; the free entries, the counts and the header
// stay as they are, and the header is not rewritten. Records are read one at
// a time through LeeReg, so NRegActual ends at the last position read. The
// pivot is a copy in A, the record compared with it is read into B.
//
// Each step partitions one range and leaves two sub-ranges, which are sorted
// left first, then right, to the end, exactly as a recursive sort would; they
// wait on a stack of ranges on the heap, so a file in the worst order (the
// nesting grows to NRegistros - 1 steps) costs 8 bytes per level instead of a
// call frame. A step whose read fails gives up with code 4 and its callers
// still sort their other sub-ranges; an entry transfer that fails stops the
// sort with code 8. Every exchange has reached the operating system when it
// returns.
//
// What a crash leaves: the journal holds the range's entries from before the
// first exchange, so the next open puts the order back as it was; without it,
// a crash between the two writes of one exchange would leave one record named
// at both positions and the other named by no entry.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"

namespace {

// The pivot and work buffers (zero-filled, SizeReg bytes each) for the length
// of one sort. A request for no bytes counts as failed; on failure neither
// buffer is kept. Buffers that were already there are left to their owner.
class SortBuffers {
 public:
  SortBuffers(void** a, void** b, int32_t size) : a_(a), b_(b) {
    if (*a_ != nullptr && *b_ != nullptr) {
      ok_ = true;
      return;
    }
    if (size <= 0) return;
    *a_ = std::calloc(static_cast<size_t>(size), 1);
    if (*a_ == nullptr) return;
    *b_ = std::calloc(static_cast<size_t>(size), 1);
    if (*b_ == nullptr) {
      Release();
      return;
    }
    ok_ = owned_ = true;
  }
  ~SortBuffers() {
    if (owned_) Release();
  }
  SortBuffers(const SortBuffers&) = delete;
  SortBuffers& operator=(const SortBuffers&) = delete;
  bool ok() const { return ok_; }

 private:
  void Release() {
    std::free(*a_);
    std::free(*b_);
    *a_ = *b_ = nullptr;
  }
  void** a_;
  void** b_;
  bool ok_ = false;
  bool owned_ = false;
};

struct Range {
  int32_t izquierda;
  int32_t derecha;
};

}  // namespace

// The function-pointer forms and the callable ones run the same two routines.
int Tolvex::SortReg(Compare fcmp) { return SortAll(Comparison::Of(fcmp)); }

int Tolvex::SortRegi(Compare fcmp, int32_t izquierda, int32_t derecha) {
  return SortRange(Comparison::Of(fcmp), izquierda, derecha);
}

int Tolvex::SortAll(const Comparison& fcmp) {
  // 1-2. One pair of buffers for the whole sort.
  SortBuffers buffers(&A, &B, TolvexHeader.SizeReg);
  if (!buffers.ok()) return Fail(7);
  // 3-5. The whole live run; the buffers are released on the way out.
  return SortRange(fcmp, 0, TolvexHeader.NRegistros - 1);
}

int Tolvex::SortRange(const Comparison& fcmp, int32_t izquierda, int32_t derecha) {
  // Called on its own, the sort takes the buffers that SortReg would have.
  SortBuffers buffers(&A, &B, TolvexHeader.SizeReg);
  if (!buffers.ok()) return Fail(7);
  const Header saved = TolvexHeader;
  const int32_t saved_actual = NRegActual;

  // Before the first exchange, the journal takes the entries of the range,
  // so the death of the process part-way gives back the order as it was.
  // The header stays as it is, so the journal is voided when the sort ends.
  bool journaled = false;
  if (rError == 0 && izquierda < derecha) {
    if (!Settled()) return 1;
    const int64_t first = std::max(izquierda, 0);
    const int64_t last = std::min(derecha, TolvexHeader.NRegistros - 1);
    int64_t length = 0;
    tolvex::Journal& j = *journal_;
    if (!handle_Tolvex->Length(&length)) return FailAndUndo(saved, saved_actual);
    j.Begin(length);
    if (!j.SaveEntries(*handle_Tolvex, first, last - first + 1) || !j.Write()) {
      return FailAndUndo(saved, saved_actual);
    }
    journaled = true;
  }
  auto finish = [&](int status) {
    if (journaled && !journal_->Void()) return FailAndUndo(saved, saved_actual);
    return status;
  };

  // Exchanges entries i and j: both read, then j written before i. When i == j
  // the entry is rewritten in place.
  auto exchange = [this](int32_t i, int32_t j) {
    tolvex::SlotFile* const f = handle_Tolvex.get();
    BTree inx1, inx2;
    return f != nullptr && f->ReadEntry(i, &inx1) && f->ReadEntry(j, &inx2) &&
           f->WriteEntry(j, inx1) && f->WriteEntry(i, inx2);
  };

  enum class Outcome { kPartitioned, kReadFailed, kTransferFailed };
  // One step on izquierda..derecha: partitions the range around a copy of the
  // record just past its middle and leaves in *i and *j where the scans met.
  auto partition = [&](int32_t izq, int32_t der, int32_t* pi, int32_t* pj) {
    // 1-2. The sum cannot wrap in 64 bits; the division truncates toward zero.
    int32_t i = izq, j = der;
    const auto pivot = static_cast<int32_t>((int64_t{izq} + der) / 2 + 1);
    if (LeeReg(A, pivot) != 0) return Outcome::kReadFailed;
    // 3. The bound test comes before each comparison, so no scan leaves the
    // range; a comparison of 0 stops either scan.
    do {
      if (LeeReg(B, i) != 0) return Outcome::kReadFailed;
      while (i < der && fcmp(B, A) < 0) {
        ++i;
        if (LeeReg(B, i) != 0) return Outcome::kReadFailed;
      }
      if (LeeReg(B, j) != 0) return Outcome::kReadFailed;
      while (j > izq && fcmp(A, B) < 0) {
        --j;
        if (LeeReg(B, j) != 0) return Outcome::kReadFailed;
      }
      if (i <= j) {
        if (!exchange(i, j)) return Outcome::kTransferFailed;
        ++i;
        --j;
      }
    } while (i <= j);
    *pi = i;
    *pj = j;
    return Outcome::kPartitioned;
  };

  // The ranges still to sort, the next one on top: after a step its right
  // part goes under its left part, so the left is sorted to the end first.
  int dev = 0;
  try {
    std::vector<Range> pending{{izquierda, derecha}};
    while (!pending.empty()) {
      const Range r = pending.back();
      pending.pop_back();
      int32_t i = 0, j = 0;
      switch (partition(r.izquierda, r.derecha, &i, &j)) {
        case Outcome::kReadFailed:
          // The step ends; the ranges still waiting run all the same, as the
          // callers of a recursive step would go on to their other part.
          dev = Fail(4);
          continue;
        case Outcome::kTransferFailed:
          return FailAndUndo(saved, saved_actual);  // rolls the exchanges back
        case Outcome::kPartitioned:
          break;
      }
      // 4-5. Only ranges of at least two records get a step.
      if (i < r.derecha) pending.push_back({i, r.derecha});
      if (r.izquierda < j) pending.push_back({r.izquierda, j});
    }
  } catch (const std::bad_alloc&) {
    // The stack of ranges could not grow; the exchanges made stay, a
    // permutation of the live entries.
    return finish(Fail(7));
  }
  // 6. The exchanges made stay, also after a step gave up on a bad read.
  return finish(dev);
}
