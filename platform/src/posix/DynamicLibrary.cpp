// Dynamic libraries through the dynamic loader of POSIX systems with the
// GNU extensions (glibc, musl, the BSDs): dlopen and its flags, dladdr1 and
// dl_iterate_phdr.
#include "platform/DynamicLibrary.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace tova::plugin::platform
{
  namespace
  {
    /// The dynamic loader's pending error text, which reading clears.
    std::string TakeError()
    {
      const char *const error = dlerror();
      return error ? error : "";
    }

    /// The library sought among the loaded objects, and where its segments
    /// go.
    struct SegmentSearch
    {
      const link_map *library;
      SegmentVisitor visit;
      void *context;
    };

    int VisitIfSought(dl_phdr_info *object, std::size_t, void *data)
    {
      const SegmentSearch &search = *static_cast<const SegmentSearch *>(data);
      // The load address alone may be shared by objects that the platform
      // does not relocate; the name tells them apart.
      const char *const name = object->dlpi_name ? object->dlpi_name : "";
      const char *const sought =
          search.library->l_name ? search.library->l_name : "";
      if (object->dlpi_addr != search.library->l_addr ||
          std::strcmp(name, sought) != 0)
        return 0;
      for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i)
      {
        const ElfW(Phdr) &segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
          continue;
        const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
        search.visit({begin, begin + segment.p_memsz,
                      (segment.p_flags & PF_R) != 0,
                      (segment.p_flags & PF_X) != 0},
                     search.context);
      }
      return 1;
    }
  }

  LibraryHandle OpenLibrary(const std::string &path, Unloading unloading,
                            std::string &error)
  {
    dlerror();
    const int mode =
        unloading == Unloading::Never ? RTLD_LAZY | RTLD_NODELETE : RTLD_LAZY;
    void *const library = dlopen(path.c_str(), mode);
    // Only a null handle is a failure. An error text pending beside a handle
    // is not the open's own: start-up code of the library left it, say by
    // probing for an optional symbol that the program does not define.
    std::string pending = TakeError();
    if (!library)
      error = std::move(pending);
    return library;
  }

  LibraryHandle LoadedLibrary(const std::string &path)
  {
    void *const library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    dlerror();
    if (library)
      dlclose(library);
    return library;
  }

  void PinLibrary(const std::string &path)
  {
    // The reference is never given back; the flag keeps even the
    // library's own closes from unloading it.
    if (!dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
      dlerror();
  }

  void *SymbolOf(LibraryHandle library, const char *name)
  {
    return dlsym(library, name);
  }

  void CloseLibrary(LibraryHandle library)
  {
    dlclose(library);
  }

  std::optional<LoadedModule> ModuleAt(const void *address)
  {
    Dl_info symbol{};
    void *owner = nullptr;
    if (!dladdr1(address, &symbol, &owner, RTLD_DL_LINKMAP) || !owner)
      return std::nullopt;
    const link_map &module = *static_cast<const link_map *>(owner);
    return LoadedModule{module.l_name ? module.l_name : "", module.l_addr};
  }

  void VisitSegments(LibraryHandle library, SegmentVisitor visit, void *context)
  {
    link_map *loaded = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &loaded) != 0 || !loaded)
      return;
    SegmentSearch search{loaded, visit, context};
    dl_iterate_phdr(&VisitIfSought, &search);
  }
} // namespace tova::plugin::platform
