#ifndef TOVA_PLUGIN_CATALOG_SRC_CATALOGIMPLEMENTATION_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_CATALOGIMPLEMENTATION_HPP_

// The catalog's own state, which joins the rooms: its contents, the trust
// it asks of libraries, its snapshots, its live handles and its watching.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tova/plugin/Catalog.hpp>

#include "model/CatalogContents.hpp"
#include "platform/Snapshot.hpp"
#include "scanning/Scanning.hpp"
#include "trust/LibraryTrust.hpp"
#include "watching/DirectoryWatcher.hpp"
#include "watching/WatchThread.hpp"

namespace tova::plugin
{
  class LiveHandles;

  class TOVA_PLUGIN_HIDDEN Catalog::Implementation
  {
  public:
    /// The entry of the plugin that `nameOrAlias` names, after a message
    /// when there is none.
    std::optional<CatalogEntry> Find(const std::string &nameOrAlias,
                                     bool writeMessages) const;

    /// The loader of the entry's library, loading it now if needed; null
    /// after a message. The entry's library owns it.
    const Loader *LoaderOf(const CatalogEntry &entry);

    PluginPtr Instantiate(const CatalogEntry &entry);

    CatalogContentsPtr Contents() const;

    /// Scans again, leaving the files that `hold` names as they were, and
    /// reports what changed: the one step of `Refresh` and of taking in
    /// watched changes.
    CatalogChanges Rescan(const ScanHold &hold);

    /// Moves the live handles whose library files changed to the new
    /// versions; after `Rescan`, with no lock held, since plugin code runs.
    void MoveLiveHandles();

    /// The watcher of the search paths, null when the catalog does not
    /// watch.
    std::shared_ptr<detail::DirectoryWatcher> Watcher() const;

    /// Watches `directories` too when the catalog watches, after writing
    /// what cannot be watched.
    void WatchToo(const std::vector<std::string> &directories);

    /// What libraries must show now: the options' file check and the keys.
    CatalogTrust Trust() const;

    Options options;
    platform::SnapshotDirectory snapshots;

    /// Held for a whole scan, so that scans follow one another.
    std::mutex scanMutex;
    // Held only to read or replace the members below, never while library
    // code runs.
    mutable std::mutex mutex;
    std::vector<std::string> searchPaths;
    bool signaturesRequired = false;
    std::vector<detail::PublicKey> trustedKeys;
    CatalogContentsPtr contents = std::make_shared<CatalogContents>();
    /// The live handles that `Refresh` moves; locked on its own.
    std::unique_ptr<LiveHandles> live;
    std::shared_ptr<detail::DirectoryWatcher> watcher;
    std::function<void(const CatalogChanges &)> onChanges;

    /// Held while watched changes are taken in, so that each is taken once.
    std::mutex takeMutex;
    detail::WatchThread watchThread;
  };
}

#endif
