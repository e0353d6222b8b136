// The operation scope: the checks before a structural operation, the
// journal's record around it, the writes it makes and the way out of it on
// every path, inside a transaction or on its own.
#include "ops/operation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "format/format.h"

namespace tolvex {

Operation::Operation(const EngineState& st) : st_(st), scope_(st.file), saved_(*st.header) {
  saved_actual_ = *st.current;
  if (st.in_callback) {
    status_ = st.Fail(kTolvexIoError);
    state_ = State::kFinished;
    return;
  }
  if (!st.in_use) {
    status_ = st.Fail(kTolvexNotInUse);
    state_ = State::kFinished;
    return;
  }
  if (st.read_only) {
    status_ = st.RefuseReadOnly();
    state_ = State::kFinished;
    return;
  }
  journal_ = st.journal;
  tx_ = st.open_tx();
  // A file cut short underneath (by another process, after a fault) would
  // grow back sparsely, with zero entries, under any write: nothing is
  // written while it holds fewer bytes than its slots.
  SlotFile& f = *st.file;
  f.NewOperation();
  if ((tx_ != nullptr && tx_->doomed) || !journal_->Settle(f) || !f.Length(&length_) ||
      HeaderFaults(saved_, length_) != kHeaderFits) {
    status_ = st.Fail(kTolvexIoError);
    state_ = State::kFinished;
    return;
  }
  if (tx_ != nullptr && !tx_->taken) {
    // The transaction's first change: it began from the state just checked.
    tx_->begin = saved_;
    tx_->begin_length = length_;
    tx_->taken = true;
  }
  undoing_ = tx_ != nullptr;
  hold_ = st.durable && tx_ == nullptr && journal_->redo().usable();
  // Inside a transaction the file is written only once its chain has begun
  // (BeginRecord), or not at all before the commit (StartUnwritten).
  if (!hold_ && tx_ == nullptr) journal_->redo().Dirty();
}

Operation::~Operation() {
  if (state_ != State::kFinished) Fail(kTolvexIoError);
}

bool Operation::BeginRecord() {
  if (begun_) return true;
  // The journal never holds a record over a state the log has yet to bring
  // to the disk.
  if (!journal_->redo().Checkpoint(file())) return false;
  journal_->redo().Dirty();
  if (tx_ == nullptr) {
    begun_ = journal_->Begin(saved_, length_);
    return begun_;
  }
  // The transaction's chain starts with its first save, from the state the
  // transaction began in.
  bool first = false;
  if (!tx_->StartChain(*journal_, &first)) return false;
  begun_ = Transaction::NextRecord(*journal_, file(), first);
  return begun_;
}

int64_t Operation::EntriesIn(int64_t length, bool begun) const {
  const int64_t room = length - EntryOffset(0, saved_.SizeReg) - (begun ? 1 : kEntrySize);
  return room < 0 ? 0 : room / SlotSize(saved_.SizeReg) + 1;
}

int64_t Operation::DataIn(int64_t length) const {
  // Every record that starts inside: the journal saves one the length cuts
  // through as far as it goes.
  const int64_t room = length - DataOffset(0, saved_.SizeReg) - 1;
  return room < 0 ? 0 : room / SlotSize(saved_.SizeReg) + 1;
}

bool Operation::SaveNew(Runs& held, Runs& here, int64_t first, int64_t end, bool entries) {
  end = std::min(end, entries ? EntriesIn(tx_->begin_length, true) : DataIn(tx_->begin_length));
  int64_t stop = 0;
  for (int64_t c = Runs::FirstMissing(held, here, first, end, &stop); c < end;
       c = Runs::FirstMissing(held, here, stop, end, &stop)) {
    if (!BeginRecord()) return false;
    const bool saved = entries ? journal_->SaveEntries(file(), c, stop - c)
                               : journal_->SaveData(file(), c, stop - c);
    if (!saved) return false;
    if (!here.Add(c, stop)) {
      no_memory_ = true;
      return false;
    }
  }
  return true;
}

void Operation::CheckSaved(bool entries, int64_t first, int64_t count) const {
#ifdef TOLVEX_CHECK_SAVES
  if (unchecked_ || unjournaled_ || (appended_ && tx_ == nullptr)) return;
  const int64_t old = tx_ != nullptr ? tx_->begin_length : length_;
  const int64_t inside = entries ? EntriesIn(old, true) : DataIn(old);
  const int64_t end = std::min(first + count, inside);
  if (end <= first) return;
  const Runs& held = entries ? (tx_ != nullptr ? tx_->entries : checked_entries_)
                             : (tx_ != nullptr ? tx_->data : checked_data_);
  const Runs& here = entries ? entries_here_ : data_here_;
  int64_t stop = 0;
  const int64_t k = Runs::FirstMissing(held, here, first, end, &stop);
  if (k < end) {
    std::fprintf(stderr, "operation writes %s %lld..%lld, inside the old length, unsaved\n",
                 entries ? "entries" : "records", static_cast<long long>(k),
                 static_cast<long long>(stop - 1));
    std::abort();
  }
#else
  (void)entries, (void)first, (void)count;
#endif
}

bool Operation::SaveEntries(int64_t first, int64_t count, const Journal::Writes& writes) {
#ifdef TOLVEX_CHECK_SAVES
  // Where the bookkeeping cannot have memory, this operation goes unchecked.
  if (tx_ == nullptr && !checked_entries_.Add(first, first + count)) unchecked_ = true;
#endif
  if (hold_) return Hold({HeldSave::What::kEntries, first, count, 0, nullptr, writes});
  if (tx_ == nullptr) return BeginRecord() && journal_->SaveEntries(file(), first, count, writes);
  return SaveNew(tx_->entries, entries_here_, first, first + count, true);
}

bool Operation::SaveData(int64_t first, int64_t count, const Journal::Writes& writes) {
#ifdef TOLVEX_CHECK_SAVES
  if (tx_ == nullptr && !checked_data_.Add(first, first + count)) unchecked_ = true;
#endif
  if (hold_) return Hold({HeldSave::What::kData, first, count, 0, nullptr, writes});
  if (tx_ == nullptr) return BeginRecord() && journal_->SaveData(file(), first, count, writes);
  return SaveNew(tx_->data, data_here_, first, first + count, false);
}

bool Operation::SaveShift(int64_t first, int64_t last, int delta, const uint8_t* edge) {
  if (hold_) {
#ifdef TOLVEX_CHECK_SAVES
    if (!checked_entries_.Add(first, last + 1)) unchecked_ = true;
#endif
    return Hold({HeldSave::What::kShift, first, last - first + 1, delta, edge, {}});
  }
  // Only what lies inside the old length: a shift up into a new slot at the
  // end writes that slot first, and restoring the length removes it.
  const int64_t inside = std::min(last, EntriesIn(length_, false) - 1);
  const bool whole = inside == last || EntriesIn(length_, true) - 1 == inside;
  if (tx_ == nullptr && !st_.durable && whole && inside - first + 1 >= 4) {
#ifdef TOLVEX_CHECK_SAVES
    if (!checked_entries_.Add(first, inside + 1)) unchecked_ = true;
#endif
    if (!BeginRecord() || !journal_->SaveShift(file(), first, inside, delta, edge)) return false;
    shift_named_ = true;
    shift_first_ = first;
    shift_last_ = inside;
    return true;
  }
  const Journal::Writes shifted{
      delta > 0 ? journal_record::Write::kShiftUp : journal_record::Write::kShiftDown, edge, {}};
  return SaveEntries(first, last - first + 1, shifted);
}

bool Operation::KeepEntries(int64_t first, int64_t count) {
  if (tx_ == nullptr || count <= 0) return true;
  // Only what lies inside the call's starting length; what lies past it goes
  // with the cut back to it.
  const int64_t end = std::min(first + count, EntriesIn(length_, false));
  if (end <= first) return true;
  // Nothing to keep where this call's own record holds it all.
  if (entries_here_.EndOf(first) >= end) return true;
  if (!undo_.Entries(file(), first, end - first)) return false;
  kept_first_ = first;
  kept_end_ = end;
  return true;
}

bool Operation::Hold(HeldSave h) {
  try {
    held_.push_back(std::move(h));
  } catch (const std::bad_alloc&) {
    no_memory_ = true;
    return false;
  }
  return true;
}

bool Operation::PastOldLength(const HeldSave& h) const {
  const int32_t size = saved_.SizeReg;
  return h.what == HeldSave::What::kEntries ? EntryOffset(h.first, size) >= length_
                                            : DataOffset(h.first, size) >= length_;
}

Operation::Logged Operation::StartLogged(const Header* commit, int64_t cut_length) {
  if (cut_length >= 0) return Logged::kNo;
  bool told = true, past = commit != nullptr;
  for (const HeldSave& h : held_) {
    const bool put = h.what == HeldSave::What::kData &&
                     h.writes.kind == journal_record::Write::kNew && h.writes.fill;
    told = told && (put || h.what == HeldSave::What::kShift);
    past = past && h.what != HeldSave::What::kShift && PastOldLength(h);
  }
  if (!told && !past) return Logged::kNo;
  const int32_t size = saved_.SizeReg;
  try {
    put_bytes_.clear();
    change_undo_ = {};
    change_undo_.length = length_;
    redo_ = {};
    redo_.length = length_;
    if (commit != nullptr) {
      commit_ = *commit;
      has_commit_ = true;
      redo_.length = std::max(length_, FileLength(commit->NRegTotal, size));
      put_bytes_.emplace_back(kHeaderSize);
      EncodeHeader(*commit, put_bytes_.back().data());
      redo_.mark = put_bytes_.back().data();
      std::vector<uint8_t> old(kHeaderSize);
      EncodeHeader(saved_, old.data());
      change_undo_.bytes.emplace_back(0, std::move(old));
    }
    if (!told) {
      // Appended past the old length: the slots are synced in place at
      // Commit, then the record says they are there.
      append_logged_ = true;
      state_ = State::kStarted;
      return Logged::kYes;
    }
    for (const HeldSave& h : held_) {
      if (h.what == HeldSave::What::kShift) {
        journal_record::LogShift shift{h.first, h.first + h.count - 1, h.delta, {}};
        std::memcpy(shift.edge, h.edge, kEntrySize);
        redo_.shifts.push_back(shift);
        continue;
      }
      for (int64_t i = 0; i < h.count; ++i) {
        const int64_t offset = DataOffset(h.first + i, size);
        put_bytes_.emplace_back(static_cast<size_t>(size));
        if (!h.writes.fill(i, 1, put_bytes_.back().data())) return Logged::kFailed;
        journal_record::LogPut put{offset, static_cast<uint32_t>(size), put_bytes_.back().data(),
                                   nullptr};
        if (offset + size <= length_) {
          std::vector<uint8_t> old(static_cast<size_t>(size));
          if (!file().ReadBytes(offset, old.data(), old.size())) return Logged::kFailed;
          change_undo_.bytes.emplace_back(offset, old);
          put_bytes_.push_back(std::move(old));
          put.before = put_bytes_.back().data();
        }
        redo_.puts.push_back(put);
      }
    }
  } catch (const std::bad_alloc&) {
    no_memory_ = true;
    return Logged::kFailed;
  }
  if (!AppendToLog(false)) return Logged::kFailed;
  logged_ = true;
  state_ = State::kStarted;
  return Logged::kYes;
}

bool Operation::Start(const Header* commit, int64_t cut_length) {
  if (hold_) {
    hold_ = false;
    switch (StartLogged(commit, cut_length)) {
      case Logged::kYes:
        return true;
      case Logged::kFailed:
        return false;
      case Logged::kNo:
        break;
    }
    // The journal takes it: the saves held are made now, before anything
    // was written.
    journal_->redo().Dirty();
    for (const HeldSave& h : held_) {
      bool ok = false;
      switch (h.what) {
        case HeldSave::What::kEntries:
          ok = SaveEntries(h.first, h.count, h.writes);
          break;
        case HeldSave::What::kData:
          ok = SaveData(h.first, h.count, h.writes);
          break;
        case HeldSave::What::kShift:
          ok = SaveShift(h.first, h.first + h.count - 1, h.delta, h.edge);
          break;
      }
      if (!ok) return false;
    }
    held_.clear();
  }
  if (commit != nullptr) {
    commit_ = *commit;
    has_commit_ = true;
  }
  cut_length_ = cut_length;
  if (tx_ != nullptr) {
    // The header waits for the transaction's commit; a record is sealed
    // only when this call saved something new. A call that writes only past
    // the old length but is no plain append (it changes what appends wrote)
    // begins the chain all the same: its record, the header's, is what puts
    // the file back to exactly its old length after a death, where the
    // open would not take such slots for an append's.
    if (!begun_ && !tx_->journaled && !BeginRecord()) return false;
    if (begun_) {
      if (!journal_->Seal(nullptr, -1)) return false;
      sealed_ = true;
      // A run that cannot be remembered is only saved again later.
      tx_->entries.AddAll(entries_here_);
      tx_->data.AddAll(data_here_);
    }
    state_ = State::kStarted;
    return true;
  }
  // The header the commit overwrites is saved once, here.
  if (commit != nullptr && !(BeginRecord() && journal_->SaveBytes(file(), 0, kHeaderSize)))
    return false;
  if (!(BeginRecord() && journal_->Seal(commit, cut_length))) return false;
  state_ = State::kStarted;
  return true;
}

bool Operation::StartAppend(int32_t registros, int32_t total) {
  // Bytes past the slots that are not room (kept at open, or left by a
  // transaction's compaction until its commit) are overwritten too, so they
  // need the journal.
  const int64_t slots_end = FileLength(saved_.NRegTotal, saved_.SizeReg);
  if (st_.durable || begun_ || length_ != slots_end ||
      (tx_ == nullptr ? journal_->needed() : slots_end < tx_->begin_length)) {
    return false;
  }
  commit_registros_ = registros;
  commit_total_ = total;
  appended_ = true;
  state_ = State::kStarted;
  return true;
}

bool Operation::StartOverwrite() {
  if (st_.durable || tx_ != nullptr || begun_) return false;
  // The length was just asked for; the next overwrites need not ask again
  // (an operation that appends grows room of its own).
  if (length_ == FileLength(saved_.NRegTotal, saved_.SizeReg)) file().PlaceSentinel(length_);
  unjournaled_ = true;
  state_ = State::kStarted;
  return true;
}

bool Operation::StartUnwritten(const Header& commit) {
  if (tx_ == nullptr || begun_) return false;
  commit_ = commit;
  has_commit_ = true;
  state_ = State::kStarted;
  return true;
}

bool Operation::Undoable(int64_t offset, size_t n) {
  return undo_.Bytes(file(), offset, std::min<size_t>(n, static_cast<size_t>(length_ - offset)));
}

// Where the cut back to the call's starting length gives the bytes back (an
// append's), nothing more is looked up.
bool Operation::WriteEntry(int64_t k, const BTree& e) {
  CheckSaved(true, k, 1);
  const int64_t offset = EntryOffset(k, saved_.SizeReg);
  if (undoing_ && offset < length_ && !entries_here_.Has(k) &&
      !(k >= kept_first_ && k < kept_end_) && !Undoable(offset, kEntrySize)) {
    return false;
  }
  if (!file().WriteEntry(k, e)) return false;
  if (shift_named_ && k >= shift_first_ && k <= shift_last_) ++shift_written_;
  return true;
}

bool Operation::WriteData(int64_t slot, const void* buf) {
  CheckSaved(false, slot, 1);
  const int64_t offset = DataOffset(slot, saved_.SizeReg);
  if (undoing_ && offset < length_ && !data_here_.Has(slot) &&
      !Undoable(offset, static_cast<size_t>(saved_.SizeReg))) {
    return false;
  }
  return file().WriteData(slot, buf);
}

bool Operation::ShiftEntries(int64_t first, int64_t count, int delta) {
  CheckSaved(true, first + delta, count);
  if (undoing_ && count > 0) {
    // Undone as a shift back; the entry it overwrites without moving on is
    // kept when it lies inside the call's starting length.
    const int64_t lost = delta > 0 ? first + count : first - 1;
    const bool inside = EntryOffset(lost, saved_.SizeReg) + kEntrySize <= length_;
    if (!undo_.Shift(file(), first, count, delta, inside)) return false;
  }
  int64_t moved = -1;
  if (shift_named_) {
    // Every target lies in the shift named; how far it got is known even
    // after a fault behind the view.
    int64_t reached = 0;
    const bool ok = file().ShiftEntries(first, count, delta, &moved, &reached);
    shift_written_ += ok ? count : reached;
    return ok;
  }
  if (file().ShiftEntries(first, count, delta, &moved)) return true;
  if (undoing_) {
    if (moved >= 0) {
      undo_.ShiftBrokeOff(moved);
    } else {
      // Where it broke off is not known: nothing of this call can be undone
      // alone.
      undo_lost_ = true;
    }
  }
  return false;
}

bool Operation::Grow(int64_t length) {
  return file().GrowFor(FileLength(saved_.NRegTotal, saved_.SizeReg), length);
}

void Operation::UndoAppend() {
  // Only the counts can have changed inside the old length, and only if
  // their own write failed part-way; what lies past it goes with the cut.
  // Should even the cut fail, the engine takes the file for its old length
  // and the close (or the next open) cuts it; a file cut shorter underneath
  // meanwhile is left so (see RoomFile::CutOrAssume).
  SlotFile& f = file();
  if (counts_tried_) f.WriteHeader(saved_);
  f.CutOrAssume(length_);
}

void Operation::UndoCall() {
  SlotFile& f = file();
  journal_->DropSegment();
  const bool alone = undoing_ && !undo_lost_ && undo_.Apply(f) &&
                     (!sealed_ || journal_->UndoSegment(f)) && f.CutOrAssume(length_);
  if (alone) return;
  // The whole transaction goes back; should even that fail, it is owed, and
  // nothing is read or written until it is made.
  tx_->doomed = true;
  tx_->order.reset();
  if (tx_->journaled) journal_->RollBack(f);
  f.CutOrAssume(tx_->begin_length);
  saved_ = tx_->begin;
  saved_actual_ = tx_->begin_actual;
}

int Operation::Fail(int code) {
  // When even the rollback fails, it is owed: the next operation, or the
  // next open, makes it before anything else.
  if (logged_ && state_ == State::kStarted) {
    journal_->redo().Undo(file(), std::move(change_undo_));
  } else if (append_logged_ && state_ == State::kStarted) {
    file().CutOrAssume(length_);
  } else if (tx_ != nullptr && state_ != State::kFinished) {
    UndoCall();
  } else if (state_ == State::kStarted && !unjournaled_) {
    if (appended_) {
      UndoAppend();
    } else {
      if (shift_named_) journal_->ShiftWritten(shift_written_);
      journal_->RollBack(file());
    }
  }
  state_ = State::kFinished;
  *st_.header = saved_;
  *st_.current = saved_actual_;
  status_ = st_.Fail(code);
  return status_;
}

bool Operation::AppendToLog(bool data_synced) {
  return journal_->redo().AppendOrCheckpoint(file(), saved_, length_, redo_, data_synced);
}

int Operation::CommitLogged() {
  RedoLog& log = journal_->redo();
  if (append_logged_) {
    // The slots reach the disk before the record that says they are there.
    int64_t length = 0;
    if (!file().Sync() || !file().Length(&length)) return Abort();
    redo_.length = length;
    if (!AppendToLog(true)) return Abort();
    log.Synced(length);
    logged_ = true;
    append_logged_ = false;
  }
  if (has_commit_ && !file().WriteHeader(commit_)) return Abort();
  state_ = State::kFinished;
  if (has_commit_) *st_.header = commit_;
  CheckLogged();
  // A checkpoint that fails is tried again after the next change.
  if (log.full()) log.Checkpoint(file());
  return status_;
}

void Operation::CheckLogged() {
#ifdef TOLVEX_CHECK_SAVES
  constexpr size_t kMaxItemChecked = 4096;
  // Only what could be read is compared: a fault-injecting file may refuse.
  uint8_t now[kMaxItemChecked];
  int64_t length = 0;
  bool wrong = file().Length(&length) && length != redo_.length;
  for (const journal_record::LogPut& p : redo_.puts) {
    for (uint32_t at = 0; at < p.size; at += sizeof now) {
      const size_t n = std::min<size_t>(sizeof now, p.size - at);
      wrong = wrong ||
              (file().ReadBytes(p.offset + at, now, n) && std::memcmp(now, p.after + at, n) != 0);
    }
  }
  if (wrong) {
    std::fprintf(stderr, "a change writes other than its redo record says\n");
    std::abort();
  }
#endif
}

int Operation::Commit() {
  if (state_ == State::kStarted && (logged_ || append_logged_)) return CommitLogged();
  if (state_ != State::kStarted || unjournaled_) return Skip();
  if (tx_ != nullptr) {
    // The new counts hold in memory; the transaction's commit writes them.
    state_ = State::kFinished;
    if (appended_) {
      st_.header->NRegistros = commit_registros_;
      st_.header->NRegTotal = commit_total_;
    } else if (has_commit_) {
      *st_.header = commit_;
    }
    if (cut_length_ >= 0) tx_->cut_owed = true;
    return status_;
  }
  // Durable: the data reaches the disk before the header (or the voiding)
  // that declares it whole, and the header before the record is given up.
  const bool durable = st_.durable;
  if (durable && !file().Sync()) return Abort();
  if (appended_) {
    counts_tried_ = true;
    if (!file().WriteCounts(commit_registros_, commit_total_)) return Abort();
    state_ = State::kFinished;
    st_.header->NRegistros = commit_registros_;
    st_.header->NRegTotal = commit_total_;
    return status_;
  }
  if (!has_commit_) {
    // No header tells that the operation is complete: only the voided
    // record does, or the next open would roll it back.
    if (!journal_->CompleteByVoiding()) return Abort();
    state_ = State::kFinished;
    // Not known to be on the disk, though complete here: code 8, new state.
    if (durable && !journal_->Sync()) status_ = st_.Fail(kTolvexIoError);
    return status_;
  }
  if (!file().WriteHeader(commit_) || (durable && !file().Sync())) return Abort();
  state_ = State::kFinished;
  *st_.header = commit_;
  // The header is in place: a cut that fails leaves a sound file, longer
  // than its slots, and the cut is owed.
  if (!journal_->CompleteAfterHeader(file())) status_ = st_.Fail(kTolvexIoError);
  return status_;
}

int Operation::Skip() {
  state_ = State::kFinished;
  return 0;
}

}  // namespace tolvex
