#ifndef TOVA_PLUGIN_DETAIL_LIVESLOT_HPP_
#define TOVA_PLUGIN_DETAIL_LIVESLOT_HPP_

#include <memory>
#include <string>

#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin::detail
{
  /// How an attempt to move a live handle to a new version ended.
  enum class LiveMoveOutcome
  {
    /// The handle holds an instance of the new version, with the state.
    Moved,
    /// The running instance is not `Reloadable`: it stays, as it always
    /// will.
    RunningNotReloadable,
    /// The catalog made no instance of the new version (it wrote why).
    NotMade,
    /// Making the instance of the new version threw.
    NotConstructed,
    /// The new version's instance is not `Reloadable`.
    NotReloadable,
    /// The running instance threw while giving its state.
    StateNotGiven,
    /// The new instance threw while taking the state.
    StateRefused,
  };

  /// The end of one attempt to move a live handle.
  struct LiveMove
  {
    LiveMoveOutcome outcome = LiveMoveOutcome::Moved;
    /// What the plugin's exception said, for the outcomes of the state.
    std::string exception;
    /// The catalog's note of where the new instance came from, once made.
    std::shared_ptr<const void> origin;
  };

  /// \brief The slot of a live handle as the catalog sees it, whatever its
  /// interface: the catalog keeps weak references to slots, and asks each
  /// to move when its library's file changes.
  class TOVA_PLUGIN_EXPORT LiveSlot
  {
  public:
    /// Defined in the catalog's library: one type for every application.
    virtual ~LiveSlot();

    /// Makes an instance of `pluginName` from the catalog's current
    /// library, hands it the running instance's state, and only then puts
    /// it in the slot. Called by the catalog with no lock held.
    virtual LiveMove MoveTo(const std::string &pluginName) = 0;

  protected:
    LiveSlot() = default;
    LiveSlot(const LiveSlot &) = delete;
    LiveSlot &operator=(const LiveSlot &) = delete;
  };
}

#endif
