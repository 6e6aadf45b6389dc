// Flags of a Linux task, as the flags word of /proc/<pid>/stat (its ninth
// field) gives them, that compat's services read.
#pragma once

#include <cstdint>

namespace compat {

// PF_EXITING: the task has begun to exit and is not yet a zombie.
inline constexpr uint64_t linuxExitingFlag = 0x4;
// PF_KTHREAD: a kernel thread, which macOS has as a thread of the kernel task
// (pid 0), not as a process of its own.
inline constexpr uint64_t linuxKernelThreadFlag = 0x00200000;

}  // namespace compat
