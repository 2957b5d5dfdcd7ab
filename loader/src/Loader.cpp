#include <iterator>
#include <memory>
#include <utility>

#include <tova/plugin/Loader.hpp>
#include <tova/plugin/detail/Hook.hpp>
#include <tova/plugin/detail/LibraryRelease.hpp>

#include "LibraryFile.hpp"
#include "LoaderImplementation.hpp"
#include "detail/WriteMessage.hpp"
#include "platform/DynamicLibrary.hpp"

namespace tova::plugin
{
  namespace
  {
    void CloseLibrary(void *handle)
    {
      detail::CloseLibraryWhenSafe(handle);
    }

    void ReportLoadError(const std::string &path, const std::string &error)
    {
      detail::WriteMessage<MessageKind::LibraryNotOpened>(path, error);
    }

    /// Whether a library's build has this build's `Info` layout; reported
    /// when it has not.
    bool HasThisLayout(const std::string &path, std::int32_t version,
                       std::uint64_t size, std::uint64_t alignment)
    {
      if (version != InfoVersion)
      {
        detail::WriteMessage<MessageKind::IncompatibleVersion>(
            path, version, InfoVersion);
        return false;
      }
      if (size != InfoSize || alignment != InfoAlignment)
      {
        detail::WriteMessage<MessageKind::InconsistentLayout>(
            path, InfoSize, size, InfoAlignment, alignment);
        return false;
      }
      return true;
    }

    /// What the table of the library that `handle` holds lists; null after
    /// reporting a table of another record layout, or one that points
    /// outside the library or claims more than may be believed.
    std::unique_ptr<LibraryPlugins> ReadTable(const detail::PluginTable &table,
                                              void *handle,
                                              const std::string &path)
    {
      // A library that lies in its table must not crash the loader: nothing
      // is read that does not lie in the library's own memory.
      const LibraryMemory memory = LibraryMemory::Of(handle);
      std::string refusal = "the table lies outside the library's memory";
      if (memory.Holds(&table, sizeof(table)))
      {
        if (!HasThisLayout(path, table.infoVersion, table.infoSize,
                           table.infoAlignment))
          return nullptr;
        if (auto plugins = LibraryPlugins::FromTable(table, memory, refusal))
          return plugins;
      }
      detail::WriteMessage<MessageKind::TableRefused>(path, refusal);
      return nullptr;
    }
  }

  Loader::Loader()
    : dataPtr(std::make_unique<Implementation>())
  {
    this->dataPtr->staticRegistry = &StaticRegistry::GetInstance();
  }

  Loader::~Loader()
  {
    this->dataPtr->ForgetEverything();
    detail::CloseDeferredLibraries();
  }

  Loader::PluginNameSet Loader::LoadLib(const std::string &path)
  {
    return this->LoadLib(path, false);
  }

  Loader::PluginNameSet Loader::LoadLib(const std::string &path,
                                        bool neverUnload)
  {
    detail::CloseDeferredLibraries();
    const DlHandlePtr dlHandle = this->dataPtr->LoadLib(path, neverUnload);
    if (!dlHandle)
      return {};

    std::unique_ptr<LibraryPlugins> plugins =
        this->dataPtr->LoadPlugins(dlHandle, path);
    // A library that hands over nothing is still entered, without plugins,
    // so that forgetting it tells that this loader loaded it.
    if (!plugins)
      plugins = std::make_unique<LibraryPlugins>();
    return this->dataPtr->RegisterRecords(std::move(plugins), dlHandle);
  }

