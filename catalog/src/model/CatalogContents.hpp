#ifndef TOVA_PLUGIN_CATALOG_SRC_MODEL_CATALOGCONTENTS_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_MODEL_CATALOGCONTENTS_HPP_

// What a catalog knows: the contents of one scan and the types that every
// room of the catalog shares. It depends on no room.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/Manifest.hpp>

#include "platform/File.hpp"

namespace tova::plugin
{
  /// \brief Why a library of the catalog could not be loaded.
  struct TOVA_PLUGIN_HIDDEN LoadFailure
  {
    /// The end of the catalog's message, such as "its file cannot be read:
    /// No such file or directory".
    std::string reason;
    /// True for a verdict about the file itself (it is gone, it is no
    /// regular file, it does not load, it lies), which holds until a scan
    /// sees another file; false for a lack of resources of the moment
    /// (descriptors, memory, disk space, the temporary directory), which
    /// the next use tries again.
    bool aboutTheFile = true;
  };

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
}

#endif
