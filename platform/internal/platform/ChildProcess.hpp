#ifndef TOVA_PLUGIN_PLATFORM_CHILDPROCESS_HPP_
#define TOVA_PLUGIN_PLATFORM_CHILDPROCESS_HPP_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tova::plugin::platform
{
  /// How a child process of RunInChild ended.
  struct ChildEnd
  {
    enum class Way
    {
      /// No channel for its report could be made.
      NoChannel,
      /// No child process could be started.
      NotStarted,
      /// The child started, but nothing could watch it; it was killed.
      NotWatched,
      /// The time limit passed first; it was killed.
      TimedOut,
      /// It ended by itself, with `code` as its exit status.
      Exited,
      /// A signal ended it, numbered `code`.
      Signalled
    };

    Way way;
    int code;
    /// What it reported before it ended.
    std::vector<std::uint8_t> report;
  };

  /// What the child runs: it returns its report.
  using ChildWork = std::function<std::vector<std::uint8_t>()>;

  /// Runs `work` in a child process, so that code that crashes, ends the
  /// process or hangs cannot take this one along, and collects its report;
  /// the child exits with status 0 once the report is written, and 3 when
  /// it cannot be. The child runs in a process group of its own, which is
  /// killed when the child has ended or after `limit`, with whatever the
  /// work started in it. What the child writes to its standard output goes
  /// to the standard error stream.
  ChildEnd RunInChild(const ChildWork &work, std::chrono::milliseconds limit);

  /// The system's description of the signal `number`.
  std::string SignalDescription(int number);
} // namespace tova::plugin::platform

#endif
