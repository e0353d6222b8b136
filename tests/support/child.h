// Runs a piece of a test in a child process, for what must not touch the
// test process itself: a death without cleanup, a resource limit, another
// user's rights, another process's lock.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace tolvex_test {

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit normally).
template <typename F>
int InChild(F body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolvex_test
