// Mach task name ports and audit tokens, as the supervisor uses them to signal a
// process by its identity instead of by a bare pid: task_name_for_pid gives a
// name port, task_info with TASK_AUDIT_TOKEN gives the token, and
// proc_signal_with_audittoken signals the process that the token names.
//
// On Linux compat_mach serves them: a name port pins its process with a pidfd,
// and a token carries the pid (word 5) and the process's start time in
// microseconds of the wall clock (words 6 and 7, low half first), so a token
// names one process incarnation. proc_signal_with_audittoken signals through a
// pidfd only after confirming that the pid still names that incarnation; a pid
// that another process reused is never signalled.
//
// proc_signal_with_audittoken is declared weak, as on a system that may lack it:
// a program tests `proc_signal_with_audittoken != nullptr` before relying on it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

typedef unsigned int natural_t;
typedef int integer_t;
typedef int kern_return_t;
typedef natural_t mach_port_name_t;
typedef mach_port_name_t mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t task_name_t;
typedef mach_port_t ipc_space_t;
typedef natural_t task_flavor_t;
typedef integer_t *task_info_t;
typedef natural_t mach_msg_type_number_t;

#define KERN_SUCCESS 0
#define KERN_PROTECTION_FAILURE 2
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define KERN_INVALID_NAME 15

#define MACH_PORT_NULL ((mach_port_t)0)

// Eight 32-bit words; word 5 is the pid.
typedef struct {
  unsigned int val[8];
} audit_token_t;

#define TASK_AUDIT_TOKEN 15
#define TASK_AUDIT_TOKEN_COUNT (sizeof(audit_token_t) / sizeof(natural_t))

// The calling task's own port; it is never deallocated.
extern "C" mach_port_t mach_task_self(void);

// A name port for the process `pid`. `target` must be mach_task_self().
// Granted for the caller itself, to root for any process, and otherwise for a
// process whose effective and real user ids are the caller's; never for a
// zombie (a process that has begun to exit still gets one). KERN_FAILURE (and
// MACH_PORT_NULL in *name) when refused or when there is no such process.
extern "C" kern_return_t task_name_for_pid(mach_port_t target, int pid, mach_port_name_t *name);

// With the flavor TASK_AUDIT_TOKEN and *count of at least TASK_AUDIT_TOKEN_COUNT,
// writes the audit token of the port's process to `info` and sets *count to
// TASK_AUDIT_TOKEN_COUNT. KERN_INVALID_ARGUMENT once the port's task has ended
// (its process has begun to exit, is a zombie or is gone).
extern "C" kern_return_t task_info(task_name_t task, task_flavor_t flavor, task_info_t info,
                                   mach_msg_type_number_t *count);

// Releases a port returned by task_name_for_pid.
extern "C" kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);

#if defined(COMPAT_MACH_TESTING)
// Test builds reach the call through a pointer that a test can clear, so that a
// test can run the program's logic on a system without the call.
extern "C" int (*compat_testing_proc_signal_with_audittoken)(audit_token_t *token, int signal);
#define proc_signal_with_audittoken compat_testing_proc_signal_with_audittoken
#else
// Sends `signal` to the process named by the token. Returns 0, or an error
// number (also left in errno): ESRCH when the token's process is gone, a zombie,
// or its pid now names another process; EINVAL for a signal outside 1 to 31.
extern "C" int proc_signal_with_audittoken(audit_token_t *token, int signal)
    __attribute__((weak));
#endif
