/*
 * exit-status-of PID
 *
 * Reports how a running process that is not this one's child ends: it seizes
 * the process with ptrace (which leaves it running and changes nothing it
 * sees), prints "attached" once that is done, and when the process exits
 * prints "exit N" or "signal N" from the exit event. Exits 0 after the report,
 * 1 when the process cannot be seized or is gone first.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "retry_eintr.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: exit-status-of PID\n", stderr);
    return 64;
  }
  pid_t pid = (pid_t)atoi(argv[1]);
  if (ptrace(PTRACE_SEIZE, pid, NULL, (void *)PTRACE_O_TRACEEXIT) != 0) {
    perror("exit-status-of: seize");
    return 1;
  }
  printf("attached\n");
  fflush(stdout);
  for (;;) {
    int status = 0;
    if (TESK_RETRY_EINTR(waitpid(pid, &status, __WALL)) < 0) {
      perror("exit-status-of: wait");
      return 1;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      fputs("exit-status-of: the process ended before its exit event\n", stderr);
      return 1;
    }
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      unsigned long code = 0;
      ptrace(PTRACE_GETEVENTMSG, pid, NULL, &code);
      int wait_status = (int)code;
      if (WIFSIGNALED(wait_status)) {
        printf("signal %d\n", WTERMSIG(wait_status));
      } else {
        printf("exit %d\n", WEXITSTATUS(wait_status));
      }
      fflush(stdout);
      ptrace(PTRACE_DETACH, pid, NULL, NULL);
      return 0;
    }
    /* Any other stop: a signal for the process, passed on unchanged. */
    int passed = WIFSTOPPED(status) && (status >> 16) == 0 ? WSTOPSIG(status) : 0;
    ptrace(PTRACE_CONT, pid, NULL, (void *)(long)passed);
  }
}
