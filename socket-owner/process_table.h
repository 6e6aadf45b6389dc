// The system's process information calls that the ownership search makes, each
// wrapped once with the sizes and checks that it needs.
#pragma once

#include <cstdint>

#include "platform.h"

// The size of one descriptor entry, and of one socket record.
inline constexpr int fdinfoStride = PROC_PIDLISTFD_SIZE;
inline constexpr int socketInfoSize = PROC_PIDFDSOCKETINFO_SIZE;

// The real user id of this program.
uint32_t realUserId();

// proc_listpids for the processes of one user. With a null buffer, an estimate
// of the bytes needed; otherwise the bytes filled with process ids.
int listUserProcesses(uint32_t uid, int32_t *pids, int bytes);

// proc_pidinfo with PROC_PIDLISTFDS. With a null buffer, an estimate of the
// bytes needed; otherwise the bytes filled with entries; 0 or less on failure.
int listDescriptors(int32_t pid, proc_fdinfo *entries, int bytes);

// Whether the process runs with this effective user id now, by its short BSD
// record (proc_pidinfo with PROC_PIDT_SHORTBSDINFO). False when the record
// cannot be read, as for a process that has ended.
bool runsAsUser(int32_t pid, uint32_t uid);

// proc_pidfdinfo with PROC_PIDFDSOCKETINFO into a zeroed record. True only when
// the whole record was filled.
bool readSocketRecord(int32_t pid, int32_t fd, socket_fdinfo &record);
