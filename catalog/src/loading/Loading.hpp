#ifndef TOVA_PLUGIN_CATALOG_SRC_LOADING_LOADING_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_LOADING_LOADING_HPP_

// Loading a catalog's library from a snapshot of its checked file.

#include <functional>
#include <memory>
#include <string>

#include <tova/plugin/Loader.hpp>
#include <tova/plugin/PluginNames.hpp>

#include "model/CatalogContents.hpp"
#include "platform/Snapshot.hpp"
#include "trust/LibraryTrust.hpp"

namespace tova::plugin
{
  /// Loads the snapshot of `library` and checks it against its manifest;
  /// null after setting `failure`.
  TOVA_PLUGIN_HIDDEN std::shared_ptr<const Loader> LoadSnapshot(
      const CatalogLibrary &library, const CatalogTrust &trust,
      platform::SnapshotDirectory &snapshots, LoadFailure &failure);

  /// Loads the snapshot of a library without manifest and describes it by
  /// what its hook hands over (no interface versions); null after setting
  /// `failure`.
  TOVA_PLUGIN_HIDDEN CatalogLibraryPtr
  LearnByLoading(const std::string &path, const CatalogTrust &trust,
                 platform::SnapshotDirectory &snapshots, LoadFailure &failure);

  /// What a loaded library handed over, as a manifest without versions.
  TOVA_PLUGIN_HIDDEN Manifest ManifestOf(const LibraryNames &names);

  /// The library at `path` through the trust gate, its signature left to
  /// the snapshot's bytes, after the warning that `CatalogFileTrust::Warn`
  /// writes; an invalid descriptor after setting `failure` when the library
  /// cannot be used.
  TOVA_PLUGIN_HIDDEN detail::CheckedLibrary OpenForLoading(
      const std::string &path, const CatalogTrust &trust, LoadFailure &failure);

  /// Makes a snapshot of the library open in `opened`, whose file is at
  /// `path`, checks its signature on the snapshot's bytes as `trust` asks,
  /// and hands the snapshot's path to `load` (while messages name `path`
  /// for it); false after setting `failure` or when `load` returns false.
  TOVA_PLUGIN_HIDDEN bool LoadFromSnapshot(
      const detail::CheckedLibrary &opened, const std::string &path,
      const CatalogTrust &trust, platform::SnapshotDirectory &snapshots,
      LoadFailure &failure,
      const std::function<bool(const std::string &snapshot)> &load);
}

#endif
