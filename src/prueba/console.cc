// Console: code page conversion, output buffering and the split of one input
// stream between key reads and line-buffered formatted reads (see console.h).
#include "console.h"

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "escape.h"

namespace prueba {

Console::~Console() { terminal_.Flush(); }

void Console::Clrscr() { Write(escape::kClearScreen); }

void Console::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void Console::VPrintf(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    Write(std::string_view(small, static_cast<size_t>(n)));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    big.pop_back();
    Write(big);
  }
  va_end(again);
}

void Console::Write(std::string_view text) {
  if (utf8_) {
    terminal_.Write(cp850::ToUtf8(text));
  } else {
    terminal_.Write(text);
  }
  // Straight to the screen, as on the original console: a message printed
  // before a long operation is seen while it runs.
  terminal_.Flush();
}

int Console::NextByte(InputMode mode, bool soon) {
  if (held_ != kNone) {
    const int c = held_;
    held_ = kNone;
    return c;
  }
  if (decoded_next_ < decoded_len_) return static_cast<unsigned char>(decoded_[decoded_next_++]);
  if (ended_) return kEndOfInput;
  const auto read = [&](bool first) {
    return soon && first ? terminal_.ReadWithin(mode, escape::kGapMs) : terminal_.Read(mode);
  };
  if (!utf8_) {
    const int c = read(true);
    ended_ = c == kEndOfInput;
    return c;
  }
  // A character typed as several UTF-8 bytes arrives whole, so reading on
  // until it is complete never waits for a further key.
  decoded_next_ = 0;
  decoded_len_ = 0;
  for (bool first = true; decoded_len_ == 0; first = false) {
    const int c = read(first);
    if (c == Terminal::kNoInputYet) return c;
    if (c == kEndOfInput) {
      ended_ = true;
      decoded_len_ = decoder_.Flush(decoded_);
      if (decoded_len_ == 0) return kEndOfInput;
    } else {
      decoded_len_ = decoder_.Feed(static_cast<unsigned char>(c), decoded_);
    }
  }
  return static_cast<unsigned char>(decoded_[decoded_next_++]);
}

int Console::RestOfSequence(InputMode mode) {
  // The rest of a key's sequence is taken here, so no byte of it reaches
  // the caller as a key or a character of its own.
  escape::SequenceReader sequence;
  for (;;) {
    const int next = NextByte(mode, true);
    if (next < 0) break;  // the end of input, or a gap: the key is complete
    const escape::SequenceReader::Step step = sequence.Next(next);
    if (step == escape::SequenceReader::Step::kLast) return kSequenceKey;
    if (step == escape::SequenceReader::Step::kNotPart) {
      held_ = next;
      break;
    }
  }
  return sequence.Lone() ? escape::kEsc : kSequenceKey;
}

int Console::Getch() {
  terminal_.Flush();
  const int c = NextByte(InputMode::kKey);
  return c == escape::kEsc ? RestOfSequence(InputMode::kKey) : c;
}

bool Console::NextLine(std::string& line) {
  bool any = false;
  for (int c; (c = NextByte(InputMode::kLine)) != kEndOfInput;) {
    any = true;
    // The terminal's line editing passes a cursor or function key (and a
    // lone Escape) into the line as bytes: they are keys, never text.
    if (c == escape::kEsc) {
      RestOfSequence(InputMode::kLine);
      continue;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return any;
}

int Console::Scan(std::string_view format, std::initializer_list<ScanTarget> targets) {
  terminal_.Flush();
  return input_.Scan(format, targets);
}

void Console::Exit(int status) {
  terminal_.Flush();
  terminal_.Restore();
  std::exit(status);
}

void Console::EndBySignal() {
  const int sig = EndSignal();
  terminal_.Flush();
  terminal_.Restore();
  // The program ended cleanly: SIGQUIT is to tell how, not to dump a core.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);  // not reached
}

}  // namespace prueba
