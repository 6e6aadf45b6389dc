/*
 * Checks the watcher's decisions on plain values: parsing of control lines, the signal for each
 * state, the sweep schedule and the length of a poll. Tests that need state start from a
 * zero-filled tree_context and pass the current time in as a number, so every expected instant is
 * exact and no clock is read. Several tests call a function repeatedly on one context, because the
 * line buffer, the sweep interval and the probe wait carry over from call to call.
 */
#include "watcher_rules.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Nanoseconds in a millisecond; being 64-bit, it keeps products such as 10000 * ms from
// overflowing an int.
constexpr int64_t ms = 1000000;

// Collects a command only when the assembler reports a finished line. An unknown word thus shows
// up as control_ignored, while an overlong line adds no entry at all.
std::vector<control_command> feed(tree_context *context, const std::string &bytes) {
  std::vector<control_command> commands;
  for (char byte : bytes) {
    control_command command = control_ignored;
    if (assemble_control_byte(context, byte, &command)) commands.push_back(command);
  }
  return commands;
}

// There is no trimming and no case folding, so a carriage return before the newline is enough to
// make a word unknown.
TEST(ControlLine, WordsAreComparedExactly) {
  struct Case {
    const char *line;
    control_command command;
  } cases[] = {
      {"term", control_term},         {"reap", control_reap},
      {"leader-exit", control_leader_exit}, {"stdin-end", control_stdin_end},
      {"term\r", control_ignored},    {"Term", control_ignored},
      {" term", control_ignored},     {"ter", control_ignored},
      {"terms", control_ignored},     {"", control_ignored},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(classify_control_line(c.line, strlen(c.line)), c.command) << c.line;
  }
}

// The partial "te" has to survive in the context between the two calls, as it would between two
// reads.
TEST(LineAssembler, JoinsLinesAcrossReadsAndSplitsSeveralInOne) {
  tree_context context{};
  EXPECT_TRUE(feed(&context, "te").empty());
  EXPECT_EQ(feed(&context, "rm\nreap\nx\n"),
            (std::vector<control_command>{control_term, control_reap, control_ignored}));
  EXPECT_EQ(context.line_len, 0u);
}

// Of the 33 bytes, 32 fill the buffer and the last sets the overflow flag. The newline clears
// both, which the following "term" on the same context depends on.
TEST(LineAssembler, DropsALineLongerThanThirtyTwoBytesAndKeepsTheNext) {
  tree_context context{};
  EXPECT_TRUE(feed(&context, std::string(33, 'a') + "\n").empty());
  EXPECT_EQ(feed(&context, "term\n"), std::vector<control_command>{control_term});
  // Exactly 32 bytes still form a line.
  EXPECT_EQ(feed(&context, std::string(32, 'b') + "\n"),
            std::vector<control_command>{control_ignored});
  // A long line that begins with a word is not that word.
  EXPECT_TRUE(feed(&context, "term" + std::string(40, ' ') + "\n").empty());
  EXPECT_EQ(context.line_overflow, 0);
}

// Signal 0 means that the state sends nothing; timed work then only probes the group.
TEST(StateSignal, ByState) {
  EXPECT_EQ(state_signal(watching), 0);
  EXPECT_EQ(state_signal(stdin_ended), 0);
  EXPECT_EQ(state_signal(terminating), SIGTERM);
  EXPECT_EQ(state_signal(killing), SIGKILL);
}

// An unset interval counts as 100 ms. With result 0 both instants agree, and the zero deadline
// puts the limit in the past, so it never shortens the wait.
TEST(Reschedule, FullSweepsBackOffToOneSecond) {
  tree_context context{};
  int64_t now = 1000 * ms;
  std::vector<int64_t> intervals;
  for (int i = 0; i < 7; ++i) {
    reschedule_at(&context, 0, now);
    intervals.push_back((context.next_full_sweep_ns - now) / ms);
    EXPECT_EQ(context.next_sweep_ns, context.next_full_sweep_ns);
    now = context.next_sweep_ns;
  }
  EXPECT_EQ(intervals, (std::vector<int64_t>{100, 200, 400, 800, 1000, 1000, 1000}));
}

// Negative results are treated like a positive count: the next sweep comes at 5000 + 100 ms, while
// the full sweep keeps its 800 ms and the stored interval still grows, from 800 to the 1000 cap.
TEST(Reschedule, SomethingReachedComesBackAfterOneHundredMilliseconds) {
  for (int result : {3, -1, -2}) {
    tree_context context{};
    context.sweep_interval_ms = 800;
    reschedule_at(&context, result, 5000 * ms);
    EXPECT_EQ(context.next_sweep_ns, 5100 * ms) << result;
    EXPECT_EQ(context.next_full_sweep_ns, 5800 * ms) << result;
    EXPECT_EQ(context.sweep_interval_ms, 1000) << result;
  }
}

