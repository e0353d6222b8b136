// info: a file's header field by field and what it promises (its length,
// its free slots), and the check's verdict in a line.
#include <algorithm>
#include <cstring>

#include "command.h"
#include "commands.h"
#include "inspect/entry_reader.h"
#include "values.h"

namespace tolvex_cli {
namespace {

// InfoCommand keeps the operands from Finish, and Run hands each name to Info, which opens and
// checks the file once and then prints label and value lines from the report and header held by
// Opened. Raw header fields are printed even when they are odd, some with a remark beside them,
// while values computed from them are guarded by HeaderFaults first. The exit status follows from
// the opening, the length and the verdict, and each return of Info goes through FinishOut so that
// a failed write is not lost.
constexpr std::string_view kInfoHelp =
    "Usage: tolvex info FILE...\n"
    "Shows the header of FILE field by field (signature, end-of-file code, format\n"
    "version, the creating program's name and version, the program's own 200\n"
    "bytes (Other: as text when they are text, else in hex), NRegistros,\n"
    "NRegTotal, SizeReg), the file's length against the length the header\n"
    "promises, the free slots, top of the free stack first, and the check's\n"
    "verdict. A file that is not a data file of this format is said to be so in\n"
    "one line. The file is only read. Several FILEs: a block each, starting with\n"
    "its name ('file:'), and the worst exit status (2 over 1 over 0).\n";

// Limits the list of slots only; the count printed before it is the full one.
constexpr int64_t kFreeSlotsShown = 10;

// The search stops at p + width, so a field filled to its last byte without a NUL gives all its
// characters instead of running into the next field.
std::string TextField(const char* p, size_t width) {
  return std::string(p, static_cast<size_t>(std::find(p, p + width, '\0') - p));
}

// The text between double quotes (built by appending: GCC 12 misreads
// `"\"" + str` as an overlapping copy).
std::string Quoted(const std::string& text) {
  std::string out(1, '"');
  out.append(text);
  out.push_back('"');
  return out;
}

// std::to_string takes the int8_t as a number; put into a stream directly it would come out as a
// character.
std::string Version(int8_t hi, int8_t low) {
  return std::to_string(hi) + "." + std::to_string(low);
}

// Pads label and colon to 18 columns, with at least one space: "length:" has 7 characters and gets
// 11 spaces, while a longer label pushes its value to the right.
void Line(Io io, const char* label, const std::string& value) {
  std::string padded = std::string(label) + ":";
  padded.resize(std::max<size_t>(padded.size() + 1, 18), ' ');
  io.out << padded << value << "\n";
}

// The program's own bytes of the header: a text when they are one (up to
// the zeros that end them), else in hex; zeros after them are counted.
std::string OtherText(const char* p, size_t width) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  size_t used = width;
  while (used > 0 && b[used - 1] == 0) --used;
  const std::string zeros = std::to_string(width - used) + " zero bytes";
  // An all-zero field must end here: all_of is true for an empty range, which would show an empty
  // quoted text.
  if (used == 0) return zeros;
  // Bytes from 0x80 to 0xFE count as text. Only the zeros at the end were cut, so a zero between
  // two texts turns the whole field into hex.
  const bool text =
      std::all_of(b, b + used, [](uint8_t c) { return c >= 0x20 && c != 0x7F && c != 0xFF; });
  std::string shown;
  if (text) {
    shown = Quoted(ShownText(std::string(p, used)));
  } else {
    shown = "hex ";
    AppendHex(shown, b, static_cast<int32_t>(used));
  }
  return used == width ? shown : shown + ", then " + zeros;
}

// The free entries' slots, top of the stack first, or why they cannot be
// listed from this header.
std::string FreeSlots(tolvex::File& file, const Header& h, int64_t length) {
  // Any header fault stops here, before the counts are subtracted and the record size reaches
  // EntriesPresent and EntryReader.
  if (tolvex::HeaderFaults(h) != tolvex::kHeaderFits) {
    return "unknown: the header's counts or record size are broken";
  }
  const int64_t free = int64_t{h.NRegTotal} - h.NRegistros;
  std::string out = std::to_string(free);
  if (free == 0) return out;
  // The free entries run from NRegistros up to NRegTotal. With NRegTotal 50, NRegistros 20 and a
  // file long enough, end is 30: ten slots are read and ", ..." follows. A file cut short lowers
  // end too.
  const int64_t end = std::min<int64_t>({h.NRegTotal, tolvex::EntriesPresent(length, h.SizeReg),
                                         int64_t{h.NRegistros} + kFreeSlotsShown});
  tolvex::EntryReader reader(file, h.SizeReg, h.NRegistros, end);
  std::string list;
  BTree e;
  while (reader.Next(&e)) list += (list.empty() ? "" : ", ") + std::to_string(e.pos);
  if (list.empty()) return out;
  if (end < h.NRegTotal) list += ", ...";
  return out + " (slots, top first: " + list + ")";
}

struct InfoArgs {
  std::string file;
};

int Info(const InfoArgs& o, Io io) {
  Opened f;
  OpenOptions options;
  options.verdict_on_out = true;
  options.every_note = true;
  // A failed opening leaves before f.header() is used.
  if (OpenAndCheck(o.file, io, &f, options) != kExitOk) return FinishOut(io, kExitUnreadable);
  const int64_t length = f.report.length;
  const Header& h = f.header();
  if (length < tolvex::kHeaderSize) {
    Line(io, "length",
         std::to_string(length) + " bytes, shorter than the " +
             std::to_string(tolvex::kHeaderSize) + "-byte header");
    return FinishOut(io, kExitFault);
  }
  // Compares the whole field, bytes behind a NUL included, whereas TextField stops at the NUL; a
  // signature that looks right in print can still get the remark.
  const bool own_signature = std::memcmp(h.NBD, tolvex::kSignature, sizeof h.NBD) == 0;
  Line(io, "signature",
       Quoted(ShownText(TextField(h.NBD, sizeof h.NBD))) +
           (own_signature ? "" : " (not this format's signature)"));
  Line(io, "end-of-file code",
       std::to_string(h.Eof_Code) + (h.Eof_Code == tolvex::kEofCode ? "" : " (expected 26)"));
  Line(io, "format version",
       Version(h.VerHi, h.VerLow) +
           (h.VerHi == tolvex::kFormatVerHi ? "" : " (only version 1 files can be opened)"));
  Line(io, "program",
       Quoted(ShownText(TextField(h.MyHeader.ProgName, sizeof h.MyHeader.ProgName))));
  Line(io, "program version", Version(h.MyHeader.VerHi, h.MyHeader.VerLow));
  Line(io, "other", OtherText(h.MyHeader.Other, sizeof h.MyHeader.Other));
  Line(io, "NRegistros", std::to_string(h.NRegistros));
  Line(io, "NRegTotal", std::to_string(h.NRegTotal));
  Line(io, "SizeReg", std::to_string(h.SizeReg));
  std::string len = std::to_string(length) + " bytes";
  // Tests one flag, not the whole fault set: FileLength needs only a usable slot count and record
  // size, so other faults still allow the comparison.
  if (tolvex::HeaderFaults(h) & tolvex::kSlotsUnlocated) {
    len += "; the header promises no length (its record size or slot count is broken)";
  } else if (const int64_t promised = tolvex::FileLength(h.NRegTotal, h.SizeReg);
             promised == length) {
    len += ", as the header promises";
  } else if (f.room() > 0) {
    len += "; the header promises " + std::to_string(promised) + ", and " + f.RoomText();
  } else {
    len += "; the header promises " + std::to_string(promised);
  }
  Line(io, "length", len);
  Line(io, "free slots", FreeSlots(*f.file, h, length));
  // Notes do not affect the exit status; f.sound() decides it below.
  for (const std::string& note : f.report.notes) Line(io, "note", note);
  if (f.sound()) {
    Line(io, "check", "sound");
    return FinishOut(io, kExitOk);
  }
  // Adds the faults that were counted but not kept in the list: 3 violations and 40 unlisted print
  // as 43 faults.
  const int64_t faults = static_cast<int64_t>(f.report.violations.size()) + f.report.unlisted;
  Line(io, "check",
       "damaged, " + std::to_string(faults) + (faults == 1 ? " fault" : " faults") +
           " ('tolvex check' lists them)");
  return FinishOut(io, kExitFault);
}

// Finish has to succeed before Run, as it fills the files_ that Run walks through.
class InfoCommand : public Command {
 public:
  void Declare(OptionSet&) override {}
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    return SomeFiles(operands, &files_, error);
  }
  int Run(Io io) override {
    return EachFile(
        files_, io, [&](const std::string& file) { Line(io, "file", file); },
        [&](const std::string& file) { return Info({file}, io); });
  }
  std::string Help() const override { return std::string(kInfoHelp); }

 private:
  std::vector<std::string> files_;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace tolvex_cli
