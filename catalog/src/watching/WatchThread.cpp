#include "watching/WatchThread.hpp"

#include <system_error>

namespace tova::plugin::detail
{
  WatchThread::~WatchThread()
  {
    this->Stop();
  }

  std::optional<std::string> WatchThread::Start(
      std::function<platform::WaitHandle()> handle,
      std::function<void()> onReadable)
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
        this->control->stopEvent.Lower();
        return std::nullopt;
      }
      ended = std::move(this->thread);
    }
    // A thread that stopped itself is waited for outside the lock.
    if (ended.joinable())
      ended.join();

    // Each thread has its own: one still ending never reads a new one's.
    auto control = std::make_shared<Control>();
    if (auto failure = control->stopEvent.Open())
      return failure;
    std::lock_guard<std::mutex> lock(this->mutex);
    if (this->thread.joinable())
      return std::nullopt;
    try
    {
      this->thread = std::thread([control, handle = std::move(handle),
                                  onReadable = std::move(onReadable)] {
        Run(*control, handle, onReadable);
      });
    }
    catch (const std::system_error &error)
    {
      return std::string("no thread can start: ") + error.what();
    }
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
      this->control->stopEvent.Raise();
      if (this->thread.get_id() == std::this_thread::get_id())
        return;
      running = std::move(this->thread);
    }
    // Outside the lock: the thread's function may be stopping it too.
    running.join();
  }

  void WatchThread::Run(const Control &control,
                        const std::function<platform::WaitHandle()> &handle,
                        const std::function<void()> &onReadable)
  {
    while (!control.stopping)
    {
      const platform::WaitHandle watched = handle();
      if (watched == platform::NoWaitHandle)
        return;
      const platform::WaitOutcome outcome =
          platform::WaitUntilReadable(watched, control.stopEvent);
      if (outcome == platform::WaitOutcome::Failed)
        return;
      if (!control.stopping && outcome == platform::WaitOutcome::Readable)
        onReadable();
    }
  }
}
