// Process rows on compat's test table, and on the live system with a real tracer.
#include "process_rows.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compat/sysctl_testing.h"

namespace {

using compat::testing::query;
using compat::testing::lone_process;
using compat::testing::test_process;

// The parent given here is the one before tracing; the record built from this entry carries the
// tracer as its raw parent.
test_process traced(pid_t pid, pid_t parent, pid_t tracer, int64_t start_us) {
  test_process p = lone_process(pid, parent, start_us);
  p.tracer = tracer;
  return p;
}

// The process table and the armed failures are shared by the whole program, so they are reset on
// both sides of each test and nothing armed in one can answer a query in the next.
class ProcessRows : public ::testing::Test {
 protected:
  void SetUp() override { compat::testing::reset(); }
  void TearDown() override { compat::testing::reset(); }
};

TEST_F(ProcessRows, ARowHoldsTheRecordsFields) {
  test_process p = lone_process(300, 200, 1700000000123456);
  p.pgid = 250;
  p.uid = 42;
  compat::testing::use_table({lone_process(200, 1, 1000), p});
  process_row row;
  // With every byte set beforehand, a field that read_row leaves unwritten, such as zombie or
  // changed, cannot pass as 0.
  memset(&row, 0xff, sizeof row);
  ASSERT_EQ(read_row(300, &row), 1);
  EXPECT_EQ(row.pid, 300);
  EXPECT_EQ(row.ppid, 200);
  EXPECT_EQ(row.pgid, 250);
  EXPECT_EQ(row.uid, 42u);
  EXPECT_EQ(row.start_us, 1700000000123456);
  EXPECT_EQ(row.zombie, 0);
  EXPECT_EQ(row.changed, 0);
}

TEST_F(ProcessRows, AZombieRowIsMarked) {
  test_process p = lone_process(300, 200, 5000);
  p.zombie = true;
  compat::testing::use_table({p});
  process_row row{};
  ASSERT_EQ(read_row(300, &row), 1);
  EXPECT_EQ(row.zombie, 1);
}

TEST_F(ProcessRows, ReadRowTellsAbsentFromFailed) {
  compat::testing::use_table({lone_process(300, 1, 5000)});
  process_row row{};
  EXPECT_EQ(read_row(301, &row), 0);
  compat::testing::fail_next(query::proc_pid, EIO);
  EXPECT_EQ(read_row(300, &row), -1);
  // The record that comes back names pid 301 although 300 was asked for. That counts as a failure,
  // not as absence, and it happens once: the same query succeeds right after.
  compat::testing::answer_next_with_pid(300, 301);
  EXPECT_EQ(read_row(300, &row), -1);
  EXPECT_EQ(read_row(300, &row), 1);
}

// The traced-parent rule: the parent before tracing, unless that pid no longer
// names the parent.
TEST_F(ProcessRows, ATracedProcessGetsItsParentBeforeTracing) {
  const int64_t child_start = 2000000;
  struct {
    const char *name;
    std::vector<test_process> others;  // besides the traced child (pid 300)
    pid_t parent;                      // the child's parent before tracing
    int32_t expected_ppid;
  } cases[] = {
      {"older parent alive", {lone_process(200, 1, child_start - 1)}, 200, 200},
      {"equal start times", {lone_process(200, 1, child_start)}, 200, 200},
      {"parent gone", {}, 200, 1},
      {"younger process reused the parent pid", {lone_process(200, 1, child_start + 1)}, 200, 1},
      {"parent a zombie",
       {[&] {
         // Started long before the child, so only its being a zombie can rule it out as the
         // parent.
         test_process p = lone_process(200, 1, 1000);
         p.zombie = true;
         return p;
       }()},
       200,
       1},
      {"parent pid 0", {}, 0, 1},
      {"parent pid 1", {lone_process(1, 0, 0)}, 1, 1},
  };
  for (const auto &c : cases) {
    std::vector<test_process> table = c.others;
    // Also older than the child, so a start time check alone would accept the tracer as parent;
    // the expected values show it is not taken.
    table.push_back(lone_process(400, 1, 10));  // the tracer
    table.push_back(traced(300, c.parent, 400, child_start));
    compat::testing::use_table(table);
    process_row row{};
    ASSERT_EQ(read_row(300, &row), 1) << c.name;
    EXPECT_EQ(row.ppid, c.expected_ppid) << c.name;
  }
}

TEST_F(ProcessRows, ATracedProcessWhoseParentCannotBeReadGetsLaunchd) {
  compat::testing::use_table({lone_process(200, 1, 10), lone_process(400, 1, 10), traced(300, 200, 400, 20)});
  kinfo_proc record;
  // Fetched before a failure is armed, so that the failure hits the lookup of the parent inside
  // row_from_kinfo and not this query.
  ASSERT_EQ(query_kinfo(300, &record), 1);
  process_row row{};
  compat::testing::fail_next(query::proc_pid, EIO);
  row_from_kinfo(&record, &row);
  EXPECT_EQ(row.ppid, 1);
  compat::testing::answer_next_with_pid(200, 201);
  row_from_kinfo(&record, &row);
  EXPECT_EQ(row.ppid, 1);
  // The same record with nothing armed gives 200, so the two answers of 1 came from the failed
  // lookups.
  row_from_kinfo(&record, &row);
  EXPECT_EQ(row.ppid, 200);
}

TEST_F(ProcessRows, AnUntracedProcessKeepsItsParentWhateverItIs) {
  compat::testing::use_table({lone_process(300, 200, 20)});  // parent 200 is not in the table
  process_row row{};
  ASSERT_EQ(read_row(300, &row), 1);
  EXPECT_EQ(row.ppid, 200);
  EXPECT_EQ(compat::testing::counts().proc_pid, 1u);  // no question about the parent
}

TEST_F(ProcessRows, SameIdentityNeedsTheStartTimeAndALiveProcess) {
  compat::testing::use_table({lone_process(300, 1, 5000)});
  process_row row{};
  ASSERT_EQ(read_row(300, &row), 1);
  EXPECT_TRUE(same_identity(&row));

  compat::testing::fail_next(query::proc_pid, ENOMEM);
  EXPECT_FALSE(same_identity(&row));
  compat::testing::answer_next_with_pid(300, 301);
  EXPECT_FALSE(same_identity(&row));

  // The pid is reused between the first and the second query.
  compat::testing::reuse_pid_after(1, lone_process(300, 1, 9000));
  // The first query still sees start time 5000 and matches the row; the next one sees 9000 under
  // the same pid and does not.
  EXPECT_TRUE(same_identity(&row));
  EXPECT_FALSE(same_identity(&row));

  // The start time is 5000 again, as in the row, so the zombie state alone must make the answer
  // false.
  test_process zombie = lone_process(300, 1, 5000);
  zombie.zombie = true;
  compat::testing::put_process(zombie);
  EXPECT_FALSE(same_identity(&row));
  compat::testing::remove_process(300);
  EXPECT_FALSE(same_identity(&row));
}

TEST_F(ProcessRows, TheRowLineUsesTheRawParentAndTheSplitStartTime) {
  compat::testing::use_table({traced(300, 200, 400, 1700000000000042)});
  kinfo_proc record;
  ASSERT_EQ(query_kinfo(300, &record), 1);
  char line[128];
  int length = format_row_line(&record, line, sizeof line);
  // 1700000000000042 microseconds split into 1700000000 seconds and 42 microseconds, the latter
  // without leading zeros. The second number is the tracer 400, not the parent 200 that a row
  // would look for.
  EXPECT_STREQ(line, "300 400 300 1700000000 42\n");
  EXPECT_EQ(length, static_cast<int>(strlen(line)));
  // The line takes 26 characters and a terminator; a buffer too small for it gives -1 instead of a
  // length.
  char tiny[8];
  EXPECT_EQ(format_row_line(&record, tiny, sizeof tiny), -1);
}

// Runs the --process-row query with descriptor 1 on a pipe; the status and what
// was written.
struct query_result {
  int status;
  std::string output;
};

// Nothing reads the pipe until the query has returned, so the output has to fit in the pipe's
// buffer.
query_result run_query(const char *pid_text) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, ""};
  // Text already buffered for stdout would otherwise be flushed into the pipe and be taken for the
  // query's output.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(pipe_fds[1], STDOUT_FILENO);
  // Descriptor 1 is now the only write end left. Restoring it below closes that one too, which
  // gives the read loop its end of file; with another copy open the loop would block forever.
  close(pipe_fds[1]);
  int status = run_process_row(pid_text);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string output;
  char chunk[256];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
    output.append(chunk, static_cast<size_t>(got));
  close(pipe_fds[0]);
  return {status, output};
}

