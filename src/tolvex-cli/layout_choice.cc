// The choice of a file's layout.
#include "layout_choice.h"

#include <cstring>

#include "format/format.h"
#include "preprocess.h"
#include "record.h"

namespace tolvex_cli {

// LayoutArgs::Declare ties the command line options to the fields that LayoutFor later reads, so
// the options must be parsed before a layout is asked for. LayoutFor tries its sources in a fixed
// order, and the first that applies decides: a given or saved layout that cannot be read is an
// error, not a reason to try the next one. Declarations go through MakeLayout with the parsed
// options; the dummy and raw layouts are built without them.
const std::string_view kLayoutHelp =
    "Layouts (--layout L):\n"
    "  dummy               the console program's 71-byte record (nombre, apellidos,\n"
    "                      DNI, Grupo)\n"
    "  'struct R { ... };' a C declaration of the record, as the DOS compilers laid\n"
    "                      it out: byte-packed, short/int 16-bit, long 32-bit,\n"
    "                      float/double IEEE; char x[N] is text (code page 850, up\n"
    "                      to its NUL), unsigned char x[N] raw bytes (hex), other\n"
    "                      arrays become columns x_0, x_1, ...\n"
    "  FILE.h              the old program's header file (#define sizes, #if,\n"
    "                      #include \"x.h\" beside it, typedefs, several structs:\n"
    "                      --struct NAME picks one)\n"
    "  --int 32            int and unsigned are 32-bit (default 16)\n"
    "  --align 2|4         members aligned as a compiler with that packing did\n"
    "  --define NAME[=V]   a macro for the header's #if lines, as the compiler's -D\n"
    "                      (repeatable)\n"
    "  --model small|large pointers without near/far are 2 bytes (small, the\n"
    "                      default) or 4 (large); pointers are read as raw bytes\n"
    "Without --layout the layout saved by 'tolvex layout --save' beside the file\n"
    "(FILE-layout.h) is used; without one, a file made by the console program is\n"
    "read as dummy, any other as one column of raw bytes.\n";

// The handlers write into this object through pointers and `this`, so it has to stay in place
// until parsing is over.
void LayoutArgs::Declare(OptionSet& set) {
  set.Value("--layout", &layout);
  set.Value("--struct", &options.struct_name);
  set.Value("--int", [this](const std::string& value, std::string* error) {
    if (!OneOf("--int", value, {"16", "32"}, error)) return false;
    options.int_bits = value == "16" ? 16 : 32;
    return true;
  });
  set.Value("--align", [this](const std::string& value, std::string* error) {
    if (!OneOf("--align", value, {"1", "2", "4"}, error)) return false;
    // OneOf has already limited the value to a single digit, so "4" becomes 4.
    options.align = value[0] - '0';
    return true;
  });
  set.Value("--define", [this](const std::string& value, std::string* error) {
    if (!ValidDefine(value)) {
      *error = "--define " + value + ": takes NAME or NAME=VALUE, NAME a C name";
      return false;
    }
    options.defines.push_back(value);
    return true;
  });
  set.Value("--model", [this](const std::string& value, std::string* error) {
    if (!OneOf("--model", value, {"small", "large"}, error)) return false;
    options.model = value == "large" ? MemoryModel::kLarge : MemoryModel::kSmall;
    return true;
  });
}

// Only words the message, newline included; comparing the sizes is up to the caller.
std::string SizeMismatch(const std::string& file, int32_t file_size, const Layout& l) {
  return "tolvex: " + file + " holds records of " + std::to_string(file_size) + " bytes; layout " +
         l.name + " has " + std::to_string(l.size) + "\n";
}

// Covers the same two sources that LayoutFor tries first, so the two must change together. True
// does not mean that the layout can be read.
bool LayoutKnown(const LayoutArgs& a, const std::string& file) {
  return !a.layout.empty() || SavedLayoutThere(file);
}

// Size and name must both match. The name is compared over the whole field, so different bytes
// behind its NUL make it another program's file.
bool IsDummyFile(const Header& h) {
  const YourHeader d = DummyProgramHeader();
  return h.SizeReg == static_cast<int32_t>(sizeof(DummyStruct)) &&
         std::memcmp(h.MyHeader.ProgName, d.ProgName, sizeof d.ProgName) == 0;
}

// h may be null, and then only a given or saved layout can succeed. On false, `error` says why.
bool LayoutFor(const LayoutArgs& a, const std::string& file, const Header* h, Layout* layout,
               std::string* error, std::string* note) {
  // What the declaration's reader noted (a pointer read as its bytes) goes with it.
  const auto made = [&](const std::string& source) {
    if (!MakeLayout(source, a.options, layout, error)) return false;
    // Appends to what `note` already holds: notes A and B on an empty note give A, then a new line
    // with "tolvex: B". After a saved layout they follow the sentence that names it.
    for (const std::string& n : layout->notes) *note += (note->empty() ? "" : "\ntolvex: ") + n;
    return true;
  };
  if (!a.layout.empty()) return made(a.layout);
  if (SavedLayoutThere(file)) {
    *note = "reading " + file + " with the layout saved in " + SavedLayoutName(file);
    return made(SavedLayoutName(file));
  }
  if (h != nullptr && IsDummyFile(*h)) {
    *layout = DummyLayout();
    return true;
  }
  // Masks out the record size fault alone, as RawLayout needs nothing else from the header; a file
  // with broken counts can still be read as raw bytes.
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
