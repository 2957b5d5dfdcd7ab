#ifndef TOVA_PLUGIN_CATALOG_SRC_SCANNING_SCANNING_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SCANNING_SCANNING_HPP_

// Reading the search paths into the catalog's contents.

#include <set>
#include <string>
#include <vector>

#include <tova/plugin/Catalog.hpp>

#include "model/CatalogContents.hpp"
#include "platform/Snapshot.hpp"
#include "trust/LibraryTrust.hpp"

namespace tova::plugin
{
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
      platform::SnapshotDirectory &snapshots, CatalogScanReport &report);

  /// The program's static plugins as one library of the catalog, loaded
  /// for good, described by the manifest notes in the program's file where
  /// it has them (as unversioned otherwise); null when there are none.
  TOVA_PLUGIN_HIDDEN CatalogLibraryPtr StaticPluginsOfProgram();
}

#endif
