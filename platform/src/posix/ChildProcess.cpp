// Child processes of POSIX systems: fork, a pipe for the report, a process
// group to end everything the child started.
#include "platform/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix/ChildEndWatch.hpp"

namespace tova::plugin::platform
{
  namespace
  {
    [[noreturn]] void RunChild(const int pipeEnds[2], const ChildWork &work)
    {
      setpgid(0, 0);
      close(pipeEnds[0]);
      // What the work prints must not mix with its report.
      dup2(STDERR_FILENO, STDOUT_FILENO);
      const std::vector<std::uint8_t> report = work();
      std::size_t written = 0;
      while (written < report.size())
      {
        const ssize_t count = write(pipeEnds[1], report.data() + written,
                                    report.size() - written);
        if (count <= 0)
          _exit(3);
        written += static_cast<std::size_t>(count);
      }
      // _exit leaves buffers unwritten, and what the work printed is still
      // in them.
      std::fflush(stdout);
      _exit(0);
    }

    /// Ends the child's process group and collects the child's status.
    int EndChild(pid_t child)
    {
      // Before the child is reaped, so that its group's number is not yet
      // free for another.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR)
      {
      }
      return status;
    }

    /// Watches and reads the child until it ends or its time is up.
    ChildEnd WaitForChild(pid_t child, int input,
                          std::chrono::milliseconds limit)
    {
      ChildEnd end{ChildEnd::Way::Exited, 0, {}};
      const std::optional<bool> ended = ReadUntilChildEnds(
          input, child, std::chrono::steady_clock::now() + limit, end.report);
      const int status = EndChild(child);
      if (!ended)
        end.way = ChildEnd::Way::NotWatched;
      else if (!*ended)
        end.way = ChildEnd::Way::TimedOut;
      else if (WIFSIGNALED(status))
        end = {ChildEnd::Way::Signalled, WTERMSIG(status),
               std::move(end.report)};
      else
        end.code = WEXITSTATUS(status);
      return end;
    }
  }

  bool ReadAvailable(int input, std::vector<std::uint8_t> &bytes)
  {
    std::uint8_t buffer[4096];
    for (;;)
    {
      const ssize_t count = read(input, buffer, sizeof(buffer));
      if (count > 0)
        bytes.insert(bytes.end(), buffer, buffer + count);
      else if (count < 0 && errno == EINTR)
        continue;
      else
        return count < 0 && errno == EAGAIN;
    }
  }

  ChildEnd RunInChild(const ChildWork &work, std::chrono::milliseconds limit)
  {
    int pipeEnds[2];
    // Closed on exec, so that a process the work starts cannot keep the
    // pipe open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
      return {ChildEnd::Way::NoChannel, 0, {}};
    const pid_t child = fork();
    if (child == 0)
      RunChild(pipeEnds, work);
    close(pipeEnds[1]);
    if (child < 0)
    {
      close(pipeEnds[0]);
      return {ChildEnd::Way::NotStarted, 0, {}};
    }
    // Both sides set the group, so that it exists whichever runs first.
    setpgid(child, child);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    ChildEnd end = WaitForChild(child, pipeEnds[0], limit);
    close(pipeEnds[0]);
    return end;
  }

  std::string SignalDescription(int number)
  {
    return strsignal(number);
  }
} // namespace tova::plugin::platform
