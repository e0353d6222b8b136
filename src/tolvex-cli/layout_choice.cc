// The choice of a file's layout.
#include "layout_choice.h"

#include <sys/stat.h>

#include <cstring>

#include "format/format.h"
#include "record.h"

namespace tolvex_cli {
namespace {

bool SavedLayoutThere(const std::string& file) {
  struct stat st;
  return !file.empty() && ::stat(SavedLayoutName(file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string SavedLayoutName(const std::string& file) { return file + "-layout.h"; }

bool LayoutKnown(const Options& o) { return !o.layout.empty() || SavedLayoutThere(o.file); }

bool IsDummyFile(const Header& h) {
  const YourHeader d = DummyProgramHeader();
  return h.SizeReg == static_cast<int32_t>(sizeof(DummyStruct)) &&
         std::memcmp(h.MyHeader.ProgName, d.ProgName, sizeof d.ProgName) == 0;
}

bool LayoutFor(const Options& o, const Header* h, Layout* layout, std::string* error,
               std::string* note) {
  // What the declaration's reader noted (a pointer read as its bytes) goes with it.
  const auto made = [&](const std::string& source) {
    if (!MakeLayout(source, o.layout_options, layout, error)) return false;
    for (const std::string& n : layout->notes) *note += (note->empty() ? "" : "\ntolvex: ") + n;
    return true;
  };
  if (!o.layout.empty()) return made(o.layout);
  if (SavedLayoutThere(o.file)) {
    *note = "reading " + o.file + " with the layout saved in " + SavedLayoutName(o.file);
    return made(SavedLayoutName(o.file));
  }
  if (h != nullptr && IsDummyFile(*h)) {
    *layout = DummyLayout();
    return true;
  }
  if (h == nullptr || (tolvex::HeaderFaults(*h) & tolvex::kRecordSizeOutOfRange)) {
    *error = "no --layout given, and the file's record size says nothing";
    return false;
  }
  *layout = RawLayout(h->SizeReg);
  *note =
      "no --layout: each record is one column of raw bytes; 'tolvex layout FILE' "
      "guesses a declaration ('--save' keeps it beside the file for every command)";
  return true;
}

}  // namespace tolvex_cli
