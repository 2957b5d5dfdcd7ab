#ifndef TOVA_PLUGIN_PLATFORM_POSIX_COPYCONTENTS_HPP_
#define TOVA_PLUGIN_PLATFORM_POSIX_COPYCONTENTS_HPP_

#include <cstddef>
#include <optional>

namespace tova::plugin::platform
{
  /// Copies what `source` reads from its start, whatever its position, to
  /// `target`; the number of bytes, or nothing with errno set.
  std::optional<std::size_t> CopyContents(int source, int target);
} // namespace tova::plugin::platform

#endif
