// sysctl for the names the macOS programs use, answered as the macOS kernel
// answers them: a size question with oldp NULL, ENOMEM and as many whole records
// as fit when the buffer is too small, a length of 0 for a pid without process.
#include <errno.h>
#include <string.h>

#include "procargs_area.h"
#include "table_source.h"

namespace compat::process {
namespace {

int fail(int error) {
  errno = error;
  return -1;
}

// Copies an answer of `size` bytes into the caller's buffer, or only tells the
// size when oldp is NULL. `unit` is the size of one whole record: when the
// buffer is too small, as many whole units as fit are copied and ENOMEM is set.
int copy_out(const void *answer, size_t size, size_t unit, void *oldp, size_t *oldlenp) {
  if (oldp == nullptr) {
    *oldlenp = size;
    return 0;
  }
  if (*oldlenp < size) {
    size_t fit = unit == 0 ? 0 : *oldlenp / unit * unit;
    if (fit > 0) memcpy(oldp, answer, fit);
    *oldlenp = fit;
    return fail(ENOMEM);
  }
  if (size > 0) memcpy(oldp, answer, size);
  *oldlenp = size;
  return 0;
}

int answer_proc_pid(pid_t pid, void *oldp, size_t *oldlenp) {
  if (oldp == nullptr) {
    *oldlenp = sizeof(kinfo_proc);
    return 0;
  }
  kinfo_proc record;
  int found = source_record(pid, &record);
  if (found < 0) return -1;
  if (found == 0) {
    *oldlenp = 0;
    return 0;
  }
  if (*oldlenp < sizeof record) return fail(ENOMEM);
  return copy_out(&record, sizeof record, sizeof record, oldp, oldlenp);
}

int answer_proc_all(void *oldp, size_t *oldlenp) {
  if (oldp == nullptr) {
    size_t count = 0;
    if (source_count(&count) != 0) return -1;
    *oldlenp = count * sizeof(kinfo_proc);
    return 0;
  }
  std::vector<kinfo_proc> records;
  const std::vector<kinfo_proc> *answer = &records;
  if (source_all(&records, oldp != nullptr, &answer) != 0) return -1;
  return copy_out(answer->data(), answer->size() * sizeof(kinfo_proc), sizeof(kinfo_proc), oldp,
                  oldlenp);
}

int answer_argmax(void *oldp, size_t *oldlenp) {
  int value = 0;
  if (source_argmax(&value) != 0) return -1;
  return copy_out(&value, sizeof value, sizeof value, oldp, oldlenp);
}

// A buffer for KERN_PROCARGS2 must hold argc and at least one byte more, and
// may not be larger than argc's word and the largest area (KERN_ARGMAX)
// together: the kernel takes the word off the size before it compares the
// size with ARG_MAX. Otherwise EINVAL.
bool procargs_buffer_acceptable(size_t size) {
  int argmax = 0;
  if (size <= sizeof(int)) return false;
  return live_argmax(&argmax) != 0 || size - sizeof(int) <= static_cast<size_t>(argmax);
}

// A buffer smaller than the answer gets what the macOS kernel copies out: argc,
// then the end of the area (the first strings are left out), of which the last
// round_page(tail) - tail bytes are zeroed (the tail being the buffer less
// argc's word, in the page size of the process read), with success and the
// buffer's size as the length.
int answer_procargs(pid_t pid, void *oldp, size_t *oldlenp) {
  if (oldp != nullptr && !procargs_buffer_acceptable(*oldlenp)) return fail(EINVAL);
  std::string data;
  if (source_procargs(pid, &data) != 0) return -1;
  if (oldp == nullptr) {
    // The size question: the area with argc's word, rounded up to a whole word.
    *oldlenp = (data.size() + sizeof(int) - 1) / sizeof(int) * sizeof(int);
    return 0;
  }
  if (*oldlenp < data.size()) {
    copy_area_tail(data, static_cast<char *>(oldp), *oldlenp);
    zero_tail_rounding(static_cast<char *>(oldp), *oldlenp, source_page_size(pid));
    return 0;
  }
  return copy_out(data.data(), data.size(), 1, oldp, oldlenp);
}

}  // namespace
}  // namespace compat::process

extern "C" int sysctl(int *name, unsigned namelen, void *oldp, size_t *oldlenp, void *newp,
                      size_t newlen) {
  using namespace compat::process;
  if (newp != nullptr || newlen != 0) return fail(EPERM);
  if (name == nullptr || oldlenp == nullptr || namelen < 2 || name[0] != CTL_KERN)
    return fail(EINVAL);
  switch (name[1]) {
    case KERN_PROC:
      if (namelen == 4 && name[2] == KERN_PROC_PID) return answer_proc_pid(name[3], oldp, oldlenp);
      if ((namelen == 3 || namelen == 4) && name[2] == KERN_PROC_ALL)
        return answer_proc_all(oldp, oldlenp);
      return fail(EINVAL);
    case KERN_ARGMAX:
      if (namelen != 2) return fail(EINVAL);
      return answer_argmax(oldp, oldlenp);
    case KERN_PROCARGS2:
      if (namelen != 3) return fail(EINVAL);
      return answer_procargs(name[2], oldp, oldlenp);
    default:
      return fail(ENOENT);
  }
}
