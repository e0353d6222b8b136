// The object's lifecycle: construction, opening or creating a data file,
// closing, the error texts and the accessors.
//
// Opening takes the file's exclusive lock before it reads anything, and
// refuses (code 3, file untouched) a file whose header cannot describe it:
// shorter than the header or than the slots it counts, or with counts that
// contradict each other. A new file is created only where no file exists,
// and appears under its name with its header already in it. The data file's
// folder is held while it is in use, so its journal is always the one beside
// it. Past the slots, only what the engine left there (room grown ahead, an
// append that died) is cut, at open and at close; other bytes there stay.
// Closing keeps the journal when the sync fails or a record is owed.
#include "tolvex/tolvex.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "api/sort_gather.h"
#include "format/format.h"
#include "inspect/journal_view.h"
#include "io/path_parts.h"
#include "io/system_error.h"
#include "journal/journal.h"
#include "ops/engine_state.h"
#include "ops/file_lifetime.h"
#include "ops/transaction.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace {

// The header fields a new file starts with; MyHeader is the program's own.
void SetFormatFields(tolvex::Header* h) {
  h->VerHi = tolvex::kFormatVerHi;
  h->VerLow = tolvex::kFormatVerLow;
  h->Eof_Code = tolvex::kEofCode;
  std::memcpy(h->NBD, tolvex::kSignature, sizeof h->NBD);
}

// Creates `name` in `folder` for records of `size_reg` bytes, showing its
// header from its first instant: *h, with the format's fields and no slot;
// false when no such file can be, or was, made.
bool CreateWithHeader(tolvex::Folder& folder, const std::string& name, int32_t size_reg, Header* h,
                      std::unique_ptr<tolvex::File>* f) {
  SetFormatFields(h);
  h->NRegistros = 0;
  h->NRegTotal = 0;
  h->SizeReg = size_reg;
  if (tolvex::HeaderFaults(*h) != tolvex::kHeaderFits) return false;
  uint8_t bytes[tolvex::kHeaderSize];
  tolvex::EncodeHeader(*h, bytes);
  return folder.CreateLocked(name, bytes, sizeof bytes, f) == tolvex::OpenStatus::kOk;
}

}  // namespace

Tolvex::Tolvex() : Tolvex(tolvex::FileSystem::Default()) {}

Tolvex::Tolvex(tolvex::FileSystem* fs)
    : lError(tolvex::kTolvexOk), cError{}, MyHeader{}, TolvexHeader{}, fs_(fs) {
  TolvexHeader.NRegistros = 0;
  TolvexHeader.NRegTotal = 0;
  TolvexHeader.SizeReg = 0;
  SetFormatFields(&TolvexHeader);
  std::memset(TolvexHeader.MyHeader.ProgName, ' ', sizeof TolvexHeader.MyHeader.ProgName);
  TolvexHeader.MyHeader.VerHi = 0;
  TolvexHeader.MyHeader.VerLow = 0;
  std::memset(TolvexHeader.MyHeader.Other, ' ', sizeof TolvexHeader.MyHeader.Other);
  NRegActual = 0;
}

Tolvex::~Tolvex() { CerrarReg(); }

int32_t Tolvex::Registros() const { return TolvexHeader.NRegistros; }
int32_t Tolvex::NRegTotal() const { return TolvexHeader.NRegTotal; }
int32_t Tolvex::RegActual() const { return NRegActual; }

void Tolvex::SetDurable(bool on) {
  if (in_callback_) {
    Fail(kTolvexIoError);
    return;
  }
  // The records a transaction sealed so far were (or were not) synced for
  // the mode it began in: switched half-way, a power cut could find data
  // written behind a record that never reached the disk. The mode changes
  // between transactions only.
  if (tx_open_ && on != durable_) {
    Enter("SetDurable");
    Fail(kTolvexIoError);
    return;
  }
  durable_ = on;
  if (folder_) folder_->SetDurable(on);
  if (journal_) journal_->set_durable(on);
  if (file_) tolvex::FileLifetime::SetDurable(*journal_, *file_, on);
}

