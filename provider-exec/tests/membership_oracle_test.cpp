// The sweep's membership held against a brute-force statement of the rule in
// provider-exec/README.md ("Who is a member"), over generated process tables:
// one pass must classify every table as the oracle does, and across tables
// that change between sweeps (exits, forks, execs that add or drop the tag,
// new sessions, parents gone from a table read while they ended) the sweep
// must never report nothing left while the oracle finds a live member.
//
// The oracle shares no code with the sweep: it reads the written table itself
// and repeats its three rules over all rows until nothing changes.
//
// TESK_ORACLE_SEED and TESK_ORACLE_COUNT replay or lengthen the run
// (tests/oracle/run runs it long); a failure names its seed and case.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "sweep.h"
#include "sweep_fixture.h"

namespace {

using namespace sweep_testing;

using identity_key = std::pair<pid_t, int64_t>;

// ---------------------------------------------------------------------------
// The oracle: the README's definition, row by row.

struct oracle_view {
  std::vector<test_process> table;     // every process of the table
  std::set<identity_key> known;        // members of earlier sweeps, still alive
  std::set<identity_key> old_zombies;  // zombies of our user in the last table
};

struct oracle_answer {
  std::set<pid_t> members;
  bool incomplete = false;
};

bool holds_tag(const test_process &p) {
  auto has = [](const std::vector<std::string> &strings) {
    return std::find(strings.begin(), strings.end(), std::string(tag)) != strings.end();
  };
  return has(p.arguments) || has(p.environment);
}

oracle_answer oracle(const oracle_view &view) {
  const std::vector<test_process> &t = view.table;
  const pid_t self = getpid();
  const uid_t uid = geteuid();
  auto find = [&](pid_t pid) -> const test_process * {
    for (const test_process &p : t) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  };
  const test_process *leader = find(leader_pid);
  if (leader && leader->start_us != leader_start) leader = nullptr;
  const bool leader_alive = leader && !leader->zombie;
  auto is_leader = [&](const test_process &p) { return leader && &p == leader; };
  // Never taken in, never descended through.
  auto outside = [&](const test_process &p) {
    return p.pid < 2 || p.pid == self || (is_leader(p) && !leader_alive);
  };
  // The live parent the table shows, or null: launchd, a parent not in the
  // table, a zombie parent, a parent younger than the child, the ended leader.
  auto parent = [&](const test_process &p) -> const test_process * {
    if (p.ppid < 2) return nullptr;
    const test_process *q = find(p.ppid);
    if (!q || q->zombie || q->start_us > p.start_us) return nullptr;
    if (is_leader(*q) && !leader_alive) return nullptr;
    return q;
  };
  auto ours = [&](const test_process &p) {
    return !outside(p) && !is_leader(p) && p.uid == uid && p.start_us >= leader_start;
  };
  auto candidate = [&](const test_process &p) { return ours(p) && !p.zombie; };

  std::set<pid_t> m;
  auto tree_session = [&](pid_t sid) {
    if (sid == leader_pid) return true;
    for (const test_process &q : t) {
      if (m.count(q.pid) && !q.zombie && q.sid == sid) return true;
    }
    return false;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (const test_process &p : t) {
      if (outside(p) || m.count(p.pid)) continue;
      const test_process *up = parent(p);
      bool descends = up && (m.count(up->pid) || (leader_alive && is_leader(*up)));
      bool by_session = candidate(p) && !up && tree_session(p.sid);
      bool by_tag = candidate(p) && ((p.procargs_errno == 0 && holds_tag(p)) ||
                                     (!up && view.known.count({p.pid, p.start_us})));
      if (descends || by_session || by_tag) {
        m.insert(p.pid);
        grew = true;
      }
    }
  }
  oracle_answer answer;
  answer.members = m;
  for (const test_process &p : t) {
    if (m.count(p.pid)) continue;
    // A zombie under launchd in a session of the tree, new since the last table.
    if (ours(p) && p.zombie && !parent(p) && tree_session(p.sid) &&
        !view.old_zombies.count({p.pid, p.start_us}))
      answer.incomplete = true;
    // A live candidate whose tag cannot be read.
    bool known_root = !parent(p) && view.known.count({p.pid, p.start_us});
    if (candidate(p) && p.procargs_errno != 0 && !known_root) answer.incomplete = true;
  }
  return answer;
}

// Live members outside the leader's group: what "nothing left" denies.
std::set<pid_t> live_outside_group(const oracle_view &view, const oracle_answer &answer) {
  std::set<pid_t> live;
  for (const test_process &p : view.table) {
    if (answer.members.count(p.pid) && !p.zombie && p.pgid != leader_pid) live.insert(p.pid);
  }
  return live;
}

// ---------------------------------------------------------------------------
// Generated tables.

class table_generator {
 public:
  explicit table_generator(uint64_t seed) : random_(seed) {}

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A fresh pid: ascending, as a kernel hands them out, never the watcher's.
  pid_t next_pid() {
    next_pid_ += between(1, 3);
    if (next_pid_ == getpid()) next_pid_ += 1;
    return next_pid_;
  }

