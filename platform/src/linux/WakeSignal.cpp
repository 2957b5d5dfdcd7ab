// A wake signal of Linux: an eventfd, one descriptor where POSIX needs a
// pipe's two.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Readiness.hpp"

namespace tova::plugin::platform
{
  WakeSignal::~WakeSignal()
  {
    if (this->handle != NoWaitHandle)
      close(this->handle);
  }

  std::optional<std::string> WakeSignal::Open()
  {
    this->handle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (this->handle == NoWaitHandle)
      return std::string("eventfd: ") + std::strerror(errno);
    return std::nullopt;
  }

  void WakeSignal::Raise()
  {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored =
        write(this->handle, &one, sizeof(one));
  }

  void WakeSignal::Lower()
  {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t ignored =
        read(this->handle, &count, sizeof(count));
  }
} // namespace tova::plugin::platform
