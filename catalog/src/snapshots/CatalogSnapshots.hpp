#ifndef TOVA_PLUGIN_CATALOG_SRC_CATALOGSNAPSHOTS_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_CATALOGSNAPSHOTS_HPP_

#include <cstdint>
#include <mutex>
#include <string>

#include <tova/plugin/detail/Platform.hpp>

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

  /// \brief A private directory, made on first use, that holds copies of
  /// library files while they are being loaded, where the platform refuses
  /// snapshots in sealed memory.
  ///
  /// Every copy gets a name never used before in the process, so that the
  /// platform's loader, which recognises an open library by its path, sees
  /// a new library for every copy.
  class TOVA_PLUGIN_HIDDEN CatalogSnapshots
  {
  public:
    CatalogSnapshots() = default;
    CatalogSnapshots(const CatalogSnapshots &) = delete;
    CatalogSnapshots &operator=(const CatalogSnapshots &) = delete;
    /// Removes the directory; every copy has been removed before.
    ~CatalogSnapshots();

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
