// The tree tag in a process's environment: the KERN_PROCARGS2 walk that finds
// an environment entry equal to the tag, and the scan of one live process.
#pragma once

#include <cstddef>
#include <cstdint>

enum class tag_scan { found, absent, failed };

// Walks KERN_PROCARGS2 data: argc (32-bit), the executable path, then every
// NUL-terminated string after it (arguments, environment, padding). `found`
// when one of them equals the tag exactly (same length, same bytes); `failed`
// for data shorter than argc or a string without its NUL; `absent` otherwise.
tag_scan procargs_tag_scan(const char *data, size_t length, const char *tag, size_t tag_length);

// Scans process `pid` for the tag (a NUL-terminated text). The argument buffer
// of KERN_ARGMAX bytes is allocated on first need and kept for the life of the
// process; a failed allocation or query is a failed scan, and so is an answer
// without the tag that fills the whole buffer (it may be cut). When the whole
// area was read, *area_size (if given) is set to the length the read answered.
tag_scan carries_tree_tag(int32_t pid, const char *tag, uint64_t *area_size = nullptr);

// The size of the process's argument area, from KERN_PROCARGS2's size
// question (no copy of the area): an exec replaces the area, so a size that
// changed tells that the process ran another exec since it was read. false
// when the question fails.
bool procargs_area_size(int32_t pid, uint64_t *size);

// Frees the argument buffer; the next scan allocates it again.
void sweep_tag_buffer_release();