  Loader::PluginNameSet Loader::Implementation::RegisterRecords(
      std::unique_ptr<LibraryPlugins> library, const DlHandlePtr &dlHandle)
  {
    const std::vector<PluginSource> &plugins = library->plugins;
    std::vector<const detail::InPlaceClass *> inPlaceTypes;
    inPlaceTypes.reserve(plugins.size());
    PluginNameSet names(plugins.size());
    for (const PluginSource &plugin : plugins)
    {
      names.emplace(plugin.name);
      inPlaceTypes.push_back(plugin.inPlace);
    }
    std::vector<InPlacePluginRef> inPlace =
        InPlaceLibrary::PluginsOf(dlHandle, inPlaceTypes);
    // Made before anything is entered, so that keeping what the load read
    // cannot fail after the entries are in.
    auto &loadsOfLibrary = this->pluginsOfLibrary[dlHandle.get()];
    loadsOfLibrary.reserve(loadsOfLibrary.size() + 1);
    std::vector<std::string_view> added;
    added.reserve(plugins.size());
    try
    {
      this->loadedPlugins.reserve(this->loadedPlugins.size() +
                                  plugins.size());
      for (std::size_t i = 0; i < plugins.size(); ++i)
      {
        // A name that another library registered first keeps that library:
        // its record, whose code lives there, is the one that stays.
        const auto [entry, entered] = this->loadedPlugins.try_emplace(
            plugins[i].name,
            LoadedPlugin(dlHandle, plugins[i], *library, std::move(inPlace[i])));
        if (!entered)
        {
          // A class registered again in this library is one plugin.
          if (entry->second.plugins == library.get())
            entry.value().Merge(plugins[i]);
          continue;
        }
        added.push_back(entry->first);
        if (!plugins[i].aliases.empty())
          this->loadedRegistry.IndexAliases(plugins[i]);
      }
    }
    catch (...)
    {
      // All or nothing: an entry left behind without what the load read
      // would point at nothing.
      for (const std::string_view name : added)
      {
        this->loadedRegistry.ForgetInfo(std::string(name));
        this->loadedPlugins.erase(name);
      }
      throw;
    }
    // Kept only while an entry points into it; a library loaded again keeps
    // what its first load read.
    if (!added.empty())
      loadsOfLibrary.push_back(std::move(library));
    return names;
  }

  DlHandlePtr Loader::Implementation::LoadLib(const std::string &path,
                                              bool neverUnload)
  {
    const std::string refused = detail::LibraryPathError(path);
    if (!refused.empty())
    {
      ReportLoadError(path, refused);
      return nullptr;
    }

    std::string error;
    void *const handle = platform::OpenLibrary(
        path,
        neverUnload ? platform::Unloading::Never : platform::Unloading::Allowed,
        error);
    if (!handle)
    {
      ReportLoadError(path, error);
      return nullptr;
    }

    const auto known = this->openLibraries.find(handle);
    if (known != this->openLibraries.end())
    {
      if (DlHandlePtr live = known->second.lock())
      {
        // The live handle already owns one reference; return the new one.
        platform::CloseLibrary(handle);
        return live;
      }
    }

    this->ForgetClosedLibraries();
    // Should allocating the control block fail, shared_ptr runs the
    // deleter, which closes the handle before the failure propagates.
    DlHandlePtr dlHandle(handle, &CloseLibrary);
    this->openLibraries[handle] = dlHandle;
    return dlHandle;
  }

  std::unique_ptr<LibraryPlugins> Loader::Implementation::LoadPlugins(
      const DlHandlePtr &dlHandle, const std::string &path) const
  {
    void *const symbol =
        platform::SymbolOf(dlHandle.get(), detail::PluginHookSymbol);
    if (!symbol)
    {
      detail::WriteMessage<MessageKind::HookMissing>(
          path, detail::PluginHookSymbol);
      return nullptr;
    }

    // The table, beside the hook, spares the library building its records
    // and the loader copying them.
    if (const auto *table = LibraryPlugins::TableOf(dlHandle.get()))
      return ReadTable(*table, dlHandle.get(), path);

    const void *output = nullptr;
    std::int32_t version = InfoVersion;
    std::uint64_t size = InfoSize;
    std::uint64_t alignment = InfoAlignment;
    reinterpret_cast<detail::PluginHookFunction>(symbol)(
        nullptr, &output, &version, &size, &alignment);
    if (!HasThisLayout(path, version, size, alignment))
      return nullptr;
    if (!output)
    {
      detail::WriteMessage<MessageKind::RecordsNotProvided>(path);
      return nullptr;
    }
    return LibraryPlugins::FromRecords(
        *static_cast<const PluginInfoMap *>(output));
  }

  std::string Loader::PrettyStr() const
  {
    return "Loaded plugins registry: \n" +
           this->dataPtr->loadedRegistry.PrettyStr() +
           "Static plugins registry: \n" +
           this->dataPtr->staticRegistry->PrettyStr();
  }
}
