// The object's lifecycle: construction, opening or creating a data file,
// closing, the error texts and the accessors.
//
// Opening takes the file's exclusive lock before it reads anything, and
// refuses (code 3, file untouched) a file whose header cannot describe it:
// shorter than the header or than the slots it counts, or with counts that
// contradict each other. A new file is created only where no file exists.
#include "tolvex.h"

#include <cstring>

#include "file.h"
#include "format.h"
#include "journal.h"
#include "slot_file.h"

namespace {

// CP850 texts: 0xA2 is a small o with acute, 0xA4 a small n with tilde.
constexpr const char* kMessages[9] = {
    "No hay errores",
    "Imposible inicializar base de datos",
    "No se puede abrir el fichero",
    "Version de fich. incompatible",
    "No se pudo acceder a esa posici\xA2n.",
    "No hay base de datos en uso...",
    "Tama\xA4os de estructuras no coinciden",
    "Memoria insuficiente. Operaci\xA2n cancelada",
    "Acceso de operacion no permitida.",
};

// The header fields a new file starts with; MyHeader is the program's own.
void SetFormatFields(Header* h) {
  h->VerHi = tolvex::kFormatVerHi;
  h->VerLow = tolvex::kFormatVerLow;
  h->Eof_Code = tolvex::kEofCode;
  std::memcpy(h->NBD, tolvex::kSignature, sizeof h->NBD);
}

}  // namespace

Tolvex::Tolvex() : Tolvex(tolvex::FileSystem::Default()) {}

Tolvex::Tolvex(tolvex::FileSystem* fs)
    : lError(0), cError{}, MyHeader{}, TolvexHeader{}, filename{}, A(nullptr), B(nullptr), fs_(fs) {
  TolvexHeader.NRegistros = 0;
  TolvexHeader.NRegTotal = 0;
  TolvexHeader.SizeReg = 0;
  SetFormatFields(&TolvexHeader);
  std::memset(TolvexHeader.MyHeader.ProgName, ' ', sizeof TolvexHeader.MyHeader.ProgName);
  TolvexHeader.MyHeader.VerHi = 0;
  TolvexHeader.MyHeader.VerLow = 0;
  std::memset(TolvexHeader.MyHeader.Other, ' ', sizeof TolvexHeader.MyHeader.Other);
  NRegActual = 0;
  rError = 1;
}

Tolvex::~Tolvex() { CerrarReg(); }

void Tolvex::ObtenError(int code) {
  if (code < 0 || code > 8) return;
  std::strncpy(cError, kMessages[code], sizeof cError - 1);
  cError[sizeof cError - 1] = '\0';
}

int32_t Tolvex::Registros() const { return TolvexHeader.NRegistros; }
int32_t Tolvex::NRegTotal() const { return TolvexHeader.NRegTotal; }
int32_t Tolvex::RegActual() const { return NRegActual; }

int Tolvex::Fail(int code) {
  lError = static_cast<int8_t>(code);
  ObtenError(lError);
  return 1;
}

int Tolvex::FailIo(const Header& saved, int32_t saved_actual) {
  TolvexHeader = saved;
  NRegActual = saved_actual;
  return Fail(8);
}

int Tolvex::FailAndUndo(const Header& saved, int32_t saved_actual) {
  // If even the rollback fails, the journal stays and the next operation, or
  // the next open, tries again.
  if (journal_->pending()) journal_->RollBack(*handle_Tolvex);
  return FailIo(saved, saved_actual);
}

bool Tolvex::Settled() {
  if (!journal_->stuck() || journal_->RollBack(*handle_Tolvex)) return true;
  Fail(8);
  return false;
}

