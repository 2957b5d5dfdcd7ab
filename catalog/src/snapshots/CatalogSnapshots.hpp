#ifndef TOVA_PLUGIN_CATALOG_SRC_CATALOGSNAPSHOTS_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_CATALOGSNAPSHOTS_HPP_

#include <string>

#include <tova/plugin/detail/Platform.hpp>

#include "platform/Snapshot.hpp"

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

  /// The private directory of the copies of library files being loaded,
  /// where the platform refuses snapshots in sealed memory.
  using CatalogSnapshots = platform::SnapshotDirectory;
}

#endif
