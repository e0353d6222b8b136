// A data file opened beneath the engine, to leave beside it a journal
// record and the writes it covers as the death of a process part-way
// through an operation leaves them: the slots to read (and save) and, under
// them, the File itself to write to, since the slots' writes are the
// engine's scopes' own.
#pragma once

#include <memory>
#include <string>

#include "format/format.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace tolvex_test {

struct Beneath {
  std::unique_ptr<tolvex::Folder> folder;
  std::unique_ptr<tolvex::SlotFile> data;
  tolvex::File* raw = nullptr;  // owned by `data`
  int32_t size = 0;
  int64_t length = 0;
  Header header{};

  // Opens `name` in `dir`, locked, for records of `record_size` bytes.
  bool Open(const std::string& dir, const std::string& name, int32_t record_size) {
    std::unique_ptr<tolvex::File> f;
    if (tolvex::FileSystem::Default()->OpenFolder(dir, &folder) != tolvex::OpenStatus::kOk ||
        folder->OpenLocked(name, &f) != tolvex::OpenStatus::kOk) {
      return false;
    }
    raw = f.get();
    data = std::make_unique<tolvex::SlotFile>(std::move(f));
    size = record_size;
    data->SetRecordSize(size);
    return data->Length(&length) && data->ReadHeader(&header);
  }
  // Overwrites index entry k, as the operation's first write would.
  bool WriteEntry(int64_t k, const BTree& e) {
    uint8_t bytes[tolvex::kEntrySize];
    tolvex::EncodeEntry(e, bytes);
    return raw->WriteAt(tolvex::EntryOffset(k, size), bytes, sizeof bytes);
  }
};

}  // namespace tolvex_test
