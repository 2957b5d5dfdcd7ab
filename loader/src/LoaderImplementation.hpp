#ifndef TOVA_PLUGIN_LOADER_SRC_LOADERIMPLEMENTATION_HPP_
#define TOVA_PLUGIN_LOADER_SRC_LOADERIMPLEMENTATION_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tsl/robin_map.h>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/Registry.hpp>
#include <tova/plugin/StaticRegistry.hpp>
#include <tova/plugin/detail/InPlaceClass.hpp>

#include "InPlaceLibrary.hpp"
#include "LibraryPlugins.hpp"
#include "NameHash.hpp"

namespace tova::plugin
{
  /// Shared ownership of one open library handle; the last owner closes it.
  using DlHandlePtr = std::shared_ptr<void>;

  namespace detail
  {
    /// Whether `record` lists the self-reference interface.
    TOVA_PLUGIN_HIDDEN bool ListsSelfReference(const Info &record);

    /// Whether `record` has a factory, a deleter and every cast, which
    /// `Loader::Create` needs to make instances with its functions alone.
    TOVA_PLUGIN_HIDDEN bool HasEveryFunction(const Info &record);
  }

  /// \brief A registered plugin's library and record, found with one
  /// lookup.
  ///
  /// The record is built from what the load read, the first time it is
  /// asked for: most plugins of a library of many are never made, and a
  /// load then builds no record at all.
  class TOVA_PLUGIN_HIDDEN LoadedPlugin
  {
  public:
    LoadedPlugin(DlHandlePtr _library, const PluginSource &_source,
                 LibraryPlugins &_plugins, InPlacePluginRef _inPlace)
      : library(std::move(_library)), source(&_source), plugins(&_plugins),
        inPlace(std::move(_inPlace))
    {
    }

    /// Moved only while the loader changes, which no other thread may
    /// watch.
    LoadedPlugin(LoadedPlugin &&other) noexcept
      : library(std::move(other.library)), source(other.source),
        plugins(other.plugins), inPlace(std::move(other.inPlace)),
        record(std::move(other.record)),
        built(other.built.load(std::memory_order_relaxed))
    {
    }

    LoadedPlugin &operator=(LoadedPlugin &&other) noexcept
    {
      this->library = std::move(other.library);
      this->source = other.source;
      this->plugins = other.plugins;
      this->inPlace = std::move(other.inPlace);
      this->record = std::move(other.record);
      this->built.store(other.built.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
      return *this;
    }

    /// The plugin's record, which holds its library; built by the first
    /// call, from any thread, and the same ever after.
    const Registry::ConstInfoPtr &Record() const;

    /// Takes in `again`, another registration of this plugin's class from
    /// the same load.
    void Merge(const PluginSource &again);

    DlHandlePtr library;
    /// What the load read of it, kept by the loader beside this entry.
    const PluginSource *source;
    /// What the load read of its whole library.
    LibraryPlugins *plugins;
    // Known at load, so that instances need not ask for them.
    bool wantsSelfReference = source->wantsSelfReference;
    bool creatableDirectly = !wantsSelfReference && source->hasEveryFunction;
    // Set when the library builds this plugin's objects in place.
    InPlacePluginRef inPlace;

  private:
    // Declared after the library so that it goes first: its code lives
    // there.
    mutable Registry::ConstInfoPtr record;
    mutable std::atomic<bool> built{false};
  };

  /// Registered plugins by name. Each key is a view of the name that the
  /// load read, which the loader keeps as long as the entry: no copy of it.
  /// Open addressing with a power-of-two table and the hashes kept: the
  /// lookup of every instantiation costs no division and few comparisons.
  using LoadedPluginMap =
      tsl::robin_map<std::string_view, LoadedPlugin, NameHash,
                     std::equal_to<std::string_view>,
                     std::allocator<std::pair<std::string_view, LoadedPlugin>>,
                     true>;

  namespace detail
  {
    /// Gives a plugin that asks for it an owning handle to itself.
    TOVA_PLUGIN_HIDDEN void WireSelfReference(const PluginPtr &plugin);
  }

  /// \brief The loader's registry of loaded plugins: a view of the loader's
  /// entries, whose records it builds when asked for them, and the index of
  /// their aliases.
  class TOVA_PLUGIN_HIDDEN LoadedRegistry : public Registry
  {
  public:
    explicit LoadedRegistry(const LoadedPluginMap &_plugins)
      : plugins(_plugins)
    {
    }

    NameSet AllPlugins() const override;

    ConstInfoPtr GetInfo(const std::string &pluginName) const override;

    /// Withdraws the plugin's name from its aliases; the loader then
    /// erases its entry.
    void ForgetInfo(const std::string &pluginName) override;

    /// Indexes the aliases of a plugin that the loader has just entered;
    /// on a failure none stays indexed.
    void IndexAliases(const PluginSource &plugin);

    /// Withdraws the plugin's name from the entries of its aliases, which
    /// stay, possibly empty: an alias once known is never dropped.
    void UnindexAliases(const PluginSource &plugin);

  private:
    const LoadedPluginMap &plugins;
  };

  class TOVA_PLUGIN_HIDDEN Loader::Implementation
  {
  public:
    /// Opens the library, or finds the handle this loader already holds for
    /// it; empty after reporting a failure.
    DlHandlePtr LoadLib(const std::string &path, bool neverUnload);

    /// What the library hands over, read from its table, or else from the
    /// records of its hook; null after reporting a library that does not
    /// keep the hook's contract.
    std::unique_ptr<LibraryPlugins> LoadPlugins(const DlHandlePtr &dlHandle,
                                                const std::string &path) const;

    /// Registers the plugins of the library that `dlHandle` holds and
    /// returns their names. Either every plugin not registered yet is
    /// entered with the library's entry, or, when that fails, nothing is
    /// changed and the failure propagates.
    PluginNameSet RegisterRecords(std::unique_ptr<LibraryPlugins> library,
                                  const DlHandlePtr &dlHandle);

    /// Forgets the plugins that the library with this handle provided.
    bool ForgetLibrary(void *rawHandle);

    /// Forgets every plugin and lets go of every library, leaving the
    /// loader empty and consistent while libraries close.
    void ForgetEverything();

    /// Drops the entries of libraries that have closed since. A library
    /// opened again may get another handle value, so in a long-lived
    /// loader they would pile up without end.
    void ForgetClosedLibraries();

    /// The entry registered under exactly `name`, or null.
    const LoadedPlugin *FindLoadedPlugin(const std::string &name) const;

    // Declared first so that it is destroyed last: the records below hold
    // code of these libraries.
    LoadedPluginMap loadedPlugins;
    LoadedRegistry loadedRegistry{loadedPlugins};
    std::unordered_map<void *, std::weak_ptr<void>> openLibraries;
    // What each load of a library read, while plugins of it are entered:
    // the entries keep its addresses, and their keys are its names.
    std::unordered_map<void *, std::vector<std::unique_ptr<LibraryPlugins>>>
        pluginsOfLibrary;
    StaticRegistry *staticRegistry = nullptr;
  };
}

#endif
