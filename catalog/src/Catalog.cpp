/*
 * Answers the catalog's queries and makes its instances from a contents snapshot that `Contents`
 * hands out as a shared pointer, so readers go through it without a lock while `Rescan` builds and
 * publishes a replacement. Lookups go through `Find`, which tries a plugin name before an alias.
 * Only when asked to write messages does `Find` explain a miss, or hand back a plugin refused for
 * its signature so it can be judged again. Loading is lazy and per library in `LoaderOf`, with a
 * lock-free fast path; `Instantiate` and `PrivateCreate` both pass through it. `Refresh` rescans,
 * reports what changed between the two snapshots, and then moves live handles to the new
 * libraries.
 */
#include <tova/plugin/Catalog.hpp>

#include <detail/WriteMessage.hpp>

#include "CatalogImplementation.hpp"
#include "live/LiveHandles.hpp"
#include "loading/Loading.hpp"

namespace tova::plugin
{
  /// The catalog makes typed instances through its libraries' loaders.
  class TOVA_PLUGIN_HIDDEN detail::LoaderAccess
  {
  public:
    static std::shared_ptr<void> Create(const Loader &loader,
                                        const std::string &pluginName,
                                        std::string_view interfaceKey)
    {
      // Passes the plugin name and interface key unchanged to the loader's `PrivateCreate`;
      // `PrivateCreate` below is its only caller here.
      return loader.PrivateCreate(pluginName, interfaceKey);
    }
  };

  namespace
  {
    // Spells a version for messages: no version gives "unversioned", and major 2 with minor 5
    // gives "2.5".
    std::string VersionText(const std::optional<InterfaceVersion> &version)
    {
      if (!version)
        return "unversioned";
      return std::to_string(version->major) + "." +
             std::to_string(version->minor);
    }

    // Returns the first interface of the plugin with exactly that name, found by linear search;
    // null when the plugin declares none by that name, which callers read as the plugin not
    // implementing it.
    const ManifestInterface *InterfaceOf(const ManifestPlugin &plugin,
                                         const std::string &interfaceName)
    {
      for (const ManifestInterface &interface : plugin.interfaces)
        if (interface.name == interfaceName)
          return &interface;
      return nullptr;
    }

    /// Writes why the plugin cannot serve as the interface; false if it can.
    bool RefusedAs(const ManifestPlugin &plugin,
                   const std::string &interfaceName,
                   const std::optional<InterfaceVersion> &version)
    {
      const ManifestInterface *interface = InterfaceOf(plugin, interfaceName);
      // A missing interface and an incompatible version write different messages;
      // `InterfaceVersionsCompatible` gets the plugin's declared version first and the requested
      // one second.
      if (!interface)
        detail::WriteMessage<MessageKind::CatalogInterfaceMissing>(
            plugin.name, interfaceName, VersionText(version));
      else if (!InterfaceVersionsCompatible(interface->version, version))
        detail::WriteMessage<MessageKind::CatalogInterfaceIncompatible>(
            plugin.name, VersionText(interface->version), interfaceName,
            VersionText(version));
      else
        return false;
      return true;
    }

    /// The paths in `from` that `to` does not have.
    std::vector<std::string> PathsMissingIn(
        const std::map<std::string, FileIdentity> &from,
        const std::map<std::string, FileIdentity> &to)
    {
      std::vector<std::string> paths;
      for (const auto &entry : from)
        if (to.count(entry.first) == 0)
          paths.push_back(entry.first);
      return paths;
    }

    // Compares two snapshots by library path: a path only in `after` is added, one only in
    // `before` is removed, and one in both with a different identity is replaced. For example,
    // before {a:1, b:1} and after {b:2, c:1} give added c, removed a and replaced b. Each list
    // comes out in path order, since the maps are ordered.
    CatalogChanges ChangesBetween(const CatalogContents &before,
                                  const CatalogContents &after,
                                  CatalogScanReport report)
    {
      CatalogChanges changes;
      changes.added = PathsMissingIn(after.files, before.files);
      changes.removed = PathsMissingIn(before.files, after.files);
      for (const auto &[path, identity] : after.files)
      {
        const auto old = before.files.find(path);
        if (old != before.files.end() && !(old->second == identity))
          changes.replaced.push_back(path);
      }
      changes.scan = std::move(report);
      return changes;
    }
  }

  CatalogContentsPtr Catalog::Implementation::Contents() const
  {
    // The shared pointer is copied under the lock, so the caller keeps that snapshot alive and
    // readable after a rescan swaps in a new one.
    std::lock_guard<std::mutex> lock(this->mutex);
    return this->contents;
  }

