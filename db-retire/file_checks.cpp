/*
 * Makes the tool's decisions about names, file facts and identities without any system call of its
 * own. Callers gather the facts first and pass them in. The pointers that the path helpers return
 * point into the caller's string, so they last only as long as it does.
 */
#include "file_checks.h"

namespace {

size_t length_of(const wchar_t* s) {
  size_t n = 0;
  while (s[n] != L'\0') ++n;
  return n;
}

bool equals(const wchar_t* a, const wchar_t* b) {
  while (*a != L'\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool is_ascii_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool form_side_file_name(const wchar_t* path, const wchar_t* suffix, wchar_t* out,
                         size_t capacity) {
  const size_t path_length = length_of(path);
  const size_t suffix_length = length_of(suffix);
  // Subtracting after the first test cannot wrap, as a sum could. With capacity 10 and a path of
  // 6, a suffix of 3 fits with its NUL and one of 4 does not.
  if (path_length >= capacity || suffix_length >= capacity - path_length) return false;
  for (size_t i = 0; i < path_length; ++i) out[i] = path[i];
  for (size_t i = 0; i < suffix_length; ++i) out[path_length + i] = suffix[i];
  out[path_length + suffix_length] = L'\0';
  return true;
}

bool has_long_path_prefix(const wchar_t* name) {
  return name[0] == L'\\' && name[1] == L'\\' && name[2] == L'?' && name[3] == L'\\';
}

bool full_path_within_max_path(size_t length) { return length >= 1 && length < max_path_units; }

bool final_path_length_usable(size_t length) {
  return length >= 1 && length <= long_path_units - 1;
}

bool file_eligible(const FileFacts& facts) {
  if (facts.number_of_links != 1) return false;
  if (facts.directory || facts.reparse_point) return false;
  if (!facts.fixed_drive) return false;
  // The comparison is exact, case included.
  return equals(facts.file_system_name, L"NTFS");
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume_serial_number == b.volume_serial_number &&
         a.file_index_high == b.file_index_high && a.file_index_low == b.file_index_low;
}

const wchar_t* drive_type_root(const wchar_t* volume_path) {
  const wchar_t* p = volume_path;
  // The tests run left to right and stop at the first mismatch, so a short name is not read past
  // its NUL.
  if (p[0] == L'\\' && p[1] == L'\\' && p[2] == L'?' && p[3] == L'\\' &&
      is_ascii_letter(p[4]) && p[5] == L':' && p[6] == L'\\' && p[7] == L'\0') {
    return p + 4;
  }
  return volume_path;
}

bool existing_side_file_acceptable(const SideFileFacts& facts, int64_t expected) {
  if (facts.directory || facts.reparse_point) return false;
  // This must come before the cast, which would turn -1 into a huge unsigned size.
  if (expected < 0) return true;
  return facts.size == static_cast<uint64_t>(expected);
}

const wchar_t* last_name(const wchar_t* path, size_t* length) {
  const wchar_t* name = path;
  if (is_ascii_letter(path[0]) && path[1] == L':') name = path + 2;
  for (const wchar_t* p = name; *p != L'\0'; ++p) {
    // A path ending in a separator gives an empty name of length 0.
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  *length = length_of(name);
  return name;
}
