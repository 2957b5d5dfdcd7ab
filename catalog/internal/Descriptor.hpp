#ifndef TOVA_PLUGIN_CATALOG_SRC_DESCRIPTOR_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_DESCRIPTOR_HPP_

#include <unistd.h>

#include <utility>

namespace tova::plugin::detail
{
  /// \brief Owns a file descriptor and closes it when it goes.
  class Descriptor
  {
  public:
    Descriptor() = default;
    explicit Descriptor(int value)
      : value(value)
    {
    }
    Descriptor(Descriptor &&other) noexcept
      : value(other.Release())
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
      Descriptor(std::move(other)).Swap(*this);
      return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
      if (this->value >= 0)
        close(this->value);
    }

    /// The descriptor, or -1 when there is none.
    int Get() const { return this->value; }
    explicit operator bool() const { return this->value >= 0; }

    /// Hands the descriptor over to the caller, who closes it.
    int Release() { return std::exchange(this->value, -1); }

  private:
    void Swap(Descriptor &other) { std::swap(this->value, other.value); }

    int value = -1;
  };
}

#endif
