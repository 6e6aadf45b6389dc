// The numbers that compat's process table reads from /proc texts: the stat line
// (command names with spaces and parentheses), the status fields and the boot
// time, and the KERN_PROCARGS2 layout built from argument and environment lists.
// The first byte picks the reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "proc_text.h"

using namespace compat::process;

namespace {

void check_stat(const std::string &text) {
  stat_fields fields{};
  if (!parse_stat(text, &fields)) return;
  if (memchr(fields.comm, '\0', sizeof fields.comm) == nullptr) abort();
  if (fields.pid < 0 || fields.ppid < 0 || fields.pgrp < 0) abort();
}

void check_status(const std::string &text) {
  status_fields fields{};
  if (parse_status(text, &fields) && (fields.tgid < 0 || fields.tracer_pid < 0)) abort();
  int64_t seconds = 0;
  if (parse_boot_time(text, &seconds) && seconds < 0) abort();
}

// The lists are split at the first 0x01 byte: arguments, then environment.
void check_layout(const std::string &text) {
  size_t split = text.find('\x01');
  std::string cmdline = text.substr(0, split);
  std::string environ_text = split == std::string::npos ? "" : text.substr(split + 1);
  std::string data = procargs_layout("/bin/x", cmdline, environ_text);
  int argc = 0;
  memcpy(&argc, data.data(), sizeof argc);
  if (argc != count_strings(cmdline)) abort();
  if (data.size() < 16 || data.compare(4, 7, std::string("/bin/x\0", 7)) != 0) abort();
  // Every string after the padding ends with a NUL.
  if (data.size() > 16 && data.back() != '\0') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      check_stat(text);
      break;
    case 1:
      check_status(text);
      break;
    default:
      check_layout(text);
      break;
  }
  return 0;
}
