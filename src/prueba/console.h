// The text console of the program: clear screen, formatted print, key read
// without echo, formatted line input, discarding waiting input and ending with
// a status, on a Linux terminal or on redirected standard input and output.
//
// Escape sequences written to the terminal (the only ones this program uses):
//   ESC [ H    cursor to the top left corner    } together: clear screen
//   ESC [ 2 J  erase the whole screen           } (Console::Clrscr)
// Everything else written is the program's own text; line ends are sent as
// the texts give them.
//
// Guarantees:
// - Every Clrscr, Printf and Write is sent to the device at once, so all output
//   is out before any read of a key or a line (which flush once more).
// - Texts and input are code page 850 inside the program. With `utf8` set,
//   output is converted to UTF-8 and UTF-8 input to CP850 ('?' for what CP850
//   lacks) before a key or a formatted read sees it; otherwise bytes pass
//   unchanged both ways.
// - Formatted reads take input a whole line at a time into a buffer of their
//   own (scan.h); Getch never takes from it, it returns the next byte no
//   formatted read has taken. The two share one input stream.
// - End of input is final: Getch then returns kEndOfInput at once, and
//   formatted reads convert nothing.
// - PosixTerminal reads keys on a terminal in non-canonical mode without echo
//   (signals stay on) and lines in canonical mode with echo, and leaves the
//   terminal mode as it found it on every way out: destruction, exit(), and
//   SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (it restores, then dies of the
//   signal).
//   On SIGTSTP it restores the mode while stopped and takes it up again after.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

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

  virtual ~Terminal() = default;
  // Queues bytes for output.
  virtual void Write(std::string_view bytes) = 0;
  // Sends the queued output.
  virtual void Flush() = 0;
  // The next input byte (0..255), or kEndOfInput once the input has ended.
  virtual int Read(InputMode mode) = 0;
  // Puts the device back into the state it was found in.
  virtual void Restore() = 0;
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
  void Restore() override;

 private:
  void SetMode(InputMode mode);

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
// and for fuzzing the input layer.
class MemoryTerminal final : public Terminal {
 public:
  explicit MemoryTerminal(std::string input = {}) : input_(std::move(input)) {}

  void Write(std::string_view bytes) override { pending_.append(bytes); }
  void Flush() override {
    output_ += pending_;
    pending_.clear();
  }
  int Read(InputMode) override {
    if (next_ >= input_.size()) return kEndOfInput;
    return static_cast<unsigned char>(input_[next_++]);
  }
  void Restore() override {}

  // Output that has been flushed; output still queued is not in it.
  const std::string& output() const { return output_; }
  // Input bytes not read yet.
  std::string_view unread() const { return std::string_view(input_).substr(next_); }

 private:
  std::string input_;
  size_t next_ = 0;
  std::string pending_;
  std::string output_;
};

class Console final : private LineSource {
 public:
  static constexpr int kEndOfInput = Terminal::kEndOfInput;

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
  // The next key or input byte (CP850), or kEndOfInput.
  int Getch();
  // A formatted read (see FormattedInput::Scan).
  int Scan(std::string_view format, std::initializer_list<ScanTarget> targets);
  // Throws away the buffered line input not read yet.
  void DiscardInput() { input_.Discard(); }
  // Flushes the output, leaves the terminal as found and ends the process.
  [[noreturn]] void Exit(int status);

 private:
  bool NextLine(std::string& line) override;
  int NextByte(InputMode mode);  // next CP850 input byte or kEndOfInput

  Terminal& terminal_;
  const bool utf8_;
  cp850::Utf8Decoder decoder_;
  char decoded_[2];
  int decoded_len_ = 0;
  int decoded_next_ = 0;
  bool ended_ = false;
  FormattedInput input_;
};

}  // namespace prueba
