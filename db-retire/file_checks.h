// The tool's decisions about the database file and its side files, apart from
// the system calls that gather the facts.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Units of the buffers the tool reads names into.
inline constexpr size_t long_path_units = 32768;   // a side-file name, the final path
inline constexpr size_t max_path_units = 260;      // MAX_PATH, the NUL included
inline constexpr size_t volume_path_units = max_path_units;
inline constexpr size_t file_system_name_units = 32;

// Writes P followed by `suffix` and a NUL into `out`. Returns false, leaving
// `out` unspecified, when the name and its NUL do not fit in `capacity` units.
bool form_side_file_name(const wchar_t* path, const wchar_t* suffix, wchar_t* out,
                         size_t capacity);

// True when `name` begins with the \\?\ prefix, which hands it to the file
// system as it is, beyond MAX_PATH too.
bool has_long_path_prefix(const wchar_t* name);

// A full path length as GetFullPathNameW reports it into a max_path_units
// buffer (0 on failure, the needed size, its NUL included, when it does not
// fit): true only when the full path fits within MAX_PATH with its NUL.
bool full_path_within_max_path(size_t length);

// A final path length as GetFinalPathNameByHandleW reports it into a
// long_path_units buffer: 0 on failure, the needed size when it does not fit.
bool final_path_length_usable(size_t length);

// What the checks need to know of the held file.
struct FileFacts {
  uint32_t number_of_links = 0;
  bool directory = false;
  bool reparse_point = false;
  bool fixed_drive = false;
  const wchar_t* file_system_name = L"";
};

// A plain, single-linked file on a fixed NTFS volume, checked in that order.
bool file_eligible(const FileFacts& facts);

struct FileIdentity {
  uint32_t volume_serial_number = 0;
  uint32_t file_index_high = 0;
  uint32_t file_index_low = 0;
};

bool same_identity(const FileIdentity& a, const FileIdentity& b);

// The root that GetDriveTypeW is asked about. A volume path of a drive letter
// comes as "\\?\X:\"; the drive's own root "X:\" names the same volume in the
// form that every implementation of GetDriveTypeW classifies. Any other volume
// path (a volume GUID path, a share) is used as it is.
const wchar_t* drive_type_root(const wchar_t* volume_path);

// The last name of a path: what follows its last backslash or slash, or the
// drive of a drive-relative path ("C:state.db"); the whole path when it has
// neither. Gives a pointer into `path` and its length in `length`.
const wchar_t* last_name(const wchar_t* path, size_t* length);

// What a side file's attributes and size say, once GetFileAttributesExW found it.
struct SideFileFacts {
  bool directory = false;
  bool reparse_point = false;
  uint64_t size = 0;
};

// An existing side file is acceptable when it is neither a directory nor a
// reparse point and, unless `expected` is negative, has exactly that size.
bool existing_side_file_acceptable(const SideFileFacts& facts, int64_t expected);
