#ifndef TOVA_PLUGIN_LOADER_SRC_LIBRARYMEMORY_HPP_
#define TOVA_PLUGIN_LOADER_SRC_LIBRARYMEMORY_HPP_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin
{
  /// \brief The readable segments that a loaded library occupies, as the
  /// platform mapped them: what its plugin table points at must lie there
  /// before the loader reads it.
  class TOVA_PLUGIN_HIDDEN LibraryMemory
  {
  public:
    /// The segments of the library that `handle`, from `dlopen`, holds;
    /// none when the platform does not tell them.
    static LibraryMemory Of(void *handle);

    /// Whether `count` objects of `size` bytes from `address` lie within
    /// one readable segment.
    bool Holds(const void *address, std::size_t size,
               std::size_t count = 1) const;

    /// Whether a string that ends within one readable segment starts at
    /// `text`.
    bool HoldsString(const char *text) const;

    /// Segments as [start, end) addresses.
    using Segments = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

  private:
    /// How many bytes of its segment lie from `address` on; 0 outside.
    std::size_t BytesFrom(const void *address) const;

    Segments segments;
  };
}

#endif
