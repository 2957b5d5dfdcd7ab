#ifndef TOVA_TESTS_SUPPORT_REFUSEDCALL_HPP_
#define TOVA_TESTS_SUPPORT_REFUSEDCALL_HPP_

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tova::test
{
  /// A system call that a process finds refused with EPERM, as under a
  /// policy of the system: every call of `number`, or, given an argument,
  /// only the calls in which it has one of `bits` set.
  struct RefusedCall
  {
    long number;
    /// The argument's index; none when negative.
    int argument = -1;
    /// Compared with the low half of the argument on a little-endian
    /// machine.
    std::uint32_t bits = 0;
  };

  /// Refuses `call` to this process for good: run in a child process only.
  inline bool RefuseInThisProcess(const RefusedCall &call)
  {
    const bool byArgument = call.argument >= 0;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                 static_cast<std::uint32_t>(call.number), 0,
                 static_cast<std::uint8_t>(byArgument ? 3 : 1))};
    if (byArgument)
      filter.insert(filter.end(),
                    {BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                              static_cast<std::uint32_t>(
                                  offsetof(seccomp_data, args) +
                                  8 * static_cast<unsigned>(call.argument))),
                     BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.bits, 0, 1)});
    filter.insert(filter.end(),
                  {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)});
    sock_fprog program{static_cast<unsigned short>(filter.size()),
                       filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  }

  /// Runs `check` in a child process that finds `call` refused, and
  /// expects it to pass; what it says of a failure is on the standard error
  /// stream.
  inline void ExpectPassesWithCallRefused(const RefusedCall &call,
                                          const std::function<bool()> &check)
  {
    // A child of its own: the filter cannot be taken back.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
      _exit(!RefuseInThisProcess(call) ? 2 : check() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "2: no filter; 1: see above";
  }
}

#endif
