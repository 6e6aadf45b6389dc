#include "win32.h"

#include "platform.h"

// Fault injection in a test build, counters in a coverage build (both none
// in the shipped build).
#include "build_hooks.h"

namespace {

HANDLE as_handle(void* handle) { return static_cast<HANDLE>(handle); }

// CreateFileW gives INVALID_HANDLE_VALUE on failure; FileHandle keeps nullptr
// for "no handle", which CreateFileW never returns for a file.
void* adopt(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

bool bad_handle(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

DWORD clamp_units(size_t units) {
  return units > MAXDWORD ? MAXDWORD : static_cast<DWORD>(units);
}

size_t length_of(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void write_all(HANDLE output, const char* bytes, size_t length) {
  while (length > 0) {
    DWORD written = 0;
    if (INJECTED_FAILURE("WriteFile") ||
        !WriteFile(output, bytes, clamp_units(length), &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    length -= written;
  }
}

// Both opens of P: an existing object, the reparse point itself rather than
// its target.
HANDLE open_existing(const wchar_t* path, DWORD access, DWORD share) {
  if (INJECTED_FAILURE("CreateFileW")) return INVALID_HANDLE_VALUE;
  return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// Only "file not found" and "path not found" say that a name is absent; any
// other error of a lookup leaves it unknown.
Lookup failed_lookup(DWORD error) {
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Lookup::absent
                                                                          : Lookup::failed;
}

HANDLE standard_handle(DWORD which) {
  if (INJECTED_FAILURE("GetStdHandle")) return INVALID_HANDLE_VALUE;
  return GetStdHandle(which);
}

}  // namespace

bool FileHandle::close() {
  if (handle_ == nullptr) return true;
  HANDLE handle = as_handle(handle_);
  handle_ = nullptr;
  if (INJECTED_FAILURE("CloseHandle")) return false;
  return CloseHandle(handle) != FALSE;
}

OpenOutcome open_database(const wchar_t* path, RetireMode mode, FileHandle& out) {
  const bool retire = mode == RetireMode::retire;
  const DWORD access = retire ? (GENERIC_READ | DELETE) : FILE_READ_ATTRIBUTES;
  const DWORD share = retire ? FILE_SHARE_DELETE
                             : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  HANDLE handle = open_existing(path, access, share);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? OpenOutcome::sharing_violation
                                                     : OpenOutcome::failed;
  }
  out.reset(handle);
  return OpenOutcome::opened;
}

bool open_for_identity(const wchar_t* path, FileHandle& out) {
  HANDLE handle = open_existing(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  out.reset(adopt(handle));
  return out.is_open();
}

bool read_handle_information(const FileHandle& file, HandleInformation* information) {
  BY_HANDLE_FILE_INFORMATION raw;
  if (INJECTED_FAILURE("GetFileInformationByHandle") ||
      !GetFileInformationByHandle(as_handle(file.get()), &raw)) {
    return false;
  }
  information->identity.volume_serial_number = raw.dwVolumeSerialNumber;
  information->identity.file_index_high = raw.nFileIndexHigh;
  information->identity.file_index_low = raw.nFileIndexLow;
  information->number_of_links = raw.nNumberOfLinks;
  information->directory = (raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  information->reparse_point = (raw.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

size_t read_final_path(const FileHandle& file, wchar_t* buffer, size_t units) {
  if (INJECTED_FAILURE("GetFinalPathNameByHandleW")) return 0;
  return GetFinalPathNameByHandleW(as_handle(file.get()), buffer, clamp_units(units), 0);
}

size_t read_full_path(const wchar_t* name, wchar_t* buffer, size_t units) {
  if (INJECTED_FAILURE("GetFullPathNameW")) return 0;
  return GetFullPathNameW(name, clamp_units(units), buffer, nullptr);
}

bool read_volume_path(const wchar_t* path, wchar_t* buffer, size_t units) {
  if (INJECTED_FAILURE("GetVolumePathNameW")) return false;
  return GetVolumePathNameW(path, buffer, clamp_units(units)) != FALSE;
}

bool read_file_system_name(const FileHandle& file, wchar_t* buffer, size_t units) {
  if (INJECTED_FAILURE("GetVolumeInformationByHandleW")) return false;
  return GetVolumeInformationByHandleW(as_handle(file.get()), nullptr, 0, nullptr, nullptr,
                                       nullptr, buffer, clamp_units(units)) != FALSE;
}

bool is_fixed_drive(const wchar_t* root) {
  if (INJECTED_FAILURE("GetDriveTypeW")) return false;  // DRIVE_UNKNOWN
  return GetDriveTypeW(root) == DRIVE_FIXED;
}

bool mark_for_deletion(const FileHandle& file) {
  // The plain disposition class: the system's rules for read-only files and
  // for files mapped by others apply unchanged.
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (INJECTED_FAILURE("SetFileInformationByHandle")) return false;
  return SetFileInformationByHandle(as_handle(file.get()), FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

bool same_name_ignoring_case(const wchar_t* a, size_t a_length, const wchar_t* b,
                             size_t b_length) {
  if (a_length > long_path_units || b_length > long_path_units) return false;
  if (INJECTED_FAILURE("CompareStringOrdinal")) return false;  // 0: the call failed
  return CompareStringOrdinal(a, static_cast<int>(a_length), b, static_cast<int>(b_length),
                              TRUE) == CSTR_EQUAL;
}

Lookup look_up_name(const wchar_t* name) {
  if (!INJECTED_FAILURE("GetFileAttributesW") &&
      GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES) {
    return Lookup::found;
  }
  return failed_lookup(GetLastError());
}

Lookup look_up_file(const wchar_t* name, SideFileFacts* facts) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (INJECTED_FAILURE("GetFileAttributesExW") ||
      !GetFileAttributesExW(name, GetFileExInfoStandard, &data)) {
    return failed_lookup(GetLastError());
  }
  facts->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return Lookup::found;
}

bool delete_file_if_present(const wchar_t* name) {
  if (!INJECTED_FAILURE("DeleteFileW") && DeleteFileW(name)) return true;
  return GetLastError() == ERROR_FILE_NOT_FOUND;
}

void write_status_word(const char* word) {
  HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
  if (bad_handle(output)) return;
  // One write per word, its line end included: the caller reads whole words,
  // and nothing is buffered, so the word is out as soon as WriteFile returns.
  char line[16];
  const size_t length = length_of(word);
  if (length + 2 > sizeof line) return;
  for (size_t i = 0; i < length; ++i) line[i] = word[i];
  line[length] = '\r';
  line[length + 1] = '\n';
  write_all(output, line, length + 2);
}

bool read_input_byte(unsigned char* byte) {
  HANDLE input = standard_handle(STD_INPUT_HANDLE);
  if (bad_handle(input)) return false;
  // One byte at a time, so that the tool takes nothing beyond its line. A read
  // of zero bytes is the end of a file or of a pipe whose writer closed it;
  // ERROR_BROKEN_PIPE ends a pipe as well.
  DWORD got = 0;
  if (INJECTED_FAILURE("ReadFile")) return false;
  return ReadFile(input, byte, 1, &got, nullptr) && got == 1;
}

const wchar_t* process_command_line() { return GetCommandLineW(); }

void exit_process(int status) {
  WRITE_COVERAGE_COUNTERS();
  ExitProcess(static_cast<UINT>(status));
}