  void give_area(test_process &p) {
    p.environment = {"PATH=/bin"};
    p.arguments = {};
    int kind = between(0, 19);
    if (kind < 4) p.environment.push_back(tag);
    if (kind == 4) p.arguments.push_back(tag);
    if (kind == 5) p.environment.insert(p.environment.begin(), tag);
    if (kind == 6) p.environment.push_back(std::string(tag) + "0");
    if (kind == 7) p.environment.push_back(other_tag);
    if (kind == 8) p.procargs_errno = EINVAL;
  }

  // A forest below the leader, launchd and ended parents.
  std::vector<test_process> forest() {
    std::vector<test_process> t = base_tree();
    clock_ = leader_start + 1;
    int n = between(0, 24);
    for (int i = 0; i < n; ++i) {
      test_process p;
      p.pid = next_pid();
      p.uid = chance(0.1) ? geteuid() + 1 : geteuid();
      int where = between(0, 9);
      const test_process *up = nullptr;
      if (where < 4 && t.size() > 3) up = &t[static_cast<size_t>(between(3, static_cast<int>(t.size()) - 1))];
      if (where >= 4 && where < 6) up = &t[1];  // the leader
      if (up) {
        p.ppid = up->pid;
        p.sid = up->sid;
        p.pgid = up->pgid;
        p.start_us = std::max(up->start_us, clock_) + between(0, 3);
        p.environment = up->environment;
        p.arguments = up->arguments;
        if (chance(0.3)) give_area(p);
      } else {
        // under launchd, or below a parent that the table lost
        p.ppid = where < 9 ? 1 : 9000 + between(0, 50);
        pid_t sessions[] = {leader_pid, 40, 7000, p.pid};
        p.sid = sessions[between(0, 3)];
        if (t.size() > 3 && chance(0.3)) p.sid = t[static_cast<size_t>(between(3, static_cast<int>(t.size()) - 1))].sid;
        p.pgid = chance(0.5) ? p.pid : p.sid;
        p.start_us = chance(0.1) ? leader_start - between(1, 100) : clock_ + between(0, 3);
        give_area(p);
      }
      if (chance(0.15)) {  // a new session of its own
        p.sid = p.pid;
        p.pgid = p.pid;
      }
      p.zombie = chance(0.1);
      clock_ = std::max(clock_, p.start_us);
      t.push_back(p);
    }
    std::shuffle(t.begin(), t.end(), random_);
    return t;
  }

  // One change of the live system between two sweeps.
  void change(std::vector<test_process> &t) {
    if (t.empty()) return;
    size_t i = static_cast<size_t>(between(0, static_cast<int>(t.size()) - 1));
    test_process &p = t[i];
    if (p.pid == getpid() || p.pid == 50) return;
    clock_ += between(1, 5);
    switch (between(0, 7)) {
      case 0:  // ends: a zombie, its children handed to launchd
      case 1: {
        bool zombie = chance(0.5);
        pid_t pid = p.pid;
        for (test_process &c : t) {
          if (c.ppid == pid) c.ppid = 1;
        }
        if (zombie) {
          t[i].zombie = true;
        } else {
          t.erase(t.begin() + static_cast<long>(i));
        }
        break;
      }
      case 2:  // a zombie is reaped
        if (p.zombie) t.erase(t.begin() + static_cast<long>(i));
        break;
      case 3:  // forks
      case 4: {
        if (p.zombie) break;
        test_process c = p;
        c.pid = next_pid();
        c.ppid = p.pid;
        c.start_us = clock_;
        t.push_back(c);
        break;
      }
      case 5:  // executes another program, with the tag or without it
        if (p.zombie) break;
        if (holds_tag(p)) {
          p.environment.erase(std::remove(p.environment.begin(), p.environment.end(),
                                          std::string(tag)),
                              p.environment.end());
          p.arguments.erase(std::remove(p.arguments.begin(), p.arguments.end(), std::string(tag)),
                            p.arguments.end());
        } else {
          p.environment.push_back(tag);
        }
        if (chance(0.5)) p.exec_path = chance(0.5) ? "/bin/sleep" : "/bin/sh";
        break;
      case 6:  // a new session
        if (!p.zombie) {
          p.sid = p.pid;
          p.pgid = p.pid;
        }
        break;
      case 7: {  // re-forks: the child carries on, the parent ends and is
                 // missing from the table, which read the child first
        if (p.zombie) break;
        test_process c = p;
        c.pid = next_pid();
        c.ppid = p.pid;
        c.start_us = clock_;
        pid_t pid = p.pid;
        t.erase(t.begin() + static_cast<long>(i));
        for (test_process &o : t) {
          if (o.ppid == pid) o.ppid = 1;
        }
        t.push_back(c);
        break;
      }
    }
  }

