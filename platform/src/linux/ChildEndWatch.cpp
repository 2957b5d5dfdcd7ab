// Watching a child process end through a Linux pidfd, beside the pipe of
// its report.
#include "posix/ChildEndWatch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tova::plugin::platform
{
  namespace
  {
    bool ReadUntilEnd(int input, int childEnd,
                      std::chrono::steady_clock::time_point deadline,
                      std::vector<std::uint8_t> &report)
    {
      pollfd watched[2] = {{input, POLLIN, 0}, {childEnd, POLLIN, 0}};
      for (;;)
      {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return false;
        const int ready = poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
          return false;
        if (ready <= 0)
          continue;
        if (watched[0].revents != 0 && !ReadAvailable(input, report))
          watched[0].fd = -1;
        if (watched[1].revents != 0)
        {
          // Everything the child wrote is in the pipe by now.
          ReadAvailable(input, report);
          return true;
        }
      }
    }
  }

  std::optional<bool> ReadUntilChildEnds(
      int input, pid_t child, std::chrono::steady_clock::time_point deadline,
      std::vector<std::uint8_t> &report)
  {
    // By the system call: this C library declares its wrapper without C
    // linkage for C++.
    const int childEnd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (childEnd < 0)
      return std::nullopt;
    const bool ended = ReadUntilEnd(input, childEnd, deadline, report);
    close(childEnd);
    return ended;
  }
} // namespace tova::plugin::platform
