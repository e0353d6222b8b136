// The command `layout`: the guess at a file's record declaration, from up to
// a thousand of its records (live ones, then deleted ones; what salvage
// reads of a damaged file or of records of another size than the header's).
#include <sys/stat.h>

#include "command.h"
#include "commands.h"
#include "guess.h"
#include "records.h"
#include "sample.h"

namespace tolvex_cli {
namespace {

// Turns a data file into a C declaration of its records and prints it, writes it to a named output
// or saves it beside the file. The command object collects the options and the file name into one
// argument struct, which the guessing function then reads without changing it. That function
// checks the file, settles the record size, samples records of that size and hands the sample to
// the guesser. Messages go to the error stream, so the output carries the declaration alone.
constexpr std::string_view kLayoutCommandHelp =
    "Usage: tolvex layout [--save] [--record-size N] [-o OUT] FILE\n"
    "Guesses a C declaration of FILE's records from the bytes of its live and\n"
    "deleted records (texts, also ones that fill their field, hold line breaks or\n"
    "stale bytes after their NUL; 1-, 2- and 4-byte integers; floats and doubles;\n"
    "raw bytes; runs of zeros) and prints it, with an example value of each\n"
    "member. Edit the names and pass it back with --layout, or:\n"
    "  --record-size N     records are N bytes, whatever the header says (a broken\n"
    "                      header: what salvage reads is guessed from)\n"
    "  --save              write it to FILE-layout.h (never over one that is\n"
    "                      there); every command given no --layout then reads\n"
    "                      FILE with it, and dump gives CSV\n"
    "  -o OUT              write it to OUT\n";

struct LayoutCommandArgs {
  std::string file;
  bool save = false;        // the guess goes beside the file, for every command
  // 0 means the option was not given, and the header's own size is then used.
  int32_t record_size = 0;  // --record-size: the size of the records, not the header's
  OutputArgs output;
};

int GuessLayout(const LayoutCommandArgs& o, Io io) {
  Opened f;
  OpenOptions options;
  options.any_bytes = o.record_size != 0;  // a header broken enough to need it
  if (OpenAndCheck(o.file, io, &f, options) != kExitOk) return kExitUnreadable;
  const tolvex::CheckReport& report = f.report;
  // Must come before any use of the header: a shorter file has no complete one to take a record
  // size from.
  if (report.length < tolvex::kHeaderSize) {
    io.err << "tolvex: " << o.file << ": no header can be read\n";
    return kExitFault;
  }
  const Header& h = report.header;
  const int32_t size = o.record_size != 0 ? o.record_size : h.SizeReg;
  // Only a size taken from the header is judged here, since --record-size overrides it. Other
  // header faults do not stop the guess.
  if (o.record_size == 0 && (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange)) {
    io.err << "tolvex: " << o.file << ": the header's record size " << h.SizeReg
           << " is broken; --record-size N reads records of N bytes\n";
    return kExitFault;
  }
  std::vector<std::vector<uint8_t>> sample;
  std::string error;
  int status = kExitOk;
  // Either condition is reported but does not end the run. With a header size of 64 and
  // --record-size 80, a sound file is still read as 80-byte records and its guess written, yet the
  // command ends with kExitFault.
  if (!report.sound() || size != h.SizeReg) {
    io.err << "tolvex: " << o.file << (report.sound() ? "" : " is damaged;")
           << (size != h.SizeReg ? " reading records of " + std::to_string(size) +
                                       " bytes, not the header's " + std::to_string(h.SizeReg) + ";"
                                 : std::string())
           << " guessing from what salvage can read\n";
    status = kExitFault;
  }
  if (!SampleRecords(f, &sample, &error, size)) {
    io.err << "tolvex: " << o.file << ": " << error << "\n";
    return kExitUnreadable;
  }
  if (sample.empty()) {
    io.err << "tolvex: " << o.file << " holds no records, live or deleted: there is nothing "
           << "to guess a layout from\n";
    return kExitFault;
  }
  const std::string guess = GuessDeclaration(sample, size, o.file);
  if (o.save) {
    // A layout saved before may hold the user's own names: never replaced.
    const std::string saved = SavedLayoutName(o.file);
    struct stat st;
    // lstat does not follow links, so even a link whose target is gone counts as existing and is
    // left alone.
    if (::lstat(saved.c_str(), &st) == 0) {
      io.err << "tolvex: " << saved << " exists; edit it, or remove it to save a new guess\n";
      return kExitFault;
    }
    Output output(saved, io);
    if (!output.Open(o.file)) return kExitFault;
    output.stream() << guess;
    // The result of Finish is tested before the message, so a file is reported as saved only once
    // its output has ended well.
    if (const int st_out = output.Finish(); st_out != kExitOk) return st_out;
    io.err << "tolvex: saved in " << saved << "; commands without --layout read " << o.file
           << " with it\n";
    return status;
  }
  Output output(o.output, io);
  if (!output.Open(o.file)) return kExitFault;
  output.stream() << guess;
  const int out_status = output.Finish();
  // A failed output outranks the earlier status; otherwise the fault noted for a damaged file or a
  // differing size is what the caller gets.
  return out_status != kExitOk ? out_status : status;
}

class LayoutCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    set.Flag("--save", &a_.save);
    // The callback writes into a_ through this, so the command must outlive the parsing of its
    // options.
    set.Value("--record-size", [this](const std::string& value, std::string* error) {
      return ParseRecordSize(value, &a_.record_size, error);
    });
    a_.output.Declare(set);
  }
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    return OneFile(operands, &a_.file, error);
  }
  int Run(Io io) override { return GuessLayout(a_, io); }
  std::string Help() const override { return std::string(kLayoutCommandHelp); }

 private:
  LayoutCommandArgs a_;
};

}  // namespace

std::unique_ptr<Command> MakeLayoutCommand() { return std::make_unique<LayoutCommand>(); }

}  // namespace tolvex_cli