 private:
  std::mt19937_64 random_;
  pid_t next_pid_ = 200;
  int64_t clock_ = leader_start + 1;
};

uint64_t env_number(const char *name, uint64_t fallback) {
  const char *text = getenv(name);
  return text && *text ? strtoull(text, nullptr, 10) : fallback;
}

std::string describe(const std::vector<test_process> &t) {
  std::ostringstream out;
  for (const test_process &p : t) {
    out << "  pid " << p.pid << " ppid " << p.ppid << " pgid " << p.pgid << " sid " << p.sid
        << " uid " << p.uid << " start " << (p.start_us - leader_start)
        << (p.zombie ? " zombie" : "") << (holds_tag(p) ? " tagged" : "")
        << (p.procargs_errno ? " unreadable" : "") << " " << p.exec_path << "\n";
  }
  return out.str();
}

class MembershipOracle : public SweepTest {
 protected:
  // One classification pass over the table now served.
  oracle_answer one_pass() {
    sweep_snapshot snapshot;
    EXPECT_EQ(sweep_take_snapshot(&snapshot), 0);
    snapshot.leader = find_row(snapshot.rows, snapshot.count, leader_pid);
    bool leader_alive = snapshot.leader >= 0 && !snapshot.rows[snapshot.leader].zombie &&
                        snapshot.rows[snapshot.leader].start_us == leader_start;
    sweep_outcome outcome{false, false};
    EXPECT_EQ(classify_rows(&context, &snapshot, leader_alive, &outcome), 0);
    oracle_answer answer;
    for (uint64_t i = 0; i < snapshot.count; ++i) {
      if (snapshot.classes[i] == class_member || snapshot.classes[i] == class_tagged)
        answer.members.insert(snapshot.rows[i].pid);
    }
    answer.incomplete = outcome.incomplete;
    sweep_snapshot_release(&snapshot);
    return answer;
  }

  void forget() {
    identity_set_release(&context.termed);
    identity_set_release(&context.untagged);
    identity_set_release(&context.known);
    identity_set_release(&context.earlier_zombies);
  }

