// The command `layout`: the guess at a file's record declaration, from up to
// a thousand of its records (live ones; deleted ones when it has no other;
// what salvage reads of a damaged file).
#include <sys/stat.h>

#include "command.h"
#include "commands.h"
#include "guess.h"
#include "sample.h"

namespace tolvex_cli {
namespace {

constexpr std::string_view kLayoutCommandHelp =
    "Usage: tolvex layout [--save] [-o OUT] FILE\n"
    "Guesses a C declaration of FILE's records from their bytes (texts, also ones\n"
    "that fill their field or hold line breaks; 1-, 2- and 4-byte integers;\n"
    "floats and doubles; raw bytes; runs of zeros) and prints it, with an example\n"
    "value of each member. Edit the names and pass it back with --layout, or:\n"
    "  --save              write it to FILE-layout.h (never over one that is\n"
    "                      there); every command given no --layout then reads\n"
    "                      FILE with it, and dump gives CSV\n"
    "  -o OUT              write it to OUT\n";

struct LayoutCommandArgs {
  std::string file;
  bool save = false;  // the guess goes beside the file, for every command
  OutputArgs output;
};

int GuessLayout(const LayoutCommandArgs& o, Io io) {
  Opened f;
  if (OpenAndCheck(o.file, io, &f) != kExitOk) return kExitUnreadable;
  const tolvex::CheckReport& report = f.report;
  if (report.length < tolvex::kHeaderSize) {
    io.err << "tolvex: " << o.file << ": no header can be read\n";
    return kExitFault;
  }
  const Header& h = report.header;
  if (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) {
    io.err << "tolvex: " << o.file << ": the header's record size " << h.SizeReg << " is broken\n";
    return kExitFault;
  }
  std::vector<std::vector<uint8_t>> sample;
  std::string error;
  int status = kExitOk;
  if (!report.sound()) {
    io.err << "tolvex: " << o.file << " is damaged; guessing from what salvage can read\n";
    status = kExitFault;
  }
  if (!SampleRecords(f, &sample, &error)) {
    io.err << "tolvex: " << o.file << ": " << error << "\n";
    return kExitUnreadable;
  }
  if (sample.empty()) {
    io.err << "tolvex: " << o.file << " holds no records, live or deleted: there is nothing "
           << "to guess a layout from\n";
    return kExitFault;
  }
  const std::string guess = GuessDeclaration(sample, h.SizeReg, o.file);
  if (o.save) {
    // A layout saved before may hold the user's own names: never replaced.
    const std::string saved = SavedLayoutName(o.file);
    struct stat st;
    if (::lstat(saved.c_str(), &st) == 0) {
      io.err << "tolvex: " << saved << " exists; edit it, or remove it to save a new guess\n";
      return kExitFault;
    }
    Output output(saved, io);
    if (!output.Open(o.file)) return kExitFault;
    output.stream() << guess;
    if (const int st_out = output.Finish(); st_out != kExitOk) return st_out;
    io.err << "tolvex: saved in " << saved << "; commands without --layout read " << o.file
           << " with it\n";
    return status;
  }
  Output output(o.output, io);
  if (!output.Open(o.file)) return kExitFault;
  output.stream() << guess;
  const int out_status = output.Finish();
  return out_status != kExitOk ? out_status : status;
}

class LayoutCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    set.Flag("--save", &a_.save);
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
