// The checks, the hold and the retirement of one database file.
#pragma once

#include <stdint.h>

#include "command_line.h"

// Exit statuses of tesk-db-retire.
enum ExitStatus : int {
  status_done = 0,          // eligible; retired; or let go on request
  status_usage = 2,         // wrong command line
  status_unreadable = 3,    // P cannot be opened or its facts cannot be read
  status_ineligible = 4,    // not a plain single-linked file on a fixed NTFS volume
  status_close_failed = 5,  // the held handle cannot be closed after letting go
  status_in_use = 6,        // P is open elsewhere in a conflicting way
  status_refused = 7,       // the side files are not as required; nothing deleted
  status_failed = 8,        // the deletion itself failed
};

// Runs the whole job for a valid invocation and gives the exit status.
int run_db_retire(const Invocation& invocation);

// An absent side file, or a plain file of the expected size (any size when
// `expected` is negative). A name too long (for the tool's buffer, or, without
// the \\?\ prefix, a full path past MAX_PATH), a directory, a reparse point or
// a lookup that fails for another reason is not acceptable.
bool side_file_acceptable(const wchar_t* path, const wchar_t* suffix, int64_t expected);

// Deletes P + suffix; an absent file counts as deleted, a name too long (as
// above) as a failure.
bool delete_side_file(const wchar_t* path, const wchar_t* suffix);
