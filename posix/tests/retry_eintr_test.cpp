#include <gtest/gtest.h>

#include <cerrno>

#include "retry_eintr.h"

namespace {

// A call that fails with `errno_value` for its first `failures` calls, then
// gives `result`.
struct scripted_call {
  int failures;
  int errno_value;
  long result;
  int calls = 0;
  long operator()() {
    if (calls++ < failures) {
      errno = errno_value;
      return -1;
    }
    return result;
  }
};

TEST(RetryEintr, RepeatsOnlyWhileTheCallIsInterrupted) {
  struct Case {
    int failures;
    int errno_value;
    long result;
    long expected;
    int calls;
    int errno_after;
  };
  const Case cases[] = {
      {0, EINTR, 7, 7, 1, 0},         // a call that succeeds at once is made once
      {3, EINTR, 7, 7, 4, EINTR},     // interrupted three times, then its result
      {2, EINTR, 0, 0, 3, EINTR},     // 0 is a result, not a failure
      {1, EAGAIN, 7, -1, 1, EAGAIN},  // any other failure ends it with errno kept
      {1, EBADF, 7, -1, 1, EBADF},
  };
  for (const Case &c : cases) {
    scripted_call call{c.failures, c.errno_value, c.result};
    errno = 0;
    long got = TESK_RETRY_EINTR(call());
    EXPECT_EQ(got, c.expected) << c.failures << " failures with errno " << c.errno_value;
    EXPECT_EQ(call.calls, c.calls);
    EXPECT_EQ(errno, c.errno_after);
  }
}

}  // namespace
