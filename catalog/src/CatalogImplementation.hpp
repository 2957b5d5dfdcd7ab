#ifndef TOVA_PLUGIN_CATALOG_SRC_CATALOGIMPLEMENTATION_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_CATALOGIMPLEMENTATION_HPP_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/PluginNames.hpp>

#include "platform/File.hpp"
#include "snapshots/CatalogSnapshots.hpp"
#include "trust/LibraryTrust.hpp"
#include "watching/DirectoryWatcher.hpp"
#include "watching/WatchThread.hpp"

namespace tova::plugin
{
  /// Opens the library at `path` as `trust` asks, after the warning that
  /// `CatalogFileTrust::Warn` writes; an invalid descriptor after setting
  /// `failure` when the library cannot be used.
  TOVA_PLUGIN_HIDDEN detail::OpenedLibrary OpenForLoading(
      const std::string &path, const CatalogTrust &trust,
      LoadFailure &failure);

  /// Makes a snapshot of the library open in `opened`, whose file is at
  /// `path`, checks its signature on the snapshot's bytes as `trust` asks,
  /// and hands the snapshot's path to `load` (while messages name `path`
  /// for it); false after setting `failure` or when `load` returns false.
  TOVA_PLUGIN_HIDDEN bool LoadFromSnapshot(
      const detail::OpenedLibrary &opened, const std::string &path,
      const CatalogTrust &trust, CatalogSnapshots &snapshots,
      LoadFailure &failure,
      const std::function<bool(const std::string &snapshot)> &load);

  /// What tells one version of a file from another under the same path.
  using FileStamp = platform::FileStamp;

  /// What tells one version of a library from another: its file and, where
  /// signatures are required, its signature file, which changes the
  /// verdict on the same bytes.
  struct TOVA_PLUGIN_HIDDEN FileIdentity
  {
    FileStamp file;
    /// Nothing when there is none, or none is required.
    std::optional<FileStamp> signature;
  };

  TOVA_PLUGIN_HIDDEN bool operator==(const FileIdentity &left,
                                     const FileIdentity &right);

  /// The identity of the regular file at `path` (links followed), with
  /// its signature file's where `signaturesRequired`; nothing when there is
  /// no regular file.
  TOVA_PLUGIN_HIDDEN std::optional<FileIdentity> IdentityOf(
      const std::string &path, bool signaturesRequired);

  /// \brief A described library file, and the loader of its snapshot once
  /// one of its plugins has been used.
  struct TOVA_PLUGIN_HIDDEN CatalogLibrary
  {
    std::string path;
    FileIdentity identity;
    /// Shared with the scan reports; never changed.
    std::shared_ptr<const Manifest> manifest;

    std::mutex loadMutex;
    /// Set by the first load that succeeds; instances outlive it.
    std::shared_ptr<const Loader> loader;
    /// `loader`, once set: read without the lock on every creation.
    std::atomic<const Loader *> ready{nullptr};
    /// Why the library cannot be used, once a load has failed for a reason
    /// that lies in its file.
    std::string failure;
    /// For a library without manifest that the scan loaded to learn its
    /// plugins: the reader's report of the missing manifest.
    std::optional<ManifestError> missingManifest;
    /// True for the program's own static plugins, which rank after every
    /// library, names and aliases alike, as in a `Loader`.
    bool staticPlugins = false;
  };

  using CatalogLibraryPtr = std::shared_ptr<CatalogLibrary>;

  /// A plugin of the catalog and the library that provides it.
  struct TOVA_PLUGIN_HIDDEN CatalogEntry
  {
    CatalogLibraryPtr library;
    const ManifestPlugin *plugin = nullptr;
  };

  /// A plugin of a library that the catalog refused for who may have
  /// written it or for its signature.
  struct TOVA_PLUGIN_HIDDEN UntrustedPlugin
  {
    std::string name;
    std::string library;
    std::string distrust;
    /// For a library refused for its signature: the plugin as the library's
    /// manifest describes it, for a use after the library or its signature
    /// file changed, which judges the signature again.
    CatalogEntry signedLater;
  };

  /// \brief Everything one scan found: replaced as a whole, so that a
  /// reader holding it sees one consistent scan.
  struct TOVA_PLUGIN_HIDDEN CatalogContents
  {
    /// Every file looked at, by path, and the described libraries.
    std::map<std::string, FileIdentity> files;
    std::map<std::string, CatalogLibraryPtr> libraries;
    std::map<std::string, CatalogEntry> plugins;
    std::map<std::string, std::set<std::string>> pluginsWithAlias;
    /// The plugins of untrusted libraries, by name and by alias, to say
    /// why they are missing.
    std::map<std::string, UntrustedPlugin> untrustedPlugins;
    /// The report of each file looked at that gives the catalog no
    /// library, for a later scan that leaves the file as it was.
    std::map<std::string, CatalogFileReport> filesWithoutLibrary;
  };

  using CatalogContentsPtr = std::shared_ptr<const CatalogContents>;

  /// \brief The changed files that a scan leaves as the previous scan saw
  /// them, while a watching catalog waits for them to be finished.
  struct TOVA_PLUGIN_HIDDEN ScanHold
  {
    /// Files whose changes are still under way.
    std::set<std::string> unsettled;
    /// Also every changed file that reads as a library still being
    /// written.
    bool unfinished = false;
  };

  /// Reads the search paths into new contents, reusing the libraries of
  /// `previous` whose files are unchanged and keeping what it saw of the
  /// files that `hold` names.
  TOVA_PLUGIN_HIDDEN CatalogContentsPtr ScanSearchPaths(
      const std::vector<std::string> &searchPaths,
      const Catalog::Options &options, const CatalogTrust &trust,
      const CatalogContents &previous, const ScanHold &hold,
      CatalogSnapshots &snapshots, CatalogScanReport &report);

  /// Loads the snapshot of `library` and checks it against its manifest;
  /// null after setting `failure`.
  TOVA_PLUGIN_HIDDEN std::shared_ptr<const Loader> LoadSnapshot(
      const CatalogLibrary &library, const CatalogTrust &trust,
      CatalogSnapshots &snapshots, LoadFailure &failure);

  /// What a loaded library handed over, as a manifest without versions.
  TOVA_PLUGIN_HIDDEN Manifest ManifestOf(const LibraryNames &names);

  /// The program's static plugins as one library of the catalog, loaded
  /// for good, described by the manifest notes in the program's file where
  /// it has them (as unversioned otherwise); null when there are none.
  TOVA_PLUGIN_HIDDEN CatalogLibraryPtr StaticPluginsOfProgram();

  /// Loads the snapshot of a library without manifest and describes it by
  /// what its hook hands over (no interface versions); null after setting
  /// `failure`.
  TOVA_PLUGIN_HIDDEN CatalogLibraryPtr LearnByLoading(
      const std::string &path, const CatalogTrust &trust,
      CatalogSnapshots &snapshots, LoadFailure &failure);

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
    CatalogSnapshots snapshots;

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
