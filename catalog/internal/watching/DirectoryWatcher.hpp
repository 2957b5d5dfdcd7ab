#ifndef TOVA_PLUGIN_CATALOG_SRC_WATCHING_DIRECTORYWATCHER_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_WATCHING_DIRECTORYWATCHER_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DirectoryEvents.hpp"
#include "watching/ChangeSettling.hpp"

namespace tova::plugin::detail
{
  /// Something a watcher has to tell beside the files that changed.
  struct WatchNotice
  {
    enum class Kind
    {
      /// Events came faster than they were read, and some were lost.
      Overflow,
      /// A search path went away (or was never there, or another directory
      /// took its place): its nearest existing parent is watched for it to
      /// come.
      DirectoryGone,
      /// A search path that was missing is there and watched.
      DirectoryAppeared,
      /// A directory that cannot be watched, with `reason`.
      CannotWatch,
    };

    Kind kind;
    /// The search path or directory; empty for an overflow.
    std::string path;
    std::string reason;
  };

  /// What a watcher saw since it was last asked: what is due, and what it
  /// has to tell.
  struct WatchedChanges : SettledChanges
  {
    std::vector<WatchNotice> notices;
  };

  /// \brief Watches directories through the platform's directory events
  /// and says when the changes of the library files in them have settled.
  ///
  /// One handle, the events' own, becomes readable when something happened
  /// and again when a pending change is due (see `ChangeSettling`). The
  /// directories are watched, not the files, since linkers, `cp`, `mv` and
  /// `install` each replace files in their own way; a signature file's
  /// change is its library's. A change that the events cannot place (an
  /// overflow, a directory that went, came or was swapped for another) asks
  /// for a scan of everything; a directory that cannot be watched, for a
  /// scan each second. Every member may be called from any thread.
  class DirectoryWatcher
  {
  public:
    using Clock = std::chrono::steady_clock;
    /// `DirectoryEvents::Watch`, or a stand-in that fails as the system
    /// may.
    using AddWatch = std::function<platform::DirectoryWatchOutcome(
        platform::DirectoryEvents &events, const std::string &directory)>;

    explicit DirectoryWatcher(std::chrono::milliseconds settleTime,
                              AddWatch addWatch = WatchDirectory);

    /// Makes what the events need; why it cannot, as one line, or nothing.
    std::optional<std::string> Open();

    /// The handle to wait on, readable when `Take` has something to read or
    /// something has settled.
    platform::WaitHandle Descriptor() const { return this->events.Handle(); }

    /// Watches `roots` too (and every directory below them when
    /// `recursive`); what cannot be watched is told.
    std::vector<WatchNotice> Watch(const std::vector<std::string> &roots,
                                   bool recursive);

    /// Reads what happened, without waiting, says whether something has
    /// settled, and arms the timer for what has not.
    WatchedChanges Take();

  private:
    /// The directories watched under one watch descriptor, as the scan
    /// spells them; none for a parent that waits for a missing search path.
    using WatchedDirectories =
        std::map<platform::DirectoryWatch, std::vector<std::string>>;

    static platform::DirectoryWatchOutcome WatchDirectory(
        platform::DirectoryEvents &events, const std::string &directory);

    void OnEvent(const platform::DirectoryEvent &event, Clock::time_point now,
                 WatchedChanges &changes);
    /// Watches every search path again, or its nearest existing parent
    /// while it is missing, and lets go of the watches no longer needed.
    void Reestablish(Clock::time_point now, std::vector<WatchNotice> &notices);
    /// Tells of each search path that went, came, or is another directory
    /// than the one watched, and asks for a full scan then.
    void NoticeSearchPaths(const std::set<std::string> &missingBefore,
                           Clock::time_point now,
                           std::vector<WatchNotice> &notices);
    void WatchTree(const std::string &directory, WatchedDirectories &watched);
    std::optional<platform::DirectoryWatch> WatchOne(
        const std::string &directory, WatchedDirectories &watched);
    void ArmTimer(Clock::time_point now);

    const AddWatch addWatch;
    platform::DirectoryEvents events;

    std::mutex mutex;
    std::vector<std::string> roots;
    bool recursive = false;
    WatchedDirectories watched;
    std::set<std::string> missingRoots;
    /// The search paths whose directory watched was moved or removed since
    /// the watches were last made.
    std::set<std::string> rootsLeft;
    /// The directories that cannot be watched, with the reason.
    std::map<std::string, std::string> unwatchable;
    ChangeSettling settling;
    /// An overflow was told and its full scan has not been made yet.
    bool overflowing = false;
    bool reestablish = false;
  };
}

#endif
