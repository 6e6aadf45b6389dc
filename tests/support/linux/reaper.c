/*
 * reaper COMMAND [ARGS...]
 *
 * The init of a private pid namespace for tests of process trees. It runs
 * COMMAND as its child and reaps every process that the namespace hands to it,
 * at once, the way launchd reaps the orphans of a macOS system; it ends with
 * COMMAND's exit status (or 128 + its signal) once COMMAND has ended, which
 * ends every process still left in the namespace.
 *
 * Some hosts' pid 1 reaps adopted orphans late or never; a test that waits for
 * a process group to empty would then see zombies that macOS never keeps.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "retry_eintr.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: reaper COMMAND [ARGS...]\n", stderr);
    return 64;
  }
  pid_t command = fork();
  if (command < 0) {
    perror("reaper: fork");
    return 71;
  }
  if (command == 0) {
    execvp(argv[1], argv + 1);
    perror("reaper: exec");
    _exit(127);
  }
  for (;;) {
    int status = 0;
    pid_t ended = TESK_RETRY_EINTR(wait(&status));
    if (ended < 0) {
      perror("reaper: wait");
      return 71;
    }
    if (ended == command) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}
