// The text console of the program: clear screen, formatted print, key read
// without echo, formatted line input, discarding waiting input and ending with
// a status, on a Linux terminal or on redirected standard input and output.
//
// The escape sequences it writes and those it reads as keys are named in
// escape.h; everything else written is the program's own text, and line ends
// are sent as the texts give them.
//
// Guarantees:
// - Every Clrscr, Printf and Write is sent to the device at once, so all output
//   is out before any read of a key or a line (which flush once more).
// - Texts and input are code page 850 inside the program. With `utf8` set,
//   output is converted to UTF-8 and UTF-8 input to CP850 ('?' for what CP850
//   lacks) before a key or a formatted read sees it; otherwise bytes pass
//   unchanged both ways.
// - A key that sends an escape sequence is one key: Getch takes the whole
//   sequence and returns kSequenceKey, which no command uses; a lone ESC is
//   the key 0x1B. Inside a line such a key (or a lone ESC) is dropped whole,
//   so it never reaches a formatted read; the terminal's own line editing
//   (Backspace, Ctrl-U) stays. The same rule holds on a terminal and on a
//   pipe.
// - Formatted reads take input a whole line at a time into a buffer of their
//   own (scan.h); Getch never takes from it, it returns the next byte no
//   formatted read has taken. The two share one input stream.
// - End of input is final: Getch then returns kEndOfInput at once, and
//   formatted reads convert nothing.
// - PosixTerminal reads keys on a terminal in non-canonical mode without echo
//   (signals stay on) and lines in canonical mode with echo, and leaves the
//   terminal mode as it found it on every way out: destruction and exit().
//   SIGINT (Ctrl-C), SIGQUIT, SIGTERM, SIGHUP and SIGPIPE, on a terminal or
//   a pipe, end the input (unless they were ignored at the start): the read
//   in progress, or the next one, finds the end of input and EndSignal()
//   names the signal, so the program leaves by its own way out, which
//   closes its file, and then ends by that signal. Output the device no
//   longer takes is dropped once such a signal came, so nothing waits on it.
//   On SIGTSTP it restores the mode while stopped and takes it up again after.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cp850.h"
#include "scan.h"

namespace prueba {

// What a read is for: on a terminal a line is typed with echo and editing, a
// key is taken as pressed, without echo.
enum class InputMode { kLine, kKey };

// The device beneath the console: raw bytes out and in.
class Terminal {
 public:
  static constexpr int kEndOfInput = -1;
  static constexpr int kNoInputYet = -2;

  virtual ~Terminal() = default;
  // Queues bytes for output.
  virtual void Write(std::string_view bytes) = 0;
  // Sends the queued output.
  virtual void Flush() = 0;
  // The next input byte (0..255), or kEndOfInput once the input has ended.
  virtual int Read(InputMode mode) = 0;
  // Like Read, but waits at most `timeout_ms` for a byte that is not there
  // yet: kNoInputYet when none came by then.
  virtual int ReadWithin(InputMode mode, int timeout_ms) = 0;
  // Puts the device back into the state it was found in.
  virtual void Restore() = 0;
  // The signal that asked the program to end (Ctrl-C, kill, a hang-up...),
  // after which the input has ended for good; 0 when none came.
  virtual int EndSignal() const { return 0; }
};

// Standard input and output (file descriptors 0 and 1). Only one may exist
// at a time, since it installs process-wide signal handlers on a terminal.
class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void Write(std::string_view bytes) override;
  void Flush() override;
  int Read(InputMode mode) override;
  int ReadWithin(InputMode mode, int timeout_ms) override;
  void Restore() override;
  int EndSignal() const override;

 private:
  void SetMode(InputMode mode);
  int Take(InputMode mode, int timeout_ms);  // timeout_ms < 0: no limit