  namespace
  {
    /// The entry that `nameOrAlias` names in `contents`, or null; the
    /// plugins that carry it when it is an ambiguous alias.
    const CatalogEntry *FindIn(const CatalogContents &contents,
                               const std::string &nameOrAlias,
                               std::set<std::string> &candidates)
    {
      // An exact plugin name wins over an alias of the same spelling.
      const auto byName = contents.plugins.find(nameOrAlias);
      if (byName != contents.plugins.end())
        return &byName->second;
      const auto byAlias = contents.pluginsWithAlias.find(nameOrAlias);
      if (byAlias == contents.pluginsWithAlias.end())
        return nullptr;
      // An alias carried by one plugin resolves to it; one carried by several resolves to none,
      // and their names are handed back for the ambiguity message.
      if (byAlias->second.size() == 1)
        return &contents.plugins.at(*byAlias->second.begin());
      candidates = byAlias->second;
      return nullptr;
    }
  }

  namespace
  {
    /// Whether the library of `plugin`, refused by the scan for its
    /// signature, or its signature file has changed since: a refusal for a
    /// signature holds only for the files that earned it, and the load
    /// judges the new ones.
    bool SignedSinceTheScan(const UntrustedPlugin &plugin)
    {
      // The identity recorded at the scan is compared with what the files show now; a
      // `signedLater` without a library has nothing to recheck.
      const CatalogLibrary *library = plugin.signedLater.library.get();
      return library && !(IdentityOf(library->path, true) == library->identity);
    }
  }

  std::optional<CatalogEntry> Catalog::Implementation::Find(
      const std::string &nameOrAlias, bool writeMessages) const
  {
    std::set<std::string> candidates;
    // One snapshot serves the whole lookup, so the name, alias and untrusted checks agree even if
    // a rescan publishes meanwhile.
    CatalogContentsPtr contents = this->Contents();
    if (const CatalogEntry *entry = FindIn(*contents, nameOrAlias, candidates))
      return *entry;
    // Quiet lookups, used by the query methods, stop here: plugins refused for their signature
    // stay invisible to them.
    if (!writeMessages)
      return std::nullopt;
    // A plugin refused for its signature whose files changed since the scan is handed back anyway,
    // so `LoaderOf` judges the new files instead of repeating the old refusal.
    const auto untrusted = contents->untrustedPlugins.find(nameOrAlias);
    if (untrusted != contents->untrustedPlugins.end() &&
        SignedSinceTheScan(untrusted->second))
      return untrusted->second.signedLater;
    // Messages are chosen in order: an untrusted library's refusal, then an ambiguous alias, then
    // an unknown name.
    if (untrusted != contents->untrustedPlugins.end())
      detail::WriteMessage<MessageKind::CatalogLibraryUnusable>(
          untrusted->second.library, untrusted->second.name,
          untrusted->second.distrust);
    else if (!candidates.empty())
      detail::WriteMessage<MessageKind::CatalogAmbiguousAlias>(
          nameOrAlias, detail::ListedNames(candidates));
    else
      detail::WriteMessage<MessageKind::CatalogUnknownName>(nameOrAlias);
    return std::nullopt;
  }

  const Loader *Catalog::Implementation::LoaderOf(const CatalogEntry &entry)
  {
    CatalogLibrary &library = *entry.library;
    // Fast path without a lock: this acquire pairs with the release store below, so a non-null
    // pointer comes with a fully made loader.
    if (const Loader *loader = library.ready.load(std::memory_order_acquire))
      return loader;
    LoadFailure failure;
    const Loader *loader = nullptr;
    {
      std::lock_guard<std::mutex> lock(library.loadMutex);
      // Checked again under the load lock, since another thread may have loaded or failed in
      // between. A library with a stored failure is never loaded again; its stored reason is
      // reported on each call.
      if (!library.loader && library.failure.empty())
      {
        library.loader =
            LoadSnapshot(library, this->Trust(), this->snapshots, failure);
        // Published even when null; only a non-null value lets later calls skip the lock.
        library.ready.store(library.loader.get(), std::memory_order_release);
        // A lack of resources passes: only verdicts about the file stick.
        if (!library.loader && failure.aboutTheFile)
          library.failure = failure.reason;
      }
      else if (!library.loader)
        failure.reason = library.failure;
      loader = library.loader.get();
    }
    // Written outside the load lock, for a stored failure and a fresh one alike.
    if (!loader)
      detail::WriteMessage<MessageKind::CatalogLibraryUnusable>(
          library.path, entry.plugin->name, failure.reason);
    return loader;
  }

