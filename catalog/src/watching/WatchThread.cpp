/*
 * Runs a background thread that waits on a descriptor, fetched anew before each wait, and calls a
 * callback whenever it is readable, until stopped. Start and Stop share the thread and its Control
 * under one mutex; Stop sets the stopping flag and writes the eventfd so the blocking poll wakes.
 * Joins happen outside the lock, and a call from the thread's own callback never joins that
 * thread.
 */
#include "watching/WatchThread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
          (!this->control->stopping ||
           this->thread.get_id() == std::this_thread::get_id()))
      {
        // Running, or asked to stop by its own function: it goes on.
        this->control->stopping = false;
        std::uint64_t count;
        // Drains Stop's wake-up so the next poll blocks again; with EFD_NONBLOCK this returns at
        // once when nothing was written.
        [[maybe_unused]] const ssize_t ignored =
            read(this->control->stopEvent.Get(), &count, sizeof(count));
        return std::nullopt;
      }
      ended = std::move(this->thread);
    }
    // A thread that stopped itself is waited for outside the lock.
    if (ended.joinable())
      ended.join();

    // Each thread has its own: one still ending never reads a new one's.
    auto control = std::make_shared<Control>();
    control->stopEvent =
        detail::Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!control->stopEvent)
      return std::string("eventfd: ") + std::strerror(errno);
    std::lock_guard<std::mutex> lock(this->mutex);
    // Another Start may have started a thread while the lock was released; that thread is kept.
    if (this->thread.joinable())
      return std::nullopt;
    try
    {
      this->thread = std::thread([control, descriptor = std::move(descriptor),
                                  onReadable = std::move(onReadable)] {
        Run(*control, descriptor, onReadable);
      });
    }
    catch (const std::system_error &error)
    {
      return std::string("no thread can start: ") + error.what();
    }
    // Stored only once the thread exists, so a failed start leaves the previous control in place.
    this->control = std::move(control);
    return std::nullopt;
  }

  void WatchThread::Stop()
  {
    std::thread running;
    {
      std::lock_guard<std::mutex> lock(this->mutex);
      if (!this->thread.joinable())
        return;
      this->control->stopping = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored =
          write(this->control->stopEvent.Get(), &one, sizeof(one));
      // Joining itself would throw; the thread stays joinable for a later Start or the destructor
      // to join.
      if (this->thread.get_id() == std::this_thread::get_id())
        return;
      running = std::move(this->thread);
    }
    // Outside the lock: the thread's function may be stopping it too.
    running.join();
  }

  void WatchThread::Run(const Control &control,
                        const std::function<int()> &descriptor,
                        const std::function<void()> &onReadable)
  {
    while (!control.stopping)
    {
      // A negative descriptor ends the thread.
      const int watched = descriptor();
      if (watched < 0)
        return;
      pollfd waiting[] = {{watched, POLLIN, 0},
                          {control.stopEvent.Get(), POLLIN, 0}};
      // A signal interrupting poll only starts another round.
      if (poll(waiting, 2, -1) < 0 && errno != EINTR)
        return;
      // Checked again so a stop that arrives together with data skips the callback.
      if (!control.stopping && (waiting[0].revents & POLLIN))
        onReadable();
    }
  }
}
