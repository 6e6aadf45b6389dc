// The supervised run: the supervisor's start-up after a valid command line, the
// leader that becomes the provider command, and the supervisor's wait for it.
#pragma once

#include "tree_context.h"

// Runs the supervised form with a zero-filled context that holds the command
// line's numbers and modes, and the command's argument vector (NULL-terminated).
// Returns the supervisor's exit status.
int run_supervisor(tree_context *context, char *const *command);