  PluginPtr Catalog::Implementation::Instantiate(const CatalogEntry &entry)
  {
    const Loader *const loader = this->LoaderOf(entry);
    if (!loader)
      return PluginPtr();
    return loader->Instantiate(entry.plugin->name);
  }

  CatalogTrust Catalog::Implementation::Trust() const
  {
    // A copy taken under the lock, so a scan or a load judges with one consistent set of keys even
    // if `AddTrustedKey` runs meanwhile.
    std::lock_guard<std::mutex> lock(this->mutex);
    return {this->options.fileTrust, this->signaturesRequired,
            this->trustedKeys};
  }

  Catalog::Catalog() : Catalog(Options{}) {}

  Catalog::Catalog(const Options &options)
      : dataPtr(std::make_unique<Implementation>())
  {
    this->dataPtr->options = options;
    // `live` is made here, so that `Refresh` and `PrivateFollow` can use it from the start.
    this->dataPtr->live = std::make_unique<LiveHandles>();
  }

  // Stopping first ends the watch thread, whose function calls back into this catalog, before the
  // implementation is destroyed.
  Catalog::~Catalog() { this->StopWatching(); }

  bool Catalog::AddTrustedKey(const std::string &publicKey)
  {
    const std::optional<detail::PublicKey> key =
        detail::ReadPublicKey(publicKey);
    {
      std::lock_guard<std::mutex> lock(this->dataPtr->mutex);
      // Signatures become required on any call, including one whose key cannot be read, so an
      // unreadable key does not leave signatures unchecked.
      this->dataPtr->signaturesRequired = true;
      if (key)
        this->dataPtr->trustedKeys.push_back(*key);
    }
    if (!key)
      detail::WriteMessage<MessageKind::CatalogKeyUnreadable>();
    return key.has_value();
  }

  void Catalog::AddSearchPath(const std::string &directory)
  {
    const detail::MessageScope messages("tova::plugin::Catalog::AddSearchPath");
    {
      std::lock_guard<std::mutex> lock(this->dataPtr->mutex);
      // Appended without a duplicate check. The watch is added after this lock is released, since
      // `WatchToo` takes the same lock through `Watcher`.
      this->dataPtr->searchPaths.push_back(directory);
    }
    // A watching catalog watches it from now on.
    this->dataPtr->WatchToo({directory});
  }

  CatalogScanReport Catalog::Scan()
  {
    const detail::MessageScope messages("tova::plugin::Catalog::Scan");
    // A scan is a refresh whose change lists are dropped; live handles are moved all the same.
    return this->Refresh().scan;
  }

  CatalogChanges Catalog::Refresh()
  {
    // Loading libraries without a manifest may write messages: they wait
    // until the scan's lock is released.
    const detail::MessageScope messages("tova::plugin::Catalog::Refresh");
    // The empty hold names no file to leave as it was.
    CatalogChanges changes = this->dataPtr->Rescan({});
    // Moved after `Rescan` returns, so no scan lock or catalog lock is held while plugin code
    // runs.
    this->dataPtr->MoveLiveHandles();
    return changes;
  }

  void Catalog::Implementation::MoveLiveHandles()
  {
    this->live->Move(*this->Contents());
  }

  CatalogChanges Catalog::Implementation::Rescan(const ScanHold &hold)
  {
    CatalogContentsPtr before;
    CatalogContentsPtr after;
    CatalogScanReport report;
    {
      // `scanMutex` orders whole scans. `mutex` is held only for the copy before and the publish
      // after, so queries keep reading the old snapshot while the scan runs.
      std::lock_guard<std::mutex> scanning(this->scanMutex);
      std::vector<std::string> searchPaths;
      {
        std::lock_guard<std::mutex> lock(this->mutex);
        searchPaths = this->searchPaths;
        before = this->contents;
      }
      // `Trust()` takes `mutex` itself, so it is called here outside the inner lock.
      after = ScanSearchPaths(searchPaths, this->options, this->Trust(),
                              *before, hold, this->snapshots, report);
      std::lock_guard<std::mutex> lock(this->mutex);
      // From here on, `Contents()` hands out the new snapshot.
      this->contents = after;
    }
    // `before` goes after every lock: forgotten libraries may close now and
    // run their static destructors, which may use this catalog.
    return ChangesBetween(*before, *after, std::move(report));
  }

