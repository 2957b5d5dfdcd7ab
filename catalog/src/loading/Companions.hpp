#ifndef TOVA_PLUGIN_CATALOG_SRC_LOADING_COMPANIONS_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_LOADING_COMPANIONS_HPP_

#include <string>
#include <vector>

#include "model/CatalogContents.hpp"
#include "platform/Snapshot.hpp"
#include "trust/LibraryTrust.hpp"

namespace tova::plugin
{
  namespace detail
  {
    struct DynamicNames;
  }

  /// \brief The companions of a library loaded from a snapshot: the
  /// libraries it needs that its run path places beside it ($ORIGIN).
  ///
  /// A snapshot's origin is /proc/self/fd, where the dynamic loader would
  /// look for them in vain; so each is checked as the library is (who may
  /// have written it, its signature), loaded from a snapshot of its own,
  /// and found by the dynamic loader already loaded, by its soname. Those
  /// that the run path finds elsewhere are left to the dynamic loader.
  class TOVA_PLUGIN_HIDDEN LoadedCompanions
  {
  public:
    LoadedCompanions() = default;
    LoadedCompanions(const LoadedCompanions &) = delete;
    LoadedCompanions &operator=(const LoadedCompanions &) = delete;
    /// Lets go of them: a library loaded since keeps those it needs.
    ~LoadedCompanions();

    /// Loads the companions of the library at `path` whose snapshot is
    /// `snapshot`, a companion's own before it; false after setting
    /// `failure`, which names the companion at fault.
    bool Load(const std::string &path, const std::string &snapshot,
              const CatalogTrust &trust, platform::SnapshotDirectory &snapshots,
              LoadFailure &failure);

  private:
    /// Loads the companions of the library at `path` among the libraries
    /// that `names` say it needs, `depth` companions below the first.
    bool LoadNeeded(const std::string &path, const detail::DynamicNames &names,
                    unsigned depth, const CatalogTrust &trust,
                    platform::SnapshotDirectory &snapshots,
                    LoadFailure &failure);

    /// Loads the companion at `path`, needed as `name`, and its own.
    bool LoadCompanion(const std::string &path, const std::string &name,
                       unsigned depth, const CatalogTrust &trust,
                       platform::SnapshotDirectory &snapshots,
                       LoadFailure &failure);

    /// Paths of the libraries met: one met again before it is loaded
    /// closes a cycle, which cannot be loaded one library at a time.
    std::vector<std::string> met;
    std::vector<void *> handles;
  };
}

#endif