  // The pass and the oracle agree on the table; a message when they do not.
  std::string compare(const oracle_view &view) {
    compat::testing::use_table(view.table);
    oracle_answer expected = oracle(view);
    oracle_answer got = one_pass();
    if (expected.members == got.members && expected.incomplete == got.incomplete) return "";
    std::ostringstream out;
    out << "members expected {";
    for (pid_t pid : expected.members) out << " " << pid;
    out << " } got {";
    for (pid_t pid : got.members) out << " " << pid;
    out << " }; incomplete expected " << expected.incomplete << " got " << got.incomplete
        << "\n" << describe(view.table);
    return out.str();
  }
};

// The four shapes that outlived "group-absent" under the rule before this one,
// and the shape of a re-forking generation whose parent the table lost.
TEST_F(MembershipOracle, TheShapesThatEscapedEarlierRulesAreMembers) {
  auto with_tag = [](test_process p) {
    p.environment.push_back(tag);
    return p;
  };
  auto untagged = [](test_process p) {
    p.environment = {};
    return p;
  };
  struct shape {
    const char *name;
    std::vector<test_process> extra;
    std::vector<pid_t> members;
  } shapes[] = {
      // An untagged orphan sharing a dead session with a live tagged member.
      {"untagged orphan beside a tagged one in a dead session",
       {with_tag(in_session(process(300, 1), 290, 290)),
        untagged(in_session(process(301, 1), 290, 290))},
       {300, 301}},
      // An untagged orphan in the session of a live tagged session leader.
      {"untagged orphan in the session of a tagged leader",
       {with_tag(in_session(process(310, 1), 310, 310)),
        untagged(in_session(process(311, 1), 310, 311))},
       {310, 311}},
      // Tagged workers below a daemon in a dead session whose own area lost
      // the tag: the workers by their tag, the daemon by their session.
      {"tagged workers below an untagged daemon",
       {in_session(process(320, 1), 319, 320), with_tag(in_session(process(321, 320), 319, 320)),
        with_tag(in_session(process(322, 320), 319, 320))},
       {320, 321, 322}},
      // A daemon that executed with the tag after an earlier sweep read it
      // without: its cache entry must not hold (see the changing tables).
      {"a daemon that holds the tag",
       {with_tag(untagged(in_session(process(330, 1), 330, 330)))},
       {330}},
      // A generation read before its parent ended and left the table.
      {"a generation whose parent the table lost",
       {in_session(process(341, 340), leader_pid, 339)},
       {341}},
  };
  for (const shape &s : shapes) {
    forget();
    oracle_view view{base_tree(), {}, {}};
    view.table.insert(view.table.end(), s.extra.begin(), s.extra.end());
    std::set<pid_t> wanted(s.members.begin(), s.members.end());
    EXPECT_EQ(oracle(view).members, wanted) << s.name;
    EXPECT_EQ(compare(view), "") << s.name;
  }
}

// The fourth shape over two sweeps: the daemon is read without the tag, then
// executes a program with it; pid and start time stay.
TEST_F(MembershipOracle, AnExecThatBringsTheTagInvalidatesTheCache) {
  test_process daemon = in_session(process(330, 1), 330, 330);
  daemon.exec_path = "/bin/sh";
  serve({daemon});
  EXPECT_EQ(sweep_tree(&context, 0), sweep_none_left);
  EXPECT_EQ(context.untagged.count, 1u);
  daemon.environment.push_back(tag);
  for (const char *path : {"/bin/sh", "/bin/sleep"}) {
    daemon.exec_path = path;
    serve({daemon});
    EXPECT_EQ(sweep_tree(&context, 0), 1) << path;
  }
}

TEST_F(MembershipOracle, EveryGeneratedTableIsClassifiedAsTheOracleDoes) {
  const uint64_t seed = env_number("TESK_ORACLE_SEED", 20261228);
  const uint64_t count = env_number("TESK_ORACLE_COUNT", 400);
  for (uint64_t c = 0; c < count; ++c) {
    table_generator generate(seed + c);
    forget();
    oracle_view view{generate.forest(), {}, {}};
    std::string difference = compare(view);
    ASSERT_EQ(difference, "") << "TESK_ORACLE_SEED=" << seed + c << " TESK_ORACLE_COUNT=1";
  }
}

// Successive tables of one tree: each is classified as the oracle does, and a
// sweep that reports nothing left never has a live member beside it.
TEST_F(MembershipOracle, AcrossChangingTablesNothingLeftIsNeverSaidBesideAMember) {
  const uint64_t seed = env_number("TESK_ORACLE_SEED", 20261228);
  const uint64_t count = env_number("TESK_ORACLE_COUNT", 400) / 4;
  for (uint64_t c = 0; c < count; ++c) {
    table_generator generate(seed + c);
    forget();
    std::vector<test_process> table = generate.forest();
    oracle_view view{table, {}, {}};
    std::set<identity_key> members_seen;
    for (int step = 0; step < 12; ++step) {
      view.table = table;
      // Members of earlier tables that still live, and this table's zombies.
      view.known.clear();
      for (const test_process &p : table) {
        if (!p.zombie && members_seen.count({p.pid, p.start_us})) view.known.insert({p.pid, p.start_us});
      }
      std::string where = "TESK_ORACLE_SEED=" + std::to_string(seed + c) +
                          " TESK_ORACLE_COUNT=1, step " + std::to_string(step);
      ASSERT_EQ(compare(view), "") << where;
      oracle_answer expected = oracle(view);
      int swept = sweep_tree(&context, 0);
      std::set<pid_t> live = live_outside_group(view, expected);
      bool known_alive = false;  // remembered members answer outside the leader's group
      for (const test_process &p : table) {
        if (view.known.count({p.pid, p.start_us}) && p.pgid != leader_pid) known_alive = true;
      }
      if (swept == sweep_none_left) {
        ASSERT_TRUE(live.empty() && !known_alive)
            << where << ": nothing left reported beside " << live.size()
            << " live members\n" << describe(table);
      }
      for (const test_process &p : table) {
        if (expected.members.count(p.pid) && !p.zombie) members_seen.insert({p.pid, p.start_us});
      }
      view.old_zombies.clear();
      for (const test_process &p : table) {
        if (p.zombie && p.uid == geteuid() && p.start_us >= leader_start)
          view.old_zombies.insert({p.pid, p.start_us});
      }
      int changes = generate.between(1, 3);
      for (int k = 0; k < changes; ++k) generate.change(table);
    }
  }
}

}  // namespace
