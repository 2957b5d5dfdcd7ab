#include "watching/WatchThread.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace tova::plugin::detail
{
  WatchThread::~WatchThread()
  {
    this->Stop();
  }

  std::optional<std::string> WatchThread::Start(
      std::function<int()> descriptor, std::function<void()> onReadable)
  {
    std::thread ended;
    {
      std::lock_guard<std::mutex> lock(this->mutex);
      if (this->thread.joinable() &&
          (!this->stopping ||
           this->thread.get_id() == std::this_thread::get_id()))
      {
        // Running, or asked to stop by its own function: it goes on.
        this->stopping = false;
        std::uint64_t count;
        [[maybe_unused]] const ssize_t ignored =
            read(this->stopEvent.Get(), &count, sizeof(count));
        return std::nullopt;
      }
      ended = std::move(this->thread);
    }
    // A thread that stopped itself is waited for outside the lock.
    if (ended.joinable())
      ended.join();

    std::lock_guard<std::mutex> lock(this->mutex);
    if (this->thread.joinable())
      return std::nullopt;
    this->stopEvent =
        detail::Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!this->stopEvent)
      return std::string("eventfd: ") + std::strerror(errno);
    this->stopping = false;
    try
    {
      this->thread = std::thread([this, descriptor = std::move(descriptor),
                                  onReadable = std::move(onReadable)] {
        this->Run(descriptor, onReadable);
      });
    }
    catch (const std::system_error &error)
    {
      return std::string("no thread can start: ") + error.what();
    }
    return std::nullopt;
  }

  void WatchThread::Stop()
  {
    std::thread running;
    {
      std::lock_guard<std::mutex> lock(this->mutex);
      if (!this->thread.joinable())
        return;
      this->stopping = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored =
          write(this->stopEvent.Get(), &one, sizeof(one));
      if (this->thread.get_id() == std::this_thread::get_id())
        return;
      running = std::move(this->thread);
    }
    // Outside the lock: the thread's function may be stopping it too.
    running.join();
  }

  void WatchThread::Run(const std::function<int()> &descriptor,
                        const std::function<void()> &onReadable)
  {
    const int stop = this->stopEvent.Get();
    while (!this->stopping)
    {
      const int watched = descriptor();
      if (watched < 0)
        return;
      pollfd waiting[] = {{watched, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(waiting, 2, -1) < 0 && errno != EINTR)
        return;
      if (!this->stopping && (waiting[0].revents & POLLIN))
        onReadable();
    }
  }
}
