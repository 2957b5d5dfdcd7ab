#ifndef TOVA_PLUGIN_CATALOG_SRC_WATCHING_WATCHTHREAD_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_WATCHING_WATCHTHREAD_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Readiness.hpp"

namespace tova::plugin::detail
{
  /// \brief A thread that waits on a handle and calls a function each time
  /// it is readable, until it is stopped.
  ///
  /// The function may stop the thread (it then ends when the function
  /// returns) and start it again, since neither waits for the thread when
  /// called on it.
  class WatchThread
  {
  public:
    WatchThread() = default;
    WatchThread(const WatchThread &) = delete;
    WatchThread &operator=(const WatchThread &) = delete;
    /// Stops the thread and waits for it; never to be run on the thread.
    ~WatchThread();

    /// Runs the thread, unless it runs already: it asks `handle` for the
    /// handle to wait on before each wait, and ends when there is none. Why
    /// the thread cannot start, as one line, or nothing.
    std::optional<std::string> Start(
        std::function<platform::WaitHandle()> handle,
        std::function<void()> onReadable);

    /// Ends the thread and waits for it, or, on the thread itself, lets it
    /// end when its function returns.
    void Stop();

  private:
    /// How one thread is asked to stop.
    struct Control
    {
      /// Raised once the thread is asked to stop.
      platform::WakeSignal stopEvent;
      std::atomic<bool> stopping{false};
    };

    static void Run(const Control &control,
                    const std::function<platform::WaitHandle()> &handle,
                    const std::function<void()> &onReadable);

    std::mutex mutex;
    std::thread thread;
    /// The running thread's.
    std::shared_ptr<Control> control;
  };
}

#endif
