// A provider tree on compat's test process table, for the sweep's unit tests:
// the supervisor, the leader (pid 100, its own session and group) and the
// watcher (this test process, a child of the leader), plus whatever processes
// a test adds. Signals are recorded by compat's token service, never sent.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/mach_testing.h"
#include "compat/sysctl_testing.h"
#include "identity_set.h"
#include "sweep_pass.h"
#include "sweep_tag.h"

namespace sweep_testing {

using compat::testing::test_process;

inline constexpr pid_t leader_pid = 100;
inline constexpr int64_t leader_start = 1700000000000000;
inline constexpr const char *tag = "TESK_PROVIDER_TREE=0123456789abcdef0123456789abcdef";
inline constexpr const char *other_tag = "TESK_PROVIDER_TREE=fedcba9876543210fedcba9876543210";

// A process of our user started after the leader, alone in its group and session.
inline test_process process(pid_t pid, pid_t ppid, int64_t started_after_leader = 10) {
  test_process p;
  p.pid = pid;
  p.ppid = ppid;
  p.pgid = pid;
  p.sid = pid;
  p.uid = geteuid();
  p.start_us = leader_start + started_after_leader;
  p.environment = {"PATH=/usr/bin"};
  return p;
}

inline test_process in_session(test_process p, pid_t sid, pid_t pgid) {
  p.sid = sid;
  p.pgid = pgid;
  return p;
}

inline std::vector<test_process> base_tree() {
  test_process supervisor = process(50, 1, -1000);
  supervisor.sid = 40;
  supervisor.pgid = 50;
  test_process leader = process(leader_pid, 50, 0);
  test_process watcher = in_session(process(getpid(), leader_pid, 5), leader_pid, getpid());
  return {supervisor, leader, watcher};
}

class SweepTest : public ::testing::Test {
 protected:
  tree_context context{};

  void SetUp() override {
    compat::testing::reset();
    compat::testing::reset_mach();
    sweep_tag_buffer_release();
    sweep_table_buffer_release();
    identity_set_release(&context.earlier_zombies);
    context.leader_pid = leader_pid;
    context.leader_start_us = leader_start;
    strcpy(context.tree_tag, tag);
  }
  void TearDown() override {
    identity_set_release(&context.termed);
    identity_set_release(&context.untagged);
    identity_set_release(&context.known);
    sweep_tag_buffer_release();
    sweep_table_buffer_release();
    identity_set_release(&context.earlier_zombies);
    EXPECT_EQ(compat::testing::open_ports(), 0u);
    compat::testing::reset_mach();
    compat::testing::reset();
  }

  // Serves the base tree with these processes added.
  void serve(std::vector<test_process> extra) {
    std::vector<test_process> table = base_tree();
    table.insert(table.end(), extra.begin(), extra.end());
    compat::testing::use_table(table);
  }

  // Classifies the table as one sweep does; `classes` maps pids to class bytes.
  struct classified {
    std::vector<std::pair<pid_t, uint8_t>> classes;
    sweep_outcome outcome{};
    uint8_t of(pid_t pid) const {
      for (auto &[p, c] : classes) {
        if (p == pid) return c;
      }
      ADD_FAILURE() << "no row for pid " << pid;
      return 0xff;
    }
    bool member(pid_t pid) const { return of(pid) == class_member || of(pid) == class_tagged; }
  };

  classified classify() {
    sweep_snapshot snapshot;
    classified result;
    EXPECT_EQ(classify_tree(&context, &snapshot, &result.outcome), 0);
    for (uint64_t i = 0; i < snapshot.count; ++i) {
      result.classes.emplace_back(snapshot.rows[i].pid, snapshot.classes[i]);
    }
    sweep_snapshot_release(&snapshot);
    return result;
  }

  std::vector<compat::testing::recorded_signal> signals() {
    return compat::testing::recorded_signals();
  }
};

}  // namespace sweep_testing
