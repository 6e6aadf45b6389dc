// resource-reader EXE: reads back the resources of a program with the
// system's resource and version-information calls and writes them as one JSON
// line: the manifest text, the version block's translation, fixed version and
// strings, and every icon group with its images (size and bit count from the
// group directory, and what the image data is).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

namespace {

// The on-disk layout of an icon group resource, a documented format.
#pragma pack(push, 2)
struct group_entry {
  // Packing to two bytes makes this 14 bytes long, as stored in the resource; default alignment
  // would pad it to 16 and shift every entry after the first.
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  // The integer name of the icon resource that holds this image's data.
  WORD id;
};
struct group_header {
  WORD reserved, type, count;
};
#pragma pack(pop)

// The resource types, as UTF-16 integer names.
const LPCWSTR icon_type = MAKEINTRESOURCEW(3);
const LPCWSTR icon_group_type = MAKEINTRESOURCEW(14);
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24);

// Copies the resource's bytes, so the result stays valid after the module is freed. A missing
// resource and an empty one both give an empty string.
std::string resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// Reads four bytes from `at`, most significant first: 00 00 01 00 gives 256. The caller makes sure
// they exist. The casts to unsigned char keep bytes of 80 and above from being sign-extended.
unsigned big_endian32(const std::string& b, size_t at) {
  return (unsigned(static_cast<unsigned char>(b[at])) << 24) |
         (unsigned(static_cast<unsigned char>(b[at + 1])) << 16) |
         (unsigned(static_cast<unsigned char>(b[at + 2])) << 8) |
         unsigned(static_cast<unsigned char>(b[at + 3]));
}

// Reports the directory's claims beside what the image data holds: "bytes" is the size the
// directory states and "found" the size actually read, 0 if the image is missing.
std::string describe_image(HMODULE module, const group_entry& entry) {
  const std::string image = resource_bytes(module, MAKEINTRESOURCEW(entry.id), icon_type);
  // A PNG starts with an eight-byte signature, and its first chunk puts the width at offset 16,
  // the height at 20 and the colour type at 25. Other image data reports zeros for these.
  const bool png = image.size() > 24 && image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"width\":%u,\"height\":%u,\"planes\":%u,\"bitCount\":%u,\"bytes\":%lu,"
                "\"found\":%lu,\"png\":%s,\"pngWidth\":%u,\"pngHeight\":%u,\"pngColorType\":%u}",
                entry.width ? entry.width : 256u, entry.height ? entry.height : 256u,
                entry.planes, entry.bit_count, static_cast<unsigned long>(entry.bytes),
                static_cast<unsigned long>(image.size()), png ? "true" : "false",
                png ? big_endian32(image, 16) : 0u, png ? big_endian32(image, 20) : 0u,
                png ? static_cast<unsigned>(static_cast<unsigned char>(image[25])) : 0u);
  return text;
}

// Filled by remember_group and read by icon_groups. It is never cleared, so a second enumeration
// in the same run would list the groups twice.
std::vector<std::wstring> group_names;

BOOL CALLBACK remember_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR) {
  // An integer name is a number in place of a pointer and must not be read as a string; it is kept
  // as text, 1 becoming "#1". A real string is copied because it is only lent for the callback.
  group_names.push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                             : std::wstring(name));
  return TRUE;
}

std::string icon_groups(HMODULE module) {
  EnumResourceNamesW(module, icon_group_type, remember_group, 0);
  std::string out = "[";
  for (size_t g = 0; g < group_names.size(); ++g) {
    const std::wstring& name = group_names[g];
    // Reverses the "#" form, so "#1" becomes integer name 1 again for the lookup.
    const LPCWSTR id = name[0] == L'#' ? MAKEINTRESOURCEW(_wtoi(name.c_str() + 1)) : name.c_str();
    const std::string group = resource_bytes(module, id, icon_group_type);
    if (g > 0) out += ',';
    out += "[";
    if (group.size() >= sizeof(group_header)) {
      group_header header;
      memcpy(&header, group.data(), sizeof header);
      for (WORD i = 0; i < header.count; ++i) {
        const size_t at = sizeof header + i * sizeof(group_entry);
        // Stops at the first entry the data does not fully contain, whatever count the header
        // claims. With a 6-byte header and 14-byte entries, the second entry starts at 20 and
        // needs 34 bytes.
        if (at + sizeof(group_entry) > group.size()) break;
        group_entry entry;
        memcpy(&entry, group.data() + at, sizeof entry);
        if (i > 0) out += ',';
        out += describe_image(module, entry);
      }
    }
    out += "]";
  }
  return out + "]";
}

// Works from the file's path, not the loaded module. The pointers that VerQueryValueW hands back
// point into `block`, so they are used only while it lives.
std::string version_block(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return "null";
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return "null";

  std::string out = "{";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // Each 32-bit half packs two numbers: 0x00010002 in the upper half begins the version with
  // "1.2".
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    char text[96];
    std::snprintf(text, sizeof text, "\"fixed\":\"%lu.%lu.%lu.%lu\",",
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    out += text;
  }
  WORD* translation = nullptr;
  // The length is in bytes, and one language and code page pair takes four. Only the first pair is
  // used.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) || length < 4) {
    return out + "\"translation\":null}";
  }
  char text[64];
  std::snprintf(text, sizeof text, "\"translation\":[%u,%u],\"strings\":{", translation[0],
                translation[1]);
  out += text;
  wchar_t table[32];
  // The string table is named by that pair in hex: language 0x0409 with code page 1200 (0x04b0)
  // gives "040904b0".
  swprintf(table, 32, L"%04x%04x", translation[0], translation[1]);
  bool first = true;
  for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
    wchar_t* value = nullptr;
    // An absent string is left out of the report, so the comma depends on `first` and not on the
    // position in the list.
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value) {
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += json_string(name) + ":" + json_string(value);
  }
  return out + "}}";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  // Loading as data maps the file for resource lookups without running its code.
  HMODULE module = LoadLibraryExW(argv[1], nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    fprintf(stderr, "resource-reader: cannot load %ls (%lu)\n", argv[1], GetLastError());
    return 1;
  }
  const std::string manifest = resource_bytes(module, MAKEINTRESOURCEW(1), manifest_type);
  // Everything that reads from the module is copied into the report before FreeLibrary below.
  std::string report = "{\"manifest\":" + json_bytes(manifest) +
                       ",\"iconGroups\":" + icon_groups(module) +
                       ",\"version\":" + version_block(argv[1]) + "}\n";
  FreeLibrary(module);
  write_stdout(report);
  return 0;
}
