#ifndef TOVA_PLUGIN_LOADER_SRC_CATALOGIMPLEMENTATION_HPP_
#define TOVA_PLUGIN_LOADER_SRC_CATALOGIMPLEMENTATION_HPP_

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/PluginNames.hpp>

#include "CatalogSnapshots.hpp"
#include "TrustedPath.hpp"

namespace tova::plugin
{
  /// What tells one file from another under the same path.
  struct TOVA_PLUGIN_HIDDEN FileIdentity
  {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
  };

  TOVA_PLUGIN_HIDDEN bool operator==(const FileIdentity &left,
                                     const FileIdentity &right);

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
  /// written it.
  struct TOVA_PLUGIN_HIDDEN UntrustedPlugin
  {
    std::string name;
    std::string library;
    std::string distrust;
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
  };

  using CatalogContentsPtr = std::shared_ptr<const CatalogContents>;

  /// Reads the search paths into new contents, reusing the libraries of
  /// `previous` whose files are unchanged.
  TOVA_PLUGIN_HIDDEN CatalogContentsPtr ScanSearchPaths(
      const std::vector<std::string> &searchPaths,
      const Catalog::Options &options, const CatalogContents &previous,
      CatalogSnapshots &snapshots, CatalogScanReport &report);

  /// Loads the snapshot of `library` and checks it against its manifest;
  /// null after setting `failure`.
  TOVA_PLUGIN_HIDDEN std::shared_ptr<const Loader> LoadSnapshot(
      const CatalogLibrary &library, CatalogFileTrust trust,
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
      const std::string &path, CatalogFileTrust trust,
      CatalogSnapshots &snapshots, LoadFailure &failure);

  /// Whether the walk refused the file for who may have written it or a
  /// directory on the way, rather than for what it is.
  TOVA_PLUGIN_HIDDEN bool IsDistrust(const detail::PathRefusal &refusal);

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

    Options options;
    CatalogSnapshots snapshots;

    /// Held for a whole scan, so that scans follow one another.
    std::mutex scanMutex;
    // Held only to read or replace the members below, never while library
    // code runs.
    mutable std::mutex mutex;
    std::vector<std::string> searchPaths;
    CatalogContentsPtr contents = std::make_shared<CatalogContents>();
  };
}

#endif