  std::set<std::string> Catalog::AllPlugins() const
  {
    // Held while iterating: a refresh may replace the catalog's contents.
    const CatalogContentsPtr contents = this->dataPtr->Contents();
    std::set<std::string> names;
    for (const auto &entry : contents->plugins)
      names.insert(names.end(), entry.first);
    return names;
  }

  std::string Catalog::LookupPlugin(const std::string &nameOrAlias) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, false);
    // Gives the plugin's own name for an alias, and an empty string, with no message, when nothing
    // matches.
    return entry ? entry->plugin->name : std::string();
  }

  std::set<std::string> Catalog::PluginsImplementing(
      const std::string &interfaceName) const
  {
    const CatalogContentsPtr contents = this->dataPtr->Contents();
    std::set<std::string> names;
    // Counts a plugin whatever version of the interface it declares;
    // `PrivatePluginsCompatibleWith` filters by version.
    for (const auto &[name, entry] : contents->plugins)
      if (InterfaceOf(*entry.plugin, interfaceName))
        names.insert(name);
    return names;
  }

  std::set<std::string> Catalog::PrivatePluginsCompatibleWith(
      const std::string &interfaceName,
      const std::optional<InterfaceVersion> &version) const
  {
    const CatalogContentsPtr contents = this->dataPtr->Contents();
    std::set<std::string> names;
    for (const auto &[name, entry] : contents->plugins)
    {
      const ManifestInterface *interface =
          InterfaceOf(*entry.plugin, interfaceName);
      if (interface && InterfaceVersionsCompatible(interface->version, version))
        names.insert(name);
    }
    return names;
  }

  std::optional<ManifestPlugin> Catalog::PluginDescription(
      const std::string &nameOrAlias) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, false);
    if (!entry)
      return std::nullopt;
    return *entry->plugin;
  }

  std::string Catalog::LibraryOfPlugin(const std::string &nameOrAlias) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, false);
    return entry ? entry->library->path : std::string();
  }

  std::optional<ManifestMetadata> Catalog::LibraryMetadata(
      const std::string &nameOrAlias) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, false);
    if (!entry)
      return std::nullopt;
    return entry->library->manifest->metadata;
  }

  bool Catalog::IsLoaded(const std::string &nameOrAlias) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, false);
    if (!entry)
      return false;
    // Reads only the published loader pointer, so asking never loads the library; a library whose
    // load failed reads as not loaded.
    return entry->library->ready.load(std::memory_order_acquire) != nullptr;
  }

  PluginPtr Catalog::Instantiate(const std::string &nameOrAlias) const
  {
    // The loader writes while the library's load lock is held: its messages
    // wait until the lock is released, and name this call.
    const detail::MessageScope messages("tova::plugin::Catalog::Instantiate");
    // Unlike the queries, this asks `Find` to write why a name has no entry.
    const auto entry = this->dataPtr->Find(nameOrAlias, true);
    if (!entry)
      return PluginPtr();
    return this->dataPtr->Instantiate(*entry);
  }

  std::shared_ptr<void> Catalog::PrivateCreate(
      const std::string &nameOrAlias, const std::string &interfaceName,
      const std::optional<InterfaceVersion> &version,
      std::string_view interfaceKey, std::shared_ptr<const void> *origin) const
  {
    const auto entry = this->dataPtr->Find(nameOrAlias, true);
    // The interface is checked before `LoaderOf`, so a plugin that cannot serve it never has its
    // library loaded.
    if (!entry || RefusedAs(*entry->plugin, interfaceName, version))
      return nullptr;
    const Loader *const loader = this->dataPtr->LoaderOf(*entry);
    if (!loader)
      return nullptr;
    // `origin` gets the plugin name, library path and identity of this instance for
    // `PrivateFollow`; every failure above returns before it is touched.
    if (origin)
      *origin = std::make_shared<const LiveOrigin>(LiveOrigin{
          entry->plugin->name, entry->library->path, entry->library->identity});
    // The entry holds the library's record, and with it the loader and the
    // plugin's name, until the instance is made.
    return detail::LoaderAccess::Create(*loader, entry->plugin->name,
                                        interfaceKey);
  }

  void Catalog::PrivateFollow(std::weak_ptr<detail::LiveSlot> slot,
                              const std::shared_ptr<const void> &origin) const
  {
    // `origin` must be one filled in by `PrivateCreate`, since it is read back as a `LiveOrigin`
    // without a check.
    this->dataPtr->live->Follow(
        std::move(slot), *static_cast<const LiveOrigin *>(origin.get()));
  }
}