TEST_F(ProcessRows, TheQueryAnswersARowAbsentOrAFailure) {
  compat::testing::use_table({traced(300, 200, 400, 1700000000000042), lone_process(400, 1, 5)});
  struct {
    const char *name;
    void (*prepare)();
    const char *pid_text;
    int status;
    const char *output;
  } cases[] = {
      {"row", [] {}, "300", 0, "300 400 300 1700000000 42\n"},
      {"absent", [] {}, "301", 0, "absent\n"},
      {"bad text", [] {}, "0300", 64, ""},
      {"failed call", [] { compat::testing::fail_next(query::proc_pid, ENOMEM); }, "300", 71, ""},
      {"other pid", [] { compat::testing::answer_next_with_pid(300, 301); }, "300", 71, ""},
  };
  for (const auto &c : cases) {
    // Arms a failure for the next query only, so it runs directly before the case it belongs to.
    c.prepare();
    query_result result = run_query(c.pid_text);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
}

// A real tracer on the live system: the sibling that traces our child shows as
// its e_ppid, and the row still names us as the parent.
TEST_F(ProcessRows, ARealTracedChildKeepsItsRealParent) {
  pid_t target = fork();
  if (target == 0) {
    for (;;) pause();
  }
  ASSERT_GT(target, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t tracer = fork();
  if (tracer == 0) {
    // PTRACE_SEIZE attaches without stopping the target, so there is no stop to wait for.
    char ok = ptrace(PTRACE_SEIZE, target, nullptr, nullptr) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Tracing ends when the tracer exits, so it stays until it is killed below.
    for (;;) pause();
  }
  // Without this the read below would never see end of file if the tracer died before writing its
  // byte.
  close(ready[1]);
  char ok = 0;
  ssize_t got = read(ready[0], &ok, 1);
  close(ready[0]);

  kinfo_proc record;
  process_row row{};
  int found = query_kinfo(target, &record);
  if (found == 1) row_from_kinfo(&record, &row);
  // Both children are ended before the assertions, since a failed ASSERT returns from the test and
  // would leave them running. The tracer goes first: while it lives, the end of a traced process
  // is reported to it before the real parent can reap it.
  for (pid_t pid : {tracer, target}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_EQ(got, 1);
  ASSERT_EQ(ok, 'y');
  ASSERT_EQ(found, 1);
  EXPECT_NE(record.kp_proc.p_flag & P_TRACED, 0);
  EXPECT_EQ(record.kp_eproc.e_ppid, tracer);
  EXPECT_EQ(row.ppid, getpid());
}

}  // namespace
