#include "LoadingChild.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "Check.hpp"

namespace tova::plugin
{
  // The child process that loads a library reports its names.
  NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(PluginNames, aliases, interfaces)
}

namespace tova::plugin::tool
{
  namespace
  {
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;

    [[noreturn]] void ReportFromChild(int output, const std::string &path)
    {
      // CBOR carries the library's names byte for byte: unlike JSON text, it
      // cannot fail on a name that is not UTF-8.
      const Bytes report =
          nlohmann::json::to_cbor(nlohmann::json(NamesWhenLoaded(path)));
      std::size_t written = 0;
      while (written < report.size())
      {
        const ssize_t count =
            write(output, report.data() + written, report.size() - written);
        if (count <= 0)
          _exit(3);
        written += static_cast<std::size_t>(count);
      }
      // _exit leaves buffers unwritten, and what the library printed is
      // still in them.
      std::fflush(stdout);
      _exit(0);
    }

    [[noreturn]] void RunChild(const int pipeEnds[2], const std::string &path)
    {
      setpgid(0, 0);
      close(pipeEnds[0]);
      // What the library prints must not mix with this program's report.
      dup2(STDERR_FILENO, STDOUT_FILENO);
      ReportFromChild(pipeEnds[1], path);
    }

    /// Appends what `input` holds now; false at its end.
    bool ReadAvailable(int input, Bytes &bytes)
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

    /// Reads the report from `input` until the child that `childEnd`
    /// watches has ended, and no longer than until `deadline`: a process
    /// that the library started may hold the pipe open long after. False
    /// when the deadline passed first.
    bool ReadUntilEnd(int input, int childEnd, Clock::time_point deadline,
                      Bytes &report)
    {
      pollfd watched[2] = {{input, POLLIN, 0}, {childEnd, POLLIN, 0}};
      for (;;)
      {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - Clock::now());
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

    /// The names in the child's report, if it is one.
    std::optional<LibraryNames> NamesInReport(const Bytes &report)
    {
      const auto names = nlohmann::json::from_cbor(report, true, false);
      try
      {
        if (!names.is_discarded())
          return names.get<LibraryNames>();
      }
      catch (const nlohmann::json::exception &)
      {
      }
      return std::nullopt;
    }

    std::string EndOfChild(int status)
    {
      if (WIFSIGNALED(status))
        return "the library crashed while loading (signal " +
               std::to_string(WTERMSIG(status)) + ": " +
               strsignal(WTERMSIG(status)) + ")";
      return "the library ended the process while loading (exit status " +
             std::to_string(WEXITSTATUS(status)) + ")";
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
    LoadOutcome WaitForChild(pid_t child, int input,
                             std::chrono::seconds timeout)
    {
      // By the system call: this C library declares its wrapper without C
      // linkage for C++.
      const int childEnd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
      Bytes report;
      const bool ended =
          childEnd >= 0 &&
          ReadUntilEnd(input, childEnd, Clock::now() + timeout, report);
      if (childEnd >= 0)
        close(childEnd);
      const int status = EndChild(child);
      if (childEnd < 0)
        return {std::nullopt, "no way to watch the child process"};
      if (!ended)
        return {std::nullopt, "the library hangs while loading (killed after " +
                                  std::to_string(timeout.count()) + " s)"};
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {std::nullopt, EndOfChild(status)};
      std::optional<LibraryNames> names = NamesInReport(report);
      if (!names)
        return {std::nullopt, "the process that loaded the library sent an "
                              "unreadable report"};
      return {std::move(names), {}};
    }
  }

  LoadOutcome LoadInChild(const std::string &path, std::chrono::seconds timeout)
  {
    int pipeEnds[2];
    // Closed on exec, so that a process the library starts cannot keep the
    // pipe open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
      return {std::nullopt, "no pipe to a child process"};
    const pid_t child = fork();
    if (child == 0)
      RunChild(pipeEnds, path);
    close(pipeEnds[1]);
    if (child < 0)
    {
      close(pipeEnds[0]);
      return {std::nullopt, "no child process to load the library in"};
    }
    // Both sides set the group, so that it exists whichever runs first.
    setpgid(child, child);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    LoadOutcome outcome = WaitForChild(child, pipeEnds[0], timeout);
    close(pipeEnds[0]);
    return outcome;
  }
}
