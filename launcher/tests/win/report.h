// JSON text for the reports of the Windows test programs. Strings are written
// with every code unit outside printable ASCII as a \u escape, so a reader in
// JavaScript gets back the exact UTF-16 text, unpaired surrogates included.
#pragma once

#include <string>
#include <string_view>

std::string json_string(std::wstring_view text);
std::string json_bytes(std::string_view bytes);  // each byte as one code unit
// Writes all of `text` to standard output with WriteFile (no text mode).
void write_stdout(std::string_view text);
