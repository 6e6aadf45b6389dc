/*
 * reaper [--late MS] COMMAND [ARGS...]
 *
 * The init of a private pid namespace for tests of process trees. It runs
 * COMMAND as its child and reaps every process that the namespace hands to it,
 * at once, the way launchd reaps the orphans of a macOS system; it ends with
 * COMMAND's exit status (or 128 + its signal) once COMMAND has ended, which
 * ends every process still left in the namespace.
 *
 * Some hosts' pid 1 reaps adopted orphans late or never; a test that waits for
 * a process group to empty would then see zombies that macOS never keeps.
 * --late MS models such a host on purpose: every orphan stays a zombie for MS
 * milliseconds before it is reaped (COMMAND itself is still reaped at once).
 */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "retry_eintr.h"

static int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int reap_at_once(pid_t command) {
  for (;;) {
    int status = 0;
    pid_t ended = TESK_RETRY_EINTR(wait(&status));
    if (ended < 0) {
      perror("reaper: wait");
      return 71;
    }
    if (ended == command) return exit_status_of(status);
  }
}

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Whether /proc/<pid>/stat shows a zombie whose parent is this process. */
static int is_my_zombie(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *file = fopen(path, "r");
  if (file == NULL) return 0;
  char text[512];
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  const char *after_name = strrchr(text, ')');
  char state = 0;
  int parent = 0;
  if (after_name == NULL || sscanf(after_name, ") %c %d", &state, &parent) != 2) return 0;
  return state == 'Z' && parent == (int)getpid();
}

enum { most_waiting = 4096 };
struct waiting_zombie {
  pid_t pid;
  long long seen_ms;
};

/* Notes every zombie child not yet noted, with the time it was first seen. */
static size_t note_new_zombies(struct waiting_zombie *waiting, size_t count, pid_t command) {
  DIR *proc = opendir("/proc");
  if (proc == NULL) return count;
  long long now = monotonic_ms();
  for (struct dirent *entry; (entry = readdir(proc)) != NULL && count < most_waiting;) {
    pid_t pid = (pid_t)strtol(entry->d_name, NULL, 10);
    if (pid <= 0 || pid == command || !is_my_zombie(pid)) continue;
    size_t i = 0;
    while (i < count && waiting[i].pid != pid) ++i;
    if (i == count) waiting[count++] = (struct waiting_zombie){pid, now};
  }
  closedir(proc);
  return count;
}

/* Reaps the noted zombies whose time has come; keeps the others, in order. */
static size_t reap_due(struct waiting_zombie *waiting, size_t count, long long late_ms) {
  long long now = monotonic_ms();
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (now - waiting[i].seen_ms >= late_ms) {
      TESK_RETRY_EINTR(waitpid(waiting[i].pid, NULL, WNOHANG));
    } else {
      waiting[kept++] = waiting[i];
    }
  }
  return kept;
}

/* Looks for new zombies every 5 ms; each is reaped late_ms after it was seen. */
static int reap_late(pid_t command, long long late_ms) {
  static struct waiting_zombie waiting[most_waiting];
  size_t count = 0;
  const struct timespec step = {0, 5 * 1000 * 1000};
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(command, &status, WNOHANG);
    if (ended == command) return exit_status_of(status);
    if (ended < 0 && errno != EINTR) {
      perror("reaper: wait");
      return 71;
    }
    count = note_new_zombies(waiting, count, command);
    count = reap_due(waiting, count, late_ms);
    nanosleep(&step, NULL);
  }
}

int main(int argc, char **argv) {
  long long late_ms = 0;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--late") == 0) {
    char *end = NULL;
    if (argc > 2) late_ms = strtoll(argv[2], &end, 10);
    if (argc <= 2 || *argv[2] == '\0' || *end != '\0' || late_ms < 0) {
      fputs("reaper: --late takes milliseconds\n", stderr);
      return 64;
    }
    first = 3;
  }
  if (argc <= first) {
    fputs("usage: reaper [--late MS] COMMAND [ARGS...]\n", stderr);
    return 64;
  }
  pid_t command = fork();
  if (command < 0) {
    perror("reaper: fork");
    return 71;
  }
  if (command == 0) {
    execvp(argv[first], argv + first);
    perror("reaper: exec");
    _exit(127);
  }
  return late_ms > 0 ? reap_late(command, late_ms) : reap_at_once(command);
}