int Tolvex::Fail(int code) {
  lError = static_cast<tolvex::Error>(code);
  ObtenError(lError);
  system_error_ = (code == 1 || code == 8) ? errno : 0;
  DescribeFailure();
  return 1;
}

void Tolvex::DescribeFailure() {
  const char* what = TolvexErrorText(lError);
  if (system_error_ != 0) {
    char words[96];
    std::snprintf(error_text_, sizeof error_text_, "%s: %s (%s)", call_, what,
                  tolvex::SystemErrorWords(system_error_, words, sizeof words));
  } else {
    std::snprintf(error_text_, sizeof error_text_, "%s: %s", call_, what);
  }
}

int Tolvex::RefuseReadOnly() {
  errno = EBADF;  // what a write on a descriptor open for reading gets
  return Fail(kTolvexIoError);
}

int Tolvex::RefuseNull() {
  if (in_callback_) return Fail(kTolvexIoError);
  return Fail(in_use_ ? kTolvexBadPosition : kTolvexNotInUse);
}

tolvex::EngineState Tolvex::State() {
  return {file_.get(),
          journal_.get(),
          tx_.get(),
          &tx_open_,
          &TolvexHeader,
          &NRegActual,
          in_use_,
          read_only_,
          in_callback_,
          durable_,
          this,
          [](void* self, int code) { return static_cast<Tolvex*>(self)->Fail(code); },
          [](void* self) { return static_cast<Tolvex*>(self)->RefuseReadOnly(); },
          sort_memory_,
          [](void* self) { return tolvex::DefaultSortMemory(*static_cast<Tolvex*>(self)->fs_); }};
}

void Tolvex::Release() {
  file_.reset();  // closing the descriptor releases the lock
  journal_.reset();
  folder_.reset();
  in_use_ = false;
  read_only_ = false;
}

int Tolvex::AbrirReg(const char* file, int32_t sizereg) {
  return AbrirReg(file, sizereg, tolvex::OpenMode::kCreate);
}