int Tolvex::AbrirReg(const char* file, int32_t sizereg) {
  // A file still in use is closed first, so its stream and lock are not lost.
  CerrarReg();

  // 1. The program's header goes into the header copy.
  TolvexHeader.MyHeader = MyHeader;
  rError = 0;
  auto refuse = [this](int code) {
    rError = 1;
    return Fail(code);
  };

  // 2. Open an existing file for update; the lock is held from here on.
  std::unique_ptr<tolvex::File> f;
  tolvex::OpenStatus st = fs_->OpenExisting(file, &f);
  const std::string journal_path = tolvex::JournalPath(file);
  std::unique_ptr<tolvex::File> jf;
  if (st == tolvex::OpenStatus::kOk) {
    auto sf = std::make_unique<tolvex::SlotFile>(std::move(f));
    // An operation cut short by the death of its process is undone (or, if
    // it had written its header, finished) before anything is looked at.
    if (fs_->OpenJournal(journal_path, &jf) != tolvex::OpenStatus::kOk) return refuse(1);
    auto journal = std::make_unique<tolvex::Journal>(std::move(jf));
    if (journal->Recover(*sf) == tolvex::Journal::Recovery::kFailed) return refuse(1);
    int64_t length = 0;
    if (!sf->Length(&length)) return refuse(1);
    if (length < tolvex::kHeaderSize) return refuse(3);
    Header h = TolvexHeader;
    if (!sf->ReadHeader(&h)) return refuse(1);
    TolvexHeader = h;
    if (h.SizeReg != sizereg || h.VerHi != tolvex::kFormatVerHi) return refuse(3);
    // A header that cannot describe this file: counts that contradict each
    // other, a record size no file can have, fewer bytes than its slots.
    if (h.NRegistros < 0 || h.NRegistros > h.NRegTotal || h.SizeReg < 1 ||
        h.SizeReg > tolvex::kMaxRecordSize || length < tolvex::FileLength(h.NRegTotal, h.SizeReg)) {
      return refuse(3);
    }
    sf->SetRecordSize(h.SizeReg);
    handle_Tolvex = std::move(sf);
    journal_ = std::move(journal);
    path_ = file;
    return 0;
  }
  // Only a name that does not exist is created: an existing file that cannot
  // be opened (no permission, a directory, locked) is never replaced.
  if (st != tolvex::OpenStatus::kNotFound) return refuse(1);
  if (sizereg < 1 || sizereg > tolvex::kMaxRecordSize) return refuse(1);

  // A journal left beside a name that has no file belongs to nothing: it is
  // emptied before the file exists, so it can never be applied to the new one.
  if (fs_->OpenJournal(journal_path, &jf) != tolvex::OpenStatus::kOk || !jf->SetLength(0)) {
    return refuse(1);
  }
  auto journal = std::make_unique<tolvex::Journal>(std::move(jf));

  // 3. Create it with a fresh header and no slots.
  st = fs_->CreateNew(file, &f);
  if (st != tolvex::OpenStatus::kOk) return refuse(1);
  auto sf = std::make_unique<tolvex::SlotFile>(std::move(f));
  Header h = TolvexHeader;
  SetFormatFields(&h);
  h.NRegistros = 0;
  h.NRegTotal = 0;
  h.SizeReg = sizereg;
  if (!sf->WriteHeader(h)) {
    sf.reset();
    fs_->Remove(file);  // a headerless file would be refused by every later open
    return refuse(1);
  }
  TolvexHeader = h;
  sf->SetRecordSize(sizereg);
  handle_Tolvex = std::move(sf);
  journal_ = std::move(journal);
  path_ = file;
  return 0;
}

void Tolvex::CerrarReg() {
  if (rError == 1) return;
  if (handle_Tolvex) handle_Tolvex->Sync();
  // The journal goes unless it still holds an operation to undo; it is
  // removed while the lock still covers it.
  bool keep = journal_ && journal_->pending();
  journal_.reset();
  if (!keep) fs_->Remove(tolvex::JournalPath(path_));
  handle_Tolvex.reset();  // closing the descriptor releases the lock
  rError = 1;
}
