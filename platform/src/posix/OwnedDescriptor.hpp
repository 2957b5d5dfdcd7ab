#ifndef TOVA_PLUGIN_PLATFORM_SRC_POSIX_OWNEDDESCRIPTOR_HPP_
#define TOVA_PLUGIN_PLATFORM_SRC_POSIX_OWNEDDESCRIPTOR_HPP_

#include <unistd.h>

#include <utility>

namespace tova::plugin::platform
{
  /// \brief A file descriptor of the layer's own, closed when it goes.
  class OwnedDescriptor
  {
  public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int value)
      : value(value)
    {
    }
    OwnedDescriptor(OwnedDescriptor &&other) noexcept
      : value(std::exchange(other.value, -1))
    {
    }
    OwnedDescriptor &operator=(OwnedDescriptor &&other) noexcept
    {
      std::swap(this->value, other.value);
      return *this;
    }
    OwnedDescriptor(const OwnedDescriptor &) = delete;
    OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
    ~OwnedDescriptor()
    {
      if (this->value >= 0)
        close(this->value);
    }

    /// The descriptor, or -1 when there is none.
    int Get() const { return this->value; }
    explicit operator bool() const { return this->value >= 0; }

  private:
    int value = -1;
  };
} // namespace tova::plugin::platform

#endif
