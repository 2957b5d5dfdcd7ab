#ifndef TOVA_PLUGIN_CATALOG_SRC_LIVE_LIVEHANDLES_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_LIVE_LIVEHANDLES_HPP_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tova/plugin/detail/LiveSlot.hpp>

#include "model/CatalogContents.hpp"

namespace tova::plugin
{
  /// Where a live handle's instance came from: its plugin, and the version
  /// of the file of the library that made it.
  struct TOVA_PLUGIN_HIDDEN LiveOrigin
  {
    std::string pluginName;
    std::string path;
    FileIdentity identity;
  };

  /// \brief The live handles of one catalog, by weak reference, and the
  /// version of the library file that each one's instance came from.
  class TOVA_PLUGIN_HIDDEN LiveHandles
  {
  public:
    /// Moves `slot` with later changes.
    void Follow(std::weak_ptr<detail::LiveSlot> slot, const LiveOrigin &origin);

    /// Moves each handle whose library's file `contents` holds in another
    /// version, not yet refused; writes a message for each failure. Must be
    /// called with no lock held: it runs plugin code.
    void Move(const CatalogContents &contents);

  private:
    struct Record
    {
      std::weak_ptr<detail::LiveSlot> slot;
      LiveOrigin origin;
      /// The file version that a move failed for, not tried again.
      std::optional<FileIdentity> refused;
      /// False once the running instance proved not `Reloadable`.
      bool reloadable = true;
      /// Set while a move runs outside the lock, so that a concurrent
      /// refresh leaves the handle to it.
      bool moving = false;
    };

    using Records = std::list<Record>;

    /// A handle to move, held for the length of the attempt.
    struct Candidate
    {
      Records::iterator record;
      std::shared_ptr<detail::LiveSlot> slot;
      std::string pluginName;
      std::string path;
      /// The version of the file that the attempt is for.
      FileIdentity file;
      detail::LiveMove move;
    };

    std::vector<Candidate> Claim(const CatalogContents &contents);
    void Settle(const std::vector<Candidate> &candidates);
    void DropExpired();

    std::mutex mutex;
    Records records;
    /// The record count at which `Follow` next drops expired records.
    std::size_t dropAt = 16;
  };
}

#endif