// Memory that cannot be had (std::bad_alloc, from here or a FileSystem) is
// code 7; what was opened by then is let go of, its descriptors with it.
int Tolvex::AbrirReg(const char* file, int32_t sizereg, tolvex::OpenMode mode) try {
  if (in_callback_) return Fail(kTolvexIoError);
  // A file still in use is closed first, so its stream and lock are not lost.
  CerrarReg();
  Enter("AbrirReg");
  if (file == nullptr) return Fail(kTolvexCannotInit);
  const bool read_only = mode == tolvex::OpenMode::kReadOnly;
  TolvexHeader.MyHeader = MyHeader;
  auto refuse = [this](int code) {
    Release();
    return Fail(code);
  };

  // The folder is held from here on, so the journal beside the file stays
  // where it is whatever the working directory becomes.
  const tolvex::PathParts parts = tolvex::SplitPath(file);
  const std::string& name = parts.name;
  // A name whose journal's name would be too long for a file name could
  // never have its changes protected: refused before anything is made.
  if (name.empty() || tolvex::JournalName(name).size() > NAME_MAX ||
      fs_->OpenFolder(parts.folder, &folder_) != tolvex::OpenStatus::kOk) {
    return refuse(kTolvexCannotInit);
  }
  folder_->SetDurable(durable_);
  std::unique_ptr<tolvex::File> f;
  tolvex::OpenStatus st = read_only ? folder_->OpenShared(name, &f) : folder_->OpenLocked(name, &f);
  if (st == tolvex::OpenStatus::kNotFound && mode != tolvex::OpenMode::kCreate) {
    errno = ENOENT;
    return refuse(kTolvexCannotInit);
  }
  if (st == tolvex::OpenStatus::kNotFound) {
    // Only a name that does not exist is created: an existing file that
    // cannot be opened (no permission, a directory, locked) is never
    // replaced.
    Header h = TolvexHeader;
    if (!CreateWithHeader(*folder_, name, sizereg, &h, &f)) return refuse(kTolvexCannotInit);
    TolvexHeader = h;
  } else if (st != tolvex::OpenStatus::kOk) {
    return refuse(kTolvexCannotInit);
  }

  // An operation cut short by the death of its process is undone (or, if
  // it had written its header, finished) before anything is looked at; a
  // record for some other file state is discarded untouched.
  // A reader may not repair: it sees the file through the journal, as the
  // next open for update will leave it (the shared lock keeps writers off,
  // so a journal there is a dead process's).
  if (read_only && tolvex::ViewThroughJournal(*folder_, tolvex::JournalName(name), &f).kind ==
                       tolvex::JournalVerdict::Kind::kUnusable) {
    return refuse(kTolvexCannotInit);
  }
  // The same for what the redo log of a dead durable writer holds.
  bool viewed = true;
  if (read_only &&
      tolvex::ViewThroughLog(*folder_, tolvex::RedoLogName(name), &f, &viewed) ==
          tolvex::LogVerdict::kApplies &&
      !viewed) {
    return refuse(kTolvexCannotInit);
  }
  auto sf = std::make_unique<tolvex::SlotFile>(std::move(f));
  journal_ = std::make_unique<tolvex::Journal>(folder_.get(), tolvex::JournalName(name),
                                               tolvex::RedoLogName(name));
  journal_->set_durable(durable_);
  if (!read_only && !tolvex::FileLifetime::Recover(*journal_, *sf)) {
    return refuse(kTolvexCannotInit);
  }
  int64_t length = 0;
  if (!sf->Length(&length)) return refuse(kTolvexCannotInit);
  if (length < tolvex::kHeaderSize) return refuse(kTolvexIncompatible);
  Header h = TolvexHeader;
  if (!sf->ReadHeader(&h)) return refuse(kTolvexCannotInit);
  TolvexHeader = h;
  if (h.SizeReg != sizereg || h.VerHi != tolvex::kFormatVerHi) return refuse(kTolvexIncompatible);
  // A header that cannot describe this file: counts that contradict each
  // other, a record size no file can have, fewer bytes than its slots.
  if (tolvex::HeaderFaults(h, length) != tolvex::kHeaderFits) return refuse(kTolvexIncompatible);
  // Past the slots, only what the engine itself left there is cut.
  tolvex::FileLifetime::Opened(*sf, h, length, read_only);
  sf->SetRecordSize(h.SizeReg);
  tolvex::FileLifetime::SetDurable(*journal_, *sf, durable_);
  file_ = std::move(sf);
  in_use_ = true;
  read_only_ = read_only;
  ever_opened_ = true;
  return 0;
} catch (const std::bad_alloc&) {
  Release();
  return Fail(kTolvexNoMemory);
}

int Tolvex::Close() {
  if (in_callback_) return Fail(kTolvexIoError);
  if (!in_use_) return 0;
  // A transaction still open is rolled back, as a connection closed with
  // one pending is elsewhere.
  if (tx_open_) Rollback();
  Enter("Close");
  if (read_only_) {  // nothing was written, nothing beside the file is touched
    Release();
    return 0;
  }
  // What is not on the disk may still need the journal: it stays when the
  // sync fails, and so does a record that is still owed.
  // The room grown ahead goes first, so the file closes at its slots' length.
  const bool trimmed = tolvex::FileLifetime::DropRoom(*file_);
  const bool synced = file_->Sync();
  int status = 0;
  if (!synced || !trimmed) status = Fail(kTolvexIoError);
  journal_->Close(!synced);  // removed while the lock still covers it
  Release();
  return status;
}

void Tolvex::CerrarReg() { Close(); }
