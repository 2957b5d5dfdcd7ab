#ifndef TOVA_PLUGIN_CATALOG_SRC_SNAPSHOTS_SNAPSHOTDIRECTORY_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SNAPSHOTS_SNAPSHOTDIRECTORY_HPP_

#include <cstdint>
#include <mutex>
#include <string>

#include "model/CatalogContents.hpp"

namespace tova::plugin
{
  /// \brief A private directory, made on first use, that holds copies of
  /// library files while they are being loaded, where the platform refuses
  /// snapshots in sealed memory.
  ///
  /// Every copy gets a name never used before in the process, so that the
  /// platform's loader, which recognises an open library by its path, sees
  /// a new library for every copy.
  class TOVA_PLUGIN_HIDDEN SnapshotDirectory
  {
  public:
    SnapshotDirectory() = default;
    SnapshotDirectory(const SnapshotDirectory &) = delete;
    SnapshotDirectory &operator=(const SnapshotDirectory &) = delete;
    /// Removes the directory; every copy has been removed before.
    ~SnapshotDirectory();

    /// Copies what the file open at `source` reads into the directory, as
    /// a file named after `name` (a file name, without directory), and
    /// returns the copy's path; an empty
    /// path and `failure` set when that fails.
    std::string Copy(int source, const std::string &name,
                     LoadFailure &failure);

  private:
    /// The directory, made now if needed; empty after setting `failure`.
    std::string Directory(LoadFailure &failure);

    /// Creates a new file for a copy named after `name` in the directory,
    /// made again if it is gone; its descriptor and `path`, or -1 (with
    /// `failure` set when the directory cannot be made).
    int NewFile(const std::string &name, std::string &path,
                LoadFailure &failure);

    std::mutex mutex;
    std::string directory;
    std::uint64_t copies = 0;
  };
}

#endif
