#include "LibraryMemory.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace tova::plugin
{
  namespace
  {
    /// The library being looked for among the loaded objects, and where
    /// its segments go.
    struct Search
    {
      const link_map *library;
      LibraryMemory::Segments *segments;
    };

    int AddSegmentsOfLibrary(dl_phdr_info *object, std::size_t, void *data)
    {
      const Search &search = *static_cast<const Search *>(data);
      const link_map &library = *search.library;
      // The load address alone may be shared by objects that the platform
      // does not relocate; the name tells them apart.
      if (object->dlpi_addr != library.l_addr || !object->dlpi_name ||
          !library.l_name ||
          std::strcmp(object->dlpi_name, library.l_name) != 0)
        return 0;
      for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i)
      {
        const ElfW(Phdr) &segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0)
          continue;
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        search.segments->emplace_back(start, start + segment.p_memsz);
      }
      return 1;
    }
  }

  LibraryMemory LibraryMemory::Of(void *handle)
  {
    LibraryMemory memory;
    link_map *library = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || !library)
      return memory;
    Search search{library, &memory.segments};
    dl_iterate_phdr(&AddSegmentsOfLibrary, &search);
    return memory;
  }

  std::size_t LibraryMemory::BytesFrom(const void *address) const
  {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    for (const auto &[first, end] : this->segments)
    {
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
    return bytes > 0 && std::memchr(text, '\0', bytes) != nullptr;
  }
}
