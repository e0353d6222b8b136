// The program on a pseudo-terminal: a menu key is taken without Enter and
// without echo, a typed line is echoed, keys that send escape sequences run
// no command and never reach a typed text, Ctrl-D in a record stores
// nothing, Ctrl-C and the other signals that ask a program to end close the
// file as key 0 does, and the terminal mode the program found is back after
// every way out, signals, the failure exit and the file-size limit included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sequence_keys.h"

namespace {

using prueba_test::ScratchDir;

// Guards against a hung program; no result depends on how long anything takes.
constexpr int kPatienceMs = 20000;

// The parts of a terminal mode the program may touch.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

struct Pty {
  int master = -1;
  int slave = -1;
  termios initial{};
};

Pty OpenPty() {
  Pty pty;
  if (openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("pty");
  }
  tcgetattr(pty.slave, &pty.initial);
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return pty;
}

// The program with the pty's slave as its controlling terminal.
pid_t StartOnPty(const Pty& pty, const ScratchDir& dir, rlim_t file_size_limit) {
  std::vector<std::string> args = {PRUEBA_BIN};
  std::vector<std::string> env = prueba_test::EnvironmentWithLocale("C");
  std::vector<char*> argv = prueba_test::Pointers(args);
  std::vector<char*> envp = prueba_test::Pointers(env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(pty.master);
    if (login_tty(pty.slave) != 0 || chdir(dir.path().c_str()) != 0 ||
        !prueba_test::PrepareChild(file_size_limit)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

class PtySession : public prueba_test::Running {
 public:
  explicit PtySession(const ScratchDir& dir, rlim_t file_size_limit = RLIM_INFINITY)
      : PtySession(OpenPty(), dir, file_size_limit) {}
  // The slave stays open here too, so its mode can still be read once the
  // program has gone.
  ~PtySession() { close(slave_); }

  // Waits until the terminal's mode satisfies `ok`.
  template <typename Pred>
  termios WaitForMode(Pred ok) {
    termios t{};
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
      tcgetattr(slave_, &t);
      if (ok(t)) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the terminal mode never changed as expected";
    return t;
  }

  termios Mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const termios& initial() const { return initial_; }

 private:
  PtySession(const Pty& pty, const ScratchDir& dir, rlim_t file_size_limit)
      : Running(StartOnPty(pty, dir, file_size_limit), pty.master, pty.master),
        slave_(pty.slave),
        initial_(pty.initial) {}

  int slave_;
  termios initial_;
};

bool KeyMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
bool LineMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

const std::string kMenuEnd = "o M K   \r\r\n";  // the output side adds a CR to each LF
const std::string kClear = "\x1b[H\x1b[2J";

TEST(PtyTest, KeysWithoutEchoLinesWithEchoModeRestored) {
  ScratchDir dir;
  PtySession pty(dir);
  ASSERT_TRUE(LineMode(pty.initial()));
  pty.ReadUntil(kMenuEnd);
  const termios keys = pty.WaitForMode(KeyMode);
  EXPECT_TRUE(keys.c_lflag & ISIG) << "Ctrl-C must still end the program";

  // One key, no Enter: the prompt follows the menu with no echo of the key.
  pty.Send("1");
  EXPECT_EQ(pty.ReadUntil("Grupo ) \r\r\n"),
            "\r\r\nIntroduzca: ( nombre, apellidos, DNI, Grupo ) \r\r\n");
  pty.WaitForMode(LineMode);
  pty.Send("Ana Lopez 12 3\r");
  EXPECT_EQ(pty.ReadUntil(kClear), "Ana Lopez 12 3\r\n" + kClear);
  EXPECT_NE(pty.ReadUntil(kMenuEnd).find("nReg:  1 "), std::string::npos);

  pty.WaitForMode(KeyMode);
  pty.Send("4");
  const std::string listing = pty.ReadUntil("    12     3\r\n\r");
  EXPECT_NE(listing.find("Apelidos"), std::string::npos);
  EXPECT_NE(listing.find("           Ana  "), std::string::npos);
  pty.Send("x");
  pty.ReadUntil(kMenuEnd);
  pty.Send("0");
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_TRUE(SameMode(pty.Mode(), pty.initial()));
}

TEST(PtyTest, ModeIsRestoredOnEveryWayOut) {
  struct Case {
    const char* what;
    const char* keys;  // typed at the menu
    int signal;        // sent to the program instead, when not 0
    int status;
  };
  const Case cases[] = {
      {"key 0", "0", 0, 0},
      {"Ctrl-C", "\x03", 0, 128 + SIGINT},
      {"Ctrl-\\", "\x1c", 0, 128 + SIGQUIT},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
      {"a failing command", "4", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // One record whose live entry carries the free code: listing it fails.
    prueba_test::RunPrueba(dir, "1Ana Lopez 12 3\n0", "C");
    std::string file = dir.Read("dummy.fil");
    ASSERT_GT(file.size(), 245u);
    file[245] = '*';
    dir.Write("dummy.fil", file);

    PtySession pty(dir);
    pty.ReadUntil(kMenuEnd);
    pty.WaitForMode(KeyMode);
    if (c.signal != 0) {
      kill(pty.pid(), c.signal);
    } else {
      pty.Send(c.keys);
    }
    EXPECT_EQ(pty.Wait(), c.status);
    EXPECT_TRUE(SameMode(pty.Mode(), pty.initial()));
  }
}

// A base with one live record (Bea) and one free slot, so that compaction
// would change it; returns its bytes.
std::string MakeBaseWithAFreeSlot(const ScratchDir& dir) {
  prueba_test::RunPrueba(dir, "1Ana Lopez 12 3\n1Bea Ruiz 7 -2\n2Ana\nx0", "C");
  return dir.Read("dummy.fil");
}

TEST(PtyTest, KeysThatSendEscapeSequencesRunNoCommand) {
  ScratchDir dir;
  const std::string before = MakeBaseWithAFreeSlot(dir);
  ASSERT_EQ(before.size(), 245u + 2 * 76);
  PtySession pty(dir);
  const std::string menu = pty.ReadUntil(kMenuEnd);
  ASSERT_TRUE(menu.starts_with(kClear));
  ASSERT_NE(menu.find("nRegT: 2 "), std::string::npos);
  // Each key, wherever a key is read, brings exactly one fresh menu and
  // nothing else: no prompt, no listing, no second drawing.
  for (const auto& key : prueba_test::kSequenceKeys) {
    SCOPED_TRACE(key.name);
    pty.WaitForMode(KeyMode);
    pty.Send(key.bytes);
    EXPECT_EQ(pty.ReadUntil(kMenuEnd), menu) << "at the menu";

    pty.Send("4");
    pty.ReadUntil("    7    -2\r\n\r");
    pty.Send(key.bytes);
    EXPECT_EQ(pty.ReadUntil(kMenuEnd), menu) << "in the wait after the listing";

    pty.Send("3");
    pty.WaitForMode(LineMode);
    pty.Send("Zoe\r");
    pty.ReadUntil("base");
    pty.WaitForMode(KeyMode);
    pty.Send(key.bytes);
    EXPECT_EQ(pty.ReadUntil(kMenuEnd), menu) << "in the wait after a name not found";
  }
  pty.Send("0");
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.Drain(), "");
  EXPECT_EQ(dir.Read("dummy.fil"), before);
}

TEST(PtyTest, ALoneEscapeIsOneKeyOnceNoMoreBytesCome) {
  ScratchDir dir;
  PtySession pty(dir);
  const std::string menu = pty.ReadUntil(kMenuEnd);
  pty.WaitForMode(KeyMode);
  pty.Send("\x1b");
  // Known as lone after the pause, with nothing else sent.
  EXPECT_EQ(pty.ReadUntil(kMenuEnd), menu);
  pty.Send("1");
  EXPECT_EQ(pty.ReadUntil("Grupo ) \r\r\n"),
            "\r\r\nIntroduzca: ( nombre, apellidos, DNI, Grupo ) \r\r\n");
  pty.WaitForMode(LineMode);
  pty.Send("\x03");
  EXPECT_EQ(pty.Wait(), 128 + SIGINT);
}

TEST(PtyTest, CtrlDInARecordStoresNothingAndEnds) {
  struct Case {
    const char* what;
    const char* command;  // the menu key and, for Modificar, the name
    const char* typed;    // at the record prompt
  };
  const Case cases[] = {
      {"append, at once", "1", "\x04"},
      {"append, after two fields", "1", "Eva Gil\x04\x04"},
      {"append, after three fields and a line end", "1", "Eva Gil 5\r\x04"},
      {"modify, at once", "3Bea\r", "\x04"},
      {"modify, after three fields", "3Bea\r", "Eva Gil 5\x04\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string before = MakeBaseWithAFreeSlot(dir);
    PtySession pty(dir);
    pty.ReadUntil(kMenuEnd);
    pty.WaitForMode(KeyMode);
    pty.Send(std::string(c.command, 1));
    pty.WaitForMode(LineMode);
    pty.Send(c.command + 1);
    pty.ReadUntil("Grupo ) \r\r\n");
    pty.Send(c.typed);
    // The menu is drawn once more, sees the end of input and leaves.
    pty.ReadUntil(kMenuEnd);
    EXPECT_EQ(pty.Wait(), 0);
    EXPECT_EQ(dir.Read("dummy.fil"), before);
    EXPECT_TRUE(SameMode(pty.Mode(), pty.initial()));
  }
}

std::string Entry0Name(const ScratchDir& dir) {
  const std::string file = dir.Read("dummy.fil");
  return file.size() >= 250 + 15 ? std::string(file.c_str() + 250) : "(no record)";
}

// At the menu: key 1, then `typed` at the record prompt; returns once the
// menu is back and waits for a key.
void Append(PtySession& pty, const std::string& typed) {
  pty.WaitForMode(KeyMode);
  pty.Send("1");
  pty.WaitForMode(LineMode);
  pty.Send(typed);
  pty.ReadUntil(kMenuEnd);
  pty.WaitForMode(KeyMode);
}

TEST(PtyTest, KeysThatSendEscapeSequencesNeverReachATypedLine) {
  // Luis, then Left, Up and F1 inside the line; the terminal's own editing
  // (Backspace, Ctrl-U) still works on what was typed.
  const struct {
    const char* what;
    std::string typed;
  } cases[] = {
      {"arrows and F1", "Luis\x1b[D\x1b[A\x1bOP Lopez 12 3\r"},
      {"inside the name", "Lu\x1b[1;5Cis\x1b[24~ Lopez 12 3\r"},
      {"Backspace", "Luiz\x7fs Lopez 12 3\r"},
      {"Ctrl-U", "Pedro\x15Luis Lopez 12 3\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PtySession pty(dir);
    pty.ReadUntil(kMenuEnd);
    Append(pty, c.typed);
    pty.Send("0");
    EXPECT_EQ(pty.Wait(), 0);
    EXPECT_EQ(Entry0Name(dir), "Luis");
  }
}

// The base both signal tests start from, and the keys that, in the session
// itself, delete its second record: the deletion leaves the journal beside
// the file, which only the close may remove.
constexpr char kTwoRecords[] = "1Ana Lopez 12 3\n1Bea Ruiz 7 -2\n";
constexpr char kDeleteBea[] = "2Bea\nx";

TEST(PtyTest, SignalsThatEndTheProgramCloseTheFileAsKeyZeroDoes) {
  // Wherever it comes, a signal that asks the program to end stores nothing
  // half typed, lets a change in progress finish, closes the file as key 0
  // does (nothing is left beside it), puts the terminal back and ends the
  // program by that signal.
  const struct {
    const char* what;
    const char* key;     // the menu key pressed first, or ""
    const char* typed;   // then typed as a line, or nullptr
    const char* shown;   // then awaited in the output, or nullptr
    const char* stored;  // the keys whose change the file keeps
  } places[] = {
      {"at the menu", "", nullptr, nullptr, ""},
      {"in a record", "1", "Bea Ru", nullptr, ""},
      {"in the wait after the listing", "4", nullptr, "    12     3\r\n\r", ""},
      {"while 800 records are added", "8", nullptr, "espere...", "8"},
  };
  const struct {
    const char* what;
    const char* typed;  // typed on the terminal, or nullptr to send `signal`
    int signal;
    bool hang_up;  // the terminal itself goes away instead
  } ways[] = {
      {"Ctrl-C", "\x03", SIGINT, false},    {"Ctrl-\\", "\x1c", SIGQUIT, false},
      {"SIGTERM", nullptr, SIGTERM, false}, {"SIGHUP", nullptr, SIGHUP, false},
      {"SIGPIPE", nullptr, SIGPIPE, false}, {"a hang-up", nullptr, SIGHUP, true},
  };
  for (const auto& place : places) {
    ScratchDir reference;
    prueba_test::RunPrueba(reference, std::string(kTwoRecords) + "0", "C");
    prueba_test::RunPrueba(reference, std::string(kDeleteBea) + place.stored + "0", "C");
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.what) + " " + place.what);
      ScratchDir dir;
      prueba_test::RunPrueba(dir, std::string(kTwoRecords) + "0", "C");
      PtySession pty(dir);
      pty.ReadUntil(kMenuEnd);
      pty.WaitForMode(KeyMode);
      pty.Send("2");
      pty.WaitForMode(LineMode);
      pty.Send("Bea\r");
      pty.ReadUntil("    7    -2\r\n\r");
      pty.Send("x");
      pty.ReadUntil(kMenuEnd);
      ASSERT_TRUE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
      pty.WaitForMode(KeyMode);
      pty.Send(place.key);
      if (place.typed != nullptr) {
        pty.WaitForMode(LineMode);
        pty.Send(place.typed);
      }
      if (place.shown != nullptr) pty.ReadUntil(place.shown);
      if (way.hang_up) {
        pty.CloseOutput();
      } else if (way.typed != nullptr) {
        pty.Send(way.typed);
      } else {
        kill(pty.pid(), way.signal);
      }
      EXPECT_EQ(pty.Wait(), 128 + way.signal);
      if (!way.hang_up) {
        EXPECT_TRUE(SameMode(pty.Mode(), pty.initial()));
      }
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-journal"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
      EXPECT_TRUE(dir.Read("dummy.fil") == reference.Read("dummy.fil"))
          << "the file is not the one key 0 leaves";
    }
  }
}

TEST(PtyTest, PastTheFileSizeLimitCodeEightIsShownAndTheModeRestored) {
  ScratchDir dir;
  PtySession pty(dir, 245 + 10 * 76);
  pty.ReadUntil(kMenuEnd);
  pty.WaitForMode(KeyMode);
  pty.Send("8");
  EXPECT_NE(pty.ReadUntil("permitida.\r\r\n").find("Se producio un error: 8"), std::string::npos);
  EXPECT_EQ(pty.Wait(), 1);
  EXPECT_TRUE(SameMode(pty.Mode(), pty.initial()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dummy.fil-redo"));
}

}  // namespace
