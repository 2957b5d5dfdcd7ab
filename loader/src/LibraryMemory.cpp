/*
 * Records the readable segments of a loaded library, then says whether an address range or a
 * terminated string lies wholly inside one segment.
 */
#include "LibraryMemory.hpp"

#include <cstring>

#include "platform/DynamicLibrary.hpp"

namespace tova::plugin
{
  namespace
  {
    // The callback for VisitSegments; `segments` is the list passed in by Of.
    void AddIfReadable(const platform::LoadedSegment &segment, void *segments)
    {
      if (segment.readable)
        static_cast<LibraryMemory::Segments *>(segments)->emplace_back(
            segment.begin, segment.end);
    }
  }

  LibraryMemory LibraryMemory::Of(void *handle)
  {
    LibraryMemory memory;
    platform::VisitSegments(handle, &AddIfReadable, &memory.segments);
    return memory;
  }

  std::size_t LibraryMemory::BytesFrom(const void *address) const
  {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    for (const auto &[first, end] : this->segments)
    {
      // Half-open: for [0x1000, 0x2000), 0x1000 gives 0x1000 bytes and 0x2000 gives 0.
      if (start >= first && start < end)
        return end - start;
    }
    return 0;
  }

  bool LibraryMemory::Holds(const void *address, std::size_t size,
                            std::size_t count) const
  {
    const std::size_t bytes = this->BytesFrom(address);
    // Divided rather than multiplied, so that no count overflows.
    return bytes > 0 && (size == 0 || bytes / size >= count);
  }

  bool LibraryMemory::HoldsString(const char *text) const
  {
    const std::size_t bytes = this->BytesFrom(text);
    // The memchr search stops at the segment's end, so it never reads past it.
    return bytes > 0 && std::memchr(text, '\0', bytes) != nullptr;
  }
}
