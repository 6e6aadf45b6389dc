// The kernel32 calls of tesk-db-retire, each wrapped once with the checks it
// needs. The program runs without a C runtime, so standard input and output are
// read and written here too, with the text-mode line ends the caller expects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "command_line.h"
#include "file_checks.h"

// Owns one file handle; closes it when it goes out of scope unless close() was
// called first. close() reports whether the system closed the handle.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  bool is_open() const { return handle_ != nullptr; }
  void* get() const { return handle_; }
  void reset(void* handle) {
    close();
    handle_ = handle;
  }
  bool close();

 private:
  void* handle_ = nullptr;
};

enum class OpenOutcome { opened, sharing_violation, failed };

// The first open of P, with FILE_FLAG_OPEN_REPARSE_POINT. Retire mode asks for
// GENERIC_READ | DELETE and shares only FILE_SHARE_DELETE, which keeps every
// reader and writer out while the handle is held; check mode asks only for
// FILE_READ_ATTRIBUTES and shares everything.
OpenOutcome open_database(const wchar_t* path, RetireMode mode, FileHandle& out);

// The second open of P: no access rights, every share flag, so that it never
// conflicts with the first handle. Returns false when the open fails.
bool open_for_identity(const wchar_t* path, FileHandle& out);

struct HandleInformation {
  FileIdentity identity;
  uint32_t number_of_links = 0;
  bool directory = false;
  bool reparse_point = false;
};

bool read_handle_information(const FileHandle& file, HandleInformation* information);

// GetFinalPathNameByHandleW with flags 0 into `units` units; returns what the
// call reports (0 on failure, the size it needs when the buffer is too small).
size_t read_final_path(const FileHandle& file, wchar_t* buffer, size_t units);

// GetFullPathNameW of `name` into `units` units: the full path as the system
// resolves the name (against the current folder or the drive's, with "." and
// ".." folded). Returns what the call reports (0 on failure, the size it needs,
// its NUL included, when the buffer is too small).
size_t read_full_path(const wchar_t* name, wchar_t* buffer, size_t units);

bool read_volume_path(const wchar_t* path, wchar_t* buffer, size_t units);
bool read_file_system_name(const FileHandle& file, wchar_t* buffer, size_t units);
bool is_fixed_drive(const wchar_t* root);

// Marks the file of the handle for deletion (FileDispositionInfo, DeleteFile
// TRUE); the system deletes it when the handle is closed.
bool mark_for_deletion(const FileHandle& file);

// CompareStringOrdinal ignoring case: the way the file system compares names.
bool same_name_ignoring_case(const wchar_t* a, size_t a_length, const wchar_t* b,
                             size_t b_length);

enum class Lookup { found, absent, failed };

// GetFileAttributesW: found when it names anything, absent for
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND, failed for any other error
// (access denied, a name too long for the system, a sharing violation...),
// which tells nothing of whether the file is there.
Lookup look_up_name(const wchar_t* name);

// GetFileAttributesExW: absent for ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND,
// failed for any other error.
Lookup look_up_file(const wchar_t* name, SideFileFacts* facts);

// DeleteFileW: true when the file was deleted or did not exist
// (ERROR_FILE_NOT_FOUND); false for every other error.
bool delete_file_if_present(const wchar_t* name);

// Writes `word` and CR LF to standard output at once. Whether the write works
// changes nothing for the tool, so nothing is reported.
void write_status_word(const char* word);

// Reads one byte of standard input. False at the end of input, or when standard
// input cannot be read (which the tool treats alike).
bool read_input_byte(unsigned char* byte);

const wchar_t* process_command_line();

[[noreturn]] void exit_process(int status);
