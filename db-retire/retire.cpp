#include "retire.h"

#include "file_checks.h"
#include "retire_line.h"
#include "win32.h"

namespace {

// The tool runs one job on one thread; the long name buffers live here rather
// than on the stack.
wchar_t final_path[long_path_units];
wchar_t volume_path[volume_path_units];
wchar_t file_system_name[file_system_name_units];
wchar_t side_file_name[long_path_units];
wchar_t full_path[max_path_units];

// Reads the final path, the file information, the volume path and the file
// system of the held file (status 3 when any of them cannot be read), then
// decides eligibility (status 4).
int check_held_file(const FileHandle& held, HandleInformation* information) {
  const size_t final_length = read_final_path(held, final_path, long_path_units);
  if (!read_handle_information(held, information)) return status_unreadable;
  if (!final_path_length_usable(final_length)) return status_unreadable;
  if (!read_volume_path(final_path, volume_path, volume_path_units)) return status_unreadable;
  if (!read_file_system_name(held, file_system_name, file_system_name_units)) {
    return status_unreadable;
  }
  FileFacts facts;
  facts.number_of_links = information->number_of_links;
  facts.directory = information->directory;
  facts.reparse_point = information->reparse_point;
  facts.fixed_drive = is_fixed_drive(drive_type_root(volume_path));
  facts.file_system_name = file_system_name;
  return file_eligible(facts) ? status_done : status_ineligible;
}

// Opens P once more and makes sure that it still names the held file.
bool path_names_held_file(const wchar_t* path, const FileIdentity& held_identity) {
  FileHandle second;
  if (!open_for_identity(path, second)) return false;
  HandleInformation information;
  const bool same = read_handle_information(second, &information) &&
                    same_identity(information.identity, held_identity);
  const bool closed = second.close();
  return same && closed;
}

// The side files are named from P as written, so P must end in the file's own
// name. Windows also opens a file under other names (trailing dots or spaces
// dropped from the last name, an 8.3 short name, "::$DATA"); P + "-journal" of
// such a name is not the journal of the held file, and a hot journal or a
// write-ahead log beside the real name would outlive the database.
bool path_ends_in_final_name(const wchar_t* path) {
  size_t path_name_length = 0;
  size_t final_name_length = 0;
  const wchar_t* path_name = last_name(path, &path_name_length);
  const wchar_t* final_name = last_name(final_path, &final_name_length);
  return same_name_ignoring_case(path_name, path_name_length, final_name, final_name_length);
}

// Both modes: the first open and every check. On success `held` is open.
int open_and_check(const Invocation& invocation, FileHandle& held) {
  switch (open_database(invocation.path, invocation.mode, held)) {
    case OpenOutcome::opened: break;
    case OpenOutcome::sharing_violation: return status_in_use;
    case OpenOutcome::failed: return status_unreadable;
  }
  HandleInformation information;
  int status = check_held_file(held, &information);
  if (status == status_done && !path_names_held_file(invocation.path, information.identity)) {
    status = status_ineligible;
  }
  if (status == status_done && !path_ends_in_final_name(invocation.path)) {
    status = status_ineligible;
  }
  if (status != status_done) held.close();
  return status;
}

int let_go(FileHandle& held) { return held.close() ? status_done : status_close_failed; }

RetireCommand read_retire_command() {
  RetireLineReader reader;
  unsigned char byte = 0;
  bool wants_more = true;
  while (wants_more && read_input_byte(&byte)) wants_more = feed_retire_line(reader, byte);
  finish_retire_line(reader);
  return parse_retire_line(reader.line, reader.length);
}

// The program is not long-path aware: for a name without the \\?\ prefix
// whose full path passes MAX_PATH, the system answers "path not found" whether
// the file is there or not. Such a side file cannot be looked up or deleted,
// and neither can one whose full path cannot be read.
bool system_takes_name(const wchar_t* name) {
  if (has_long_path_prefix(name)) return true;
  return full_path_within_max_path(read_full_path(name, full_path, max_path_units));
}

// P + suffix into side_file_name: false when the name does not fit there or
// the system would not take it.
bool form_usable_side_file_name(const wchar_t* path, const wchar_t* suffix) {
  return form_side_file_name(path, suffix, side_file_name, long_path_units) &&
         system_takes_name(side_file_name);
}

// A journal of any kind refuses. So does a lookup that fails for another
// reason than not-found: a hot journal that cannot be looked up (a name past
// the system's path limit, access denied) is still a hot journal, and deleting
// the database beside it would lose the transaction it holds.
bool journal_absent(const wchar_t* path) {
  if (!form_usable_side_file_name(path, L"-journal")) return false;
  return look_up_name(side_file_name) == Lookup::absent;
}

bool side_files_as_required(const wchar_t* path, int64_t expected_wal_size) {
  return journal_absent(path) && side_file_acceptable(path, L"-wal", expected_wal_size) &&
         side_file_acceptable(path, L"-shm", -1);
}

int retire(const wchar_t* path, FileHandle& held, int64_t expected_wal_size) {
  if (!side_files_as_required(path, expected_wal_size)) {
    held.close();
    return status_refused;
  }
  if (!mark_for_deletion(held)) {
    held.close();
    return status_failed;
  }
  // The system deletes the file as its last handle closes.
  if (!held.close()) return status_failed;
  if (!delete_side_file(path, L"-wal")) return status_failed;
  if (!delete_side_file(path, L"-shm")) return status_failed;
  write_status_word("retired");
  return status_done;
}

}  // namespace

bool side_file_acceptable(const wchar_t* path, const wchar_t* suffix, int64_t expected) {
  if (!form_usable_side_file_name(path, suffix)) return false;
  SideFileFacts facts;
  switch (look_up_file(side_file_name, &facts)) {
    case Lookup::absent: return true;
    case Lookup::failed: return false;
    case Lookup::found: break;
  }
  return existing_side_file_acceptable(facts, expected);
}

bool delete_side_file(const wchar_t* path, const wchar_t* suffix) {
  if (!form_usable_side_file_name(path, suffix)) return false;
  return delete_file_if_present(side_file_name);
}

int run_db_retire(const Invocation& invocation) {
  FileHandle held;
  const int status = open_and_check(invocation, held);
  if (status != status_done) return status;

  if (invocation.mode == RetireMode::check) {
    write_status_word("eligible");
    return let_go(held);
  }

  write_status_word("locked");
  const RetireCommand command = read_retire_command();
  if (command.request != RetireRequest::retire) return let_go(held);
  return retire(invocation.path, held, command.expected_wal_size);
}
