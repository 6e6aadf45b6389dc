/*
 * Turns control bytes into commands and works out when the watcher sweeps, probes and wakes, using
 * only the context and times passed in. After a sweep reschedule_at sets the next instants, and
 * full_sweep_due later weighs them against the deadline to choose between the shortcut and a full
 * sweep. Instants are in nanoseconds, while the interval and the waits are in milliseconds.
 */
#include "watcher_rules.h"

#include <csignal>
#include <cstring>

namespace {

// The line has no NUL, so lengths are compared first and memcmp stays within it.
bool line_is(const char *line, size_t length, const char *word) {
  size_t word_length = strlen(word);
  return length == word_length && memcmp(line, word, length) == 0;
}

}  // namespace

control_command classify_control_line(const char *line, size_t length) {
  if (line_is(line, length, "term")) return control_term;
  if (line_is(line, length, "reap")) return control_reap;
  if (line_is(line, length, "leader-exit")) return control_leader_exit;
  if (line_is(line, length, "stdin-end")) return control_stdin_end;
  return control_ignored;
}

// Returns true only at the newline of a line that fitted; *command is left untouched otherwise.
bool assemble_control_byte(tree_context *context, char byte, control_command *command) {
  if (byte != '\n') {
    if (context->line_len < sizeof context->line) {
      context->line[context->line_len++] = byte;
    } else {
      context->line_overflow = 1;
    }
    return false;
  }
  bool whole = context->line_overflow == 0;
  if (whole) *command = classify_control_line(context->line, context->line_len);
  context->line_len = 0;
  context->line_overflow = 0;
  return whole;
}

int state_signal(int32_t state) {
  if (state == killing) return SIGKILL;
  if (state == terminating) return SIGTERM;
  return 0;
}

// Pulls a sweep forward to one step before the deadline, unless that moment has already passed.
int64_t limit_to_deadline(const tree_context *context, int64_t next, int64_t now) {
  int64_t limit = context->deadline_ns - sweep_step_ns;
  if (limit > now && limit < next) return limit;
  return next;
}

void reschedule_at(tree_context *context, int result, int64_t now) {
  int64_t interval = context->sweep_interval_ms > 0 ? context->sweep_interval_ms : 100;
  // The doubled value is for the next call; this one still uses the old interval.
  context->sweep_interval_ms = 2 * interval >= 1000 ? 1000 : 2 * interval;
  context->next_full_sweep_ns = now + interval * 1000000LL;
  int64_t next = result != 0 ? now + sweep_step_ns : context->next_full_sweep_ns;
  context->next_sweep_ns = limit_to_deadline(context, next, now);
}

bool full_sweep_due(const tree_context *context, int64_t now, bool newly, int answered) {
  if (newly) return true;
  // Members are remembered but none answered, so the shortcut reached nothing and only the whole
  // table can tell what is left.
  if (context->known.count > 0 && answered == 0) return true;
  return now >= context->next_full_sweep_ns || now >= context->deadline_ns - sweep_step_ns;
}

int poll_wait_ms(int64_t remaining) {
  int64_t ms = (remaining + 999999) / 1000000;
  if (ms > max_poll_wait_ms) return max_poll_wait_ms;
  return static_cast<int>(ms);
}

int probe_wait(tree_context *context, int wait_ms) {
  int probe = context->probe_wait_ms;
  if (probe <= 0) return wait_ms;
  context->probe_wait_ms = 2 * probe >= max_poll_wait_ms ? max_poll_wait_ms : 2 * probe;
  // A negative wait means no time-out, so the probe wait replaces it.
  return wait_ms >= 0 && wait_ms < probe ? wait_ms : probe;
}
