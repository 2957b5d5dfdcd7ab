// Copying a file's contents within the kernel.
#include "posix/CopyContents.hpp"

#include <sys/sendfile.h>

#include <cerrno>

namespace tova::plugin::platform
{
  std::optional<std::size_t> CopyContents(int source, int target)
  {
    // Copies from byte 0 whatever the source's position, and leaves that position as it was;
    // sendfile advances the offset, which ends as the count returned.
    off_t offset = 0;
    while (true)
    {
      const ssize_t sent = sendfile(target, source, &offset, 1u << 30);
      // Zero sent means the source's end; EINTR retries.
      if (sent == 0)
        return static_cast<std::size_t>(offset);
      if (sent < 0 && errno != EINTR)
        return std::nullopt;
    }
  }
} // namespace tova::plugin::platform
