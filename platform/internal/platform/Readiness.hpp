#ifndef TOVA_PLUGIN_PLATFORM_READINESS_HPP_
#define TOVA_PLUGIN_PLATFORM_READINESS_HPP_

#include <optional>
#include <string>

namespace tova::plugin::platform
{
  /// What a thread waits on until it is readable: a file descriptor on
  /// POSIX systems. A system whose handles are no descriptors names its own
  /// type here.
  using WaitHandle = int;
  /// No handle at all.
  inline constexpr WaitHandle NoWaitHandle = -1;

  /// \brief A signal that one thread raises to wake another that waits in
  /// `WaitUntilReadable`; it stays raised until it is lowered.
  class WakeSignal
  {
  public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;
    ~WakeSignal();

    /// Makes the signal; why it cannot, as one line, or nothing.
    std::optional<std::string> Open();
    void Raise();
    void Lower();

    WaitHandle Handle() const { return this->handle; }

  private:
    WaitHandle handle = NoWaitHandle;
  };

  enum class WaitOutcome
  {
    /// The handle waited on is readable.
    Readable,
    /// The wake signal is raised, a signal of the system came, or the
    /// handle is in a state other than readable.
    Interrupted,
    /// The system cannot wait on these handles.
    Failed,
  };

  /// Waits, however long it takes, until `handle` is readable or `wake` is
  /// raised.
  WaitOutcome WaitUntilReadable(WaitHandle handle, const WakeSignal &wake);
} // namespace tova::plugin::platform

#endif
