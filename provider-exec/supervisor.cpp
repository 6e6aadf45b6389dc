#include "supervisor.h"

// The supervised run is not available yet: a valid command line starts nothing.
int run_supervisor(tree_context *, char *const *) { return 71; }
