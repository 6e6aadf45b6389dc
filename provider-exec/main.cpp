// tesk-provider-exec: answers one process-row question, or runs a provider
// command under supervision (the supervisor, the leader and the watcher).
#include <cstring>
#include <fcntl.h>

#include "command_line.h"
#include "exit_statuses.h"
#include "process_rows.h"
#include "supervisor.h"
#include "tree_context.h"

namespace {

// The application opens descriptors 0 to 7 for the supervised form.
constexpr int last_contract_fd = 7;

bool contract_descriptors_open() {
  for (int fd = 0; fd <= last_contract_fd; ++fd)
    if (fcntl(fd, F_GETFD) < 0) return false;
  return true;
}

// The provider and the supervisor's processes write and read 1 to 7 with
// blocking calls; a descriptor the application left non-blocking is made
// blocking again (descriptor 0 is replaced with /dev/null anyway).
bool make_descriptors_blocking() {
  for (int fd = 1; fd <= last_contract_fd; ++fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    if ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return false;
  }
  return true;
}

void fill_context(const supervised_command &command, tree_context *context) {
  std::memset(context, 0, sizeof *context);
  context->stdin_end_delay_ms = command.stdin_end_delay_ms;
  context->term_grace_ms = command.term_grace_ms;
  context->session_mode = command.session_mode;
  context->stdin_end_mode = command.stdin_end_mode;
}

int run_supervised_form(int argc, char **argv) {
  supervised_command command{};
  if (!parse_supervised_form(argc, argv, &command)) return exit_usage;
  if (!contract_descriptors_open()) return exit_usage;
  if (!make_descriptors_blocking()) return exit_os_error;
  tree_context context;
  fill_context(command, &context);
  return run_supervisor(&context, command.command);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3) {
    if (std::strcmp(argv[1], "--process-row") != 0) return exit_usage;
    return run_process_row(argv[2]);
  }
  if (argc >= 8) return run_supervised_form(argc, argv);
  return exit_usage;
}