// The limit is 5500 - 100 = 5400 ms, earlier than the planned 6000. At 5450 it already lies
// behind, so the result is 5450 + 1000.
TEST(Reschedule, NeverLaterThanOneHundredMillisecondsBeforeTheDeadline) {
  tree_context context{};
  context.sweep_interval_ms = 1000;
  context.deadline_ns = 5500 * ms;
  reschedule_at(&context, 0, 5000 * ms);
  EXPECT_EQ(context.next_sweep_ns, 5400 * ms);
  // Once that moment has passed, the plain schedule holds.
  reschedule_at(&context, 0, 5450 * ms);
  EXPECT_EQ(context.next_sweep_ns, 6450 * ms);
}

// The limit is 900 ms. A next time of 800 is kept and 950 is cut to 900, but with now at 900 the
// limit is no longer ahead and 950 stays.
TEST(LimitToDeadline, Cases) {
  tree_context context{};
  context.deadline_ns = 1000 * ms;
  EXPECT_EQ(limit_to_deadline(&context, 800 * ms, 100 * ms), 800 * ms);
  EXPECT_EQ(limit_to_deadline(&context, 950 * ms, 100 * ms), 900 * ms);
  EXPECT_EQ(limit_to_deadline(&context, 950 * ms, 900 * ms), 950 * ms);
  context.deadline_ns = 0;  // state 0 has no deadline
  EXPECT_EQ(limit_to_deadline(&context, 950 * ms, 100 * ms), 950 * ms);
}

// Here the back-off ends at 2000 ms and the deadline zone begins at 3000 - 100 = 2900 ms.
TEST(FullSweepDue, ShortcutOrFullSweep) {
  identity one[1] = {{10, 1, 0}};
  tree_context context{};
  context.next_full_sweep_ns = 2000 * ms;
  context.deadline_ns = 3000 * ms;
  EXPECT_FALSE(full_sweep_due(&context, 1500 * ms, false, 0));   // nothing known: wait
  EXPECT_TRUE(full_sweep_due(&context, 1500 * ms, true, 0));     // group just gone
  EXPECT_TRUE(full_sweep_due(&context, 2000 * ms, false, 0));    // back-off over
  EXPECT_TRUE(full_sweep_due(&context, 2950 * ms, false, 0));    // close to the deadline
  // The set borrows a stack array, so it must not be passed to identity_set_release.
  context.known = {one, 1, 1, 1};
  EXPECT_FALSE(full_sweep_due(&context, 1500 * ms, false, 1));   // known members answer
  EXPECT_TRUE(full_sweep_due(&context, 1500 * ms, false, 0));    // none answered
  EXPECT_TRUE(full_sweep_due(&context, 2000 * ms, false, 1));
  EXPECT_TRUE(full_sweep_due(&context, 1500 * ms, true, 1));
}

// Rounding down would turn 1 ns into a zero time-out, and the loop would spin until the deadline.
TEST(PollWait, RoundsUpAndCapsAtTwentyFiveMilliseconds) {
  EXPECT_EQ(poll_wait_ms(1), 1);
  EXPECT_EQ(poll_wait_ms(ms), 1);
  EXPECT_EQ(poll_wait_ms(ms + 1), 2);
  EXPECT_EQ(poll_wait_ms(24 * ms + 1), 25);
  EXPECT_EQ(poll_wait_ms(10000 * ms), 25);
}

// Before the leader's end the wait is left alone; after it the probe runs
// after 1, 2, 4, 8 and 16 ms, then every 25 ms, and a nearer deadline still
// comes first.
TEST(ProbeWait, ShortWaitsAfterTheLeadersEnd) {
  tree_context context{};
  EXPECT_EQ(probe_wait(&context, 25), 25);
  EXPECT_EQ(probe_wait(&context, -1), -1);
  context.probe_wait_ms = 1;
  std::vector<int> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(probe_wait(&context, 25));
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 25, 25}));
  // The stored step advances even when the nearer deadline wins: the call returns 3, yet 8 becomes
  // 16 for the next one.
  context.probe_wait_ms = 8;
  EXPECT_EQ(probe_wait(&context, 3), 3);
  EXPECT_EQ(probe_wait(&context, -1), 16);
}

}  // namespace