  bool tty_;
  bool have_mode_ = false;  // a mode has been set and not restored
  InputMode mode_ = InputMode::kLine;
  bool ended_ = false;
  std::string out_;
  unsigned char in_[4096];
  size_t in_len_ = 0;
  size_t in_next_ = 0;
};

// An in-memory device: input from a byte string, output collected. For tests
// and for fuzzing the input layer. `gaps` are input offsets where the bytes
// pause: a ReadWithin at one of them finds nothing, once; a Read waits them out.
class MemoryTerminal final : public Terminal {
 public:
  explicit MemoryTerminal(std::string input = {}, std::vector<size_t> gaps = {})
      : input_(std::move(input)), gaps_(std::move(gaps)) {}

  void Write(std::string_view bytes) override { pending_.append(bytes); }
  void Flush() override {
    output_ += pending_;
    pending_.clear();
  }
  int Read(InputMode) override {
    if (next_ >= input_.size()) return kEndOfInput;
    gap_passed_ = next_;
    return static_cast<unsigned char>(input_[next_++]);
  }
  int ReadWithin(InputMode mode, int) override {
    if (next_ != gap_passed_ && next_ < input_.size() &&
        std::find(gaps_.begin(), gaps_.end(), next_) != gaps_.end()) {
      gap_passed_ = next_;
      return kNoInputYet;
    }
    return Read(mode);
  }
  void Restore() override {}

  // Output that has been flushed; output still queued is not in it.
  const std::string& output() const { return output_; }
  // Input bytes not read yet.
  std::string_view unread() const { return std::string_view(input_).substr(next_); }

 private:
  std::string input_;
  std::vector<size_t> gaps_;
  size_t next_ = 0;
  size_t gap_passed_ = static_cast<size_t>(-1);  // the gap waited out last
  std::string pending_;
  std::string output_;
};

class Console final : private LineSource {
 public:
  static constexpr int kEndOfInput = Terminal::kEndOfInput;
  // What Getch returns for a key that sent an escape sequence.
  static constexpr int kSequenceKey = 0x100;

  Console(Terminal& terminal, bool utf8) : terminal_(terminal), utf8_(utf8), input_(*this) {}
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Clears the screen and puts the cursor in the top left corner.
  void Clrscr();
  // Formats like printf and writes the result. User data goes in arguments.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // Writes CP850 text as it is.
  void Write(std::string_view text);
  // The next key: an input byte (CP850), kSequenceKey, or kEndOfInput.
  int Getch();
  // A formatted read (see FormattedInput::Scan).
  int Scan(std::string_view format, std::initializer_list<ScanTarget> targets);
  // The last Scan stopped because the input ended before all its fields
  // converted.
  bool LastScanCutByEnd() const { return input_.CutByEnd(); }
  // Throws away the buffered line input not read yet.
  void DiscardInput() { input_.Discard(); }
  // Flushes the output, leaves the terminal as found and ends the process.
  [[noreturn]] void Exit(int status);
  // The signal that ended the input (Ctrl-C, kill, a hang-up...), or 0.
  int EndSignal() const { return terminal_.EndSignal(); }
  // Flushes the output, leaves the terminal as found and ends the process by
  // EndSignal(), so that whoever started it sees how it ended.
  [[noreturn]] void EndBySignal();

 private:
  bool NextLine(std::string& line) override;
  // The next CP850 input byte or kEndOfInput; with `soon`, kNoInputYet when
  // none comes within the gap of a key's escape sequence.
  int NextByte(InputMode mode, bool soon = false);
  // Takes what follows an ESC that was read: kSequenceKey, or the ESC alone.
  int RestOfSequence(InputMode mode);

  Terminal& terminal_;
  const bool utf8_;
  cp850::Utf8Decoder decoder_;
  char decoded_[2];
  int decoded_len_ = 0;
  int decoded_next_ = 0;
  bool ended_ = false;
  static constexpr int kNone = -3;
  int held_ = kNone;  // a byte read ahead and given back, or kNone
  FormattedInput input_;
};

}  // namespace prueba
