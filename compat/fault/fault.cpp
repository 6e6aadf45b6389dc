// The armed failures of one process: a small fixed table, so that asking it
// never allocates (it is asked from inside wrapped calls) and a child of fork
// inherits it with its counts.
#include "compat/fault.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>

namespace compat::fault {
namespace {

// Entries still owed failures can fill all 16 places; arm() then refuses, since only spent entries
// are dropped to make room.
constexpr size_t max_armed = 16;
constexpr size_t max_name = 40;
constexpr int any_fd = -1;

struct armed_failure {
  char call[max_name];  // without the "@fd" part
  int fd;               // any_fd: every descriptor
  // Counted from 1 among matching calls since arming; arm() refuses 0, which spent() relies on
  // when it subtracts 1.
  uint64_t occurrence;
  uint64_t times;  // 0: every call from the occurrence on
  int error;       // 0: the call's usual error
  uint64_t seen;   // calls that matched so far
};

// Plain static storage, zeroed at start: no entries, environment unread, depth 0.
struct fault_table {
  armed_failure armed[max_armed];
  size_t count;
  bool environment_read;
  int depth;  // >0 while compat serves a call
  uint64_t made;
};

fault_table table;

// The error each call meets when the system refuses it in the usual way.
struct usual {
  const char *call;
  int error;
};
constexpr usual usual_errors[] = {
    {"fork", EAGAIN},       {"pipe", EMFILE},        {"poll", ENOMEM},
    {"pselect", ENOMEM},    {"clock_gettime", EINVAL}, {"read", EIO},
    {"write", EIO},         {"fwrite", EIO},         {"fflush", EIO},
    {"dup2", EMFILE},       {"sigaction", EINVAL},   {"sigprocmask", EINVAL},
    {"sigpending", EFAULT}, {"waitpid", ECHILD},     {"kill", EPERM},
    {"open", EMFILE},       {"setsid", EPERM},       {"setpgid", EPERM},
    {"chdir", EACCES},      {"fcntl", EBADF},        {"setenv", ENOMEM},
    {"execvp", ENOENT},     {"getsid", ESRCH},       {"sysctl.proc_pid", ENOMEM},
    {"sysctl.proc_all_size", ENOMEM}, {"sysctl.proc_all_fetch", ENOMEM},
    {"sysctl.argmax", EINVAL}, {"sysctl.procargs2", EINVAL},
    {"proc_listpids", ENOMEM}, {"proc_listallpids", ENOMEM}, {"proc_pidinfo", ESRCH},
    {"proc_pidfdinfo", EBADF}, {"proc_pid_rusage", ESRCH}, {"kqueue", EMFILE},
    {"kevent", ESRCH},
};

// "read@4" gives "read" and 4, while plain "read" leaves any_fd. "read@", "read@4x" and "read@-1"
// are refused; the last parses, but would otherwise pass for any_fd.
bool split_fd(std::string_view call, std::string_view *name, int *fd) {
  *fd = any_fd;
  size_t at = call.find('@');
  *name = call.substr(0, at);
  if (at == std::string_view::npos) return !name->empty();
  std::string_view digits = call.substr(at + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *fd);
  return !name->empty() && !digits.empty() && error == std::errc() &&
         end == digits.data() + digits.size() && *fd >= 0;
}

// The whole text must be decimal digits: a sign, a space, trailing characters or a value beyond 64
// bits all give false.
bool number(std::string_view text, uint64_t *value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool matches(const armed_failure &entry, const char *call, int fd) {
  if (entry.fd != any_fd && entry.fd != fd) return false;
  return strcmp(entry.call, "any") == 0 || strcmp(entry.call, call) == 0;
}

// Asking also counts, so call this once per matching call. With occurrence 2 and times 3, calls 2,
// 3 and 4 give differences 0, 1 and 2 and fail; call 5 gives 3 and passes. Subtracting, rather
// than adding times to occurrence, cannot wrap.
bool due(armed_failure *entry) {
  uint64_t n = ++entry->seen;
  if (n < entry->occurrence) return false;
  return entry->times == 0 || n - entry->occurrence < entry->times;
}

// Appends one line to TESK_FAULT_LOG with bare system calls, which no wrapper
// sees.
void log_failure(const char *call, int fd, uint64_t occurrence, int error) {
  const char *path = getenv("TESK_FAULT_LOG");
  if (path == nullptr || *path == '\0') return;
  char name[max_name + 16];
  if (fd == any_fd)
    snprintf(name, sizeof name, "%s", call);
  else
    snprintf(name, sizeof name, "%s@%d", call, fd);
  const char *error_name = strerrorname_np(error);
  char line[160];
  int length = snprintf(line, sizeof line, "%ld %s %llu %s\n", static_cast<long>(getpid()), name,
                        static_cast<unsigned long long>(occurrence),
                        error_name != nullptr ? error_name : "?");
  // A line that would be cut short is dropped whole, so the log never holds a partial record.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof line) return;
  // O_APPEND puts each write at the current end of the file, so a parent and its forked children
  // can share one log.
  long log_fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log_fd < 0) return;
  if (syscall(SYS_write, log_fd, line, static_cast<size_t>(length)) < 0) {
    // A lost log line only hides the failure from the test that reads it.
  }
  syscall(SYS_close, log_fd);
}

// Splits CALL:OCCURRENCE:ERRNO:TIMES; more fields than room give room + 1.
size_t split_fields(std::string_view item, std::string_view *fields, size_t room) {
  size_t count = 0;
  for (;;) {
    if (count == room) return room + 1;
    size_t colon = item.find(':');
    fields[count++] = item.substr(0, colon);
    if (colon == std::string_view::npos) return count;
    item = item.substr(colon + 1);
  }
}

// A failure whose last call has passed makes room for another.
bool spent(const armed_failure &entry) {
  // With occurrence 2 and times 3 the last failing call is 2 - 1 + 3 = 4, so the entry is spent
  // once seen reaches 4. Entries with times 0 never are.
  return entry.times != 0 && entry.seen >= entry.occurrence - 1 + entry.times;
}

// Compacts in place and keeps the arming order, which decides whose error should_fail() returns
// when several entries are due.
void drop_spent() {
  size_t kept = 0;
  for (size_t i = 0; i < table.count; ++i)
    if (!spent(table.armed[i])) table.armed[kept++] = table.armed[i];
  table.count = kept;
}

void read_environment() {
  table.environment_read = true;
  const char *text = getenv("TESK_FAULT");
  if (text != nullptr && !arm_from_text(text)) {
    // A test build told something it cannot do would test nothing: stop loudly.
    static const char message[] = "TESK_FAULT: not understood\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    // Leaves at once with status 125, running no exit handlers and flushing no stdio buffers.
    syscall(SYS_exit_group, 125);
  }
}

}  // namespace

bool arm(std::string_view call, uint64_t occurrence, int error, uint64_t times) {
  std::string_view name;
  int fd = any_fd;
  if (!split_fd(call, &name, &fd) || name.size() >= max_name || occurrence == 0 || error < 0)
    return false;
  drop_spent();
  if (table.count == max_armed) return false;
  armed_failure &entry = table.armed[table.count++];
  // Zeroing starts seen at 0 and also ends the name, as memcpy copies no terminator and the name
  // is shorter than max_name.
  memset(&entry, 0, sizeof entry);
  memcpy(entry.call, name.data(), name.size());
  entry.fd = fd;
  entry.occurrence = occurrence;
  entry.times = times;
  entry.error = error;
  return true;
}

bool arm_from_text(std::string_view text) {
  size_t before = table.count;
  for (bool more = true; more;) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // A trailing comma leaves one more, empty item; it has a single field, so "fork:1," is
    // refused.
    more = comma != std::string_view::npos;
    if (more) text = text.substr(comma + 1);
    std::string_view fields[4];
    size_t count = split_fields(item, fields, 4);
    uint64_t occurrence = 0, times = 1;
    int error = 0;
    bool ok = count >= 2 && count <= 4 && number(fields[1], &occurrence);
    // A literal "0" keeps error at 0, the usual error; any other text must resolve to a nonzero
    // errno.
    if (ok && count >= 3 && fields[2] != "0") ok = (error = errno_by_name(fields[2])) != 0;
    if (ok && count == 4) ok = number(fields[3], &times);
    if (!ok || !arm(fields[0], occurrence, error, times)) {
      table.count = before;
      return false;
    }
  }
  return table.count > before;
}

