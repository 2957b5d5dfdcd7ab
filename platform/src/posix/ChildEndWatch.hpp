#ifndef TOVA_PLUGIN_PLATFORM_SRC_POSIX_CHILDENDWATCH_HPP_
#define TOVA_PLUGIN_PLATFORM_SRC_POSIX_CHILDENDWATCH_HPP_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tova::plugin::platform
{
  /// Appends what `input` holds now; false at its end.
  bool ReadAvailable(int input, std::vector<std::uint8_t> &bytes);

  /// Reads from `input`, which does not block, until the process `child`
  /// has ended, and no longer than until `deadline`: a process that the
  /// child started may hold the pipe open long after. True when the child
  /// ended, false when the deadline passed first, nothing when the child
  /// cannot be watched. Each system watches a child its own way (Linux: a
  /// pidfd, in src/linux/).
  std::optional<bool> ReadUntilChildEnds(
      int input, pid_t child, std::chrono::steady_clock::time_point deadline,
      std::vector<std::uint8_t> &report);
} // namespace tova::plugin::platform

#endif
