// Waiting for a handle or a wake signal: poll, which every POSIX system has.
#include <poll.h>

#include <cerrno>

#include "platform/Readiness.hpp"

namespace tova::plugin::platform
{
  WaitOutcome WaitUntilReadable(WaitHandle handle, const WakeSignal &wake)
  {
    pollfd waiting[] = {{handle, POLLIN, 0}, {wake.Handle(), POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0 && errno != EINTR)
      return WaitOutcome::Failed;
    return (waiting[0].revents & POLLIN) ? WaitOutcome::Readable
                                         : WaitOutcome::Interrupted;
  }
} // namespace tova::plugin::platform
