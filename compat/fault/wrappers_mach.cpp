// compat's Mach calls, failed on request at the program's side of the
// interface (-Wl,--wrap, tesk_fault_wrap(... mach)): a refused call returns
// the kern_return_t that macOS gives a process it will not serve. Port
// releases are not failed: compat counts ports to catch leaks, and a release
// that did not happen would read as one.
#include "compat/fault.h"
#include "compat/mach.h"

extern "C" {
kern_return_t __real_task_name_for_pid(mach_port_t target, int pid, mach_port_name_t *name);
kern_return_t __real_task_info(task_name_t task, task_flavor_t flavor, task_info_t info,
                               mach_msg_type_number_t *count);
}

extern "C" {

kern_return_t __wrap_task_name_for_pid(mach_port_t target, int pid, mach_port_name_t *name) {
  if (compat::fault::should_fail("task_name_for_pid") != 0) {
    if (name != nullptr) *name = 0;
    return KERN_PROTECTION_FAILURE;
  }
  compat::fault::inside_compat serving;
  return __real_task_name_for_pid(target, pid, name);
}

kern_return_t __wrap_task_info(task_name_t task, task_flavor_t flavor, task_info_t info,
                               mach_msg_type_number_t *count) {
  if (compat::fault::should_fail("task_info") != 0) return KERN_INVALID_ARGUMENT;
  compat::fault::inside_compat serving;
  return __real_task_info(task, flavor, info, count);
}

}  // extern "C"