void disarm() {
  table.count = 0;
  table.made = 0;
}

int should_fail(const char *call, int fd) {
  if (!table.environment_read) read_environment();
  // Returning before the loop leaves every seen count untouched, so compat's own calls do not
  // shift later occurrences.
  if (table.depth > 0) return 0;
  int error = 0;
  for (size_t i = 0; i < table.count; ++i) {
    armed_failure &entry = table.armed[i];
    // The order of these tests matters: due() runs for every matching entry, even once an error is
    // chosen, so all counts advance together. The first due entry supplies the error.
    if (!matches(entry, call, fd) || !due(&entry) || error != 0) continue;
    // Looked up by the call being made, not the armed name: an "any" entry without an errno gives
    // EPERM for setsid but EAGAIN for fork.
    error = entry.error != 0 ? entry.error : usual_error(call);
    ++table.made;
    // Logs the entry's descriptor, so "@4" appears only when the failure was armed for descriptor
    // 4.
    log_failure(call, entry.fd, entry.seen, error);
  }
  return error;
}

// Compares with the stored name, which has no descriptor part: "read" also forgets "read@4", while
// passing "read@4" matches nothing. The count of failures made stays.
void disarm(std::string_view call) {
  size_t kept = 0;
  for (size_t i = 0; i < table.count; ++i)
    if (call != table.armed[i].call) table.armed[kept++] = table.armed[i];
  table.count = kept;
}

uint64_t failures_made() { return table.made; }

int usual_error(std::string_view call) {
  for (const usual &u : usual_errors)
    if (call == u.call) return u.error;
  return EIO;
}

int errno_by_name(std::string_view name) {
  uint64_t value = 0;
  // Number text is accepted from 1 to 4095 without checking that the errno has a name; 0 or more
  // than 4095 gives 0.
  if (number(name, &value)) return value > 0 && value < 4096 ? static_cast<int>(value) : 0;
  for (int error = 1; error < 256; ++error) {
    const char *known = strerrorname_np(error);
    if (known != nullptr && name == known) return error;
  }
  return 0;
}

// A depth rather than a flag, so when scopes nest, the end of an inner one does not resume
// counting while the outer still lives.
inside_compat::inside_compat() { ++table.depth; }
inside_compat::~inside_compat() { --table.depth; }

}  // namespace compat::fault
