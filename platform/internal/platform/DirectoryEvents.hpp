#ifndef TOVA_PLUGIN_PLATFORM_DIRECTORYEVENTS_HPP_
#define TOVA_PLUGIN_PLATFORM_DIRECTORYEVENTS_HPP_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Readiness.hpp"

namespace tova::plugin::platform
{
  /// Tells the directories watched by one `DirectoryEvents` apart. A
  /// directory watched again under another name keeps its watch.
  using DirectoryWatch = int;

  /// Something that happened in a watched directory.
  struct DirectoryEvent
  {
    enum class Kind
    {
      /// The entry `name` came, went, was written or changed its
      /// attributes; with an empty name, the directory's own attributes
      /// changed.
      EntryChanged,
      /// The watched directory itself was removed or moved away, or can no
      /// longer be watched: its watch is over.
      DirectoryGone,
      /// Events came faster than they were taken, and some were lost;
      /// `watch` and `name` tell nothing.
      Overflow,
    };

    Kind kind;
    DirectoryWatch watch = -1;
    std::string name = {};
    /// The entry (or, with an empty name, the directory) is a directory.
    bool isDirectory = false;
  };

  /// A directory's watch, or why there is none: a directory that is gone
  /// or is no directory, or an error of the system.
  struct DirectoryWatchOutcome
  {
    std::optional<DirectoryWatch> watch;
    std::error_code error;
  };

  /// \brief The events of the entries of watched directories, and a
  /// deadline, behind one handle that is readable when `Take` has
  /// something to give or the deadline has come.
  ///
  /// The system's own notifications where it has them (inotify on Linux),
  /// or a comparison of each directory's listing, the entries' identities,
  /// sizes and times, at a short interval; CMake chooses
  /// (`TOVA_PLUGIN_DIRECTORY_EVENTS`). Every member may be called from any
  /// thread once `Open` has returned.
  class DirectoryEvents
  {
  public:
    DirectoryEvents();
    DirectoryEvents(const DirectoryEvents &) = delete;
    DirectoryEvents &operator=(const DirectoryEvents &) = delete;
    ~DirectoryEvents();

    /// Makes what the events need; why it cannot, as one line, or nothing.
    std::optional<std::string> Open();

    /// Watches the entries of `directory`, not what lies below them.
    DirectoryWatchOutcome Watch(const std::string &directory);
    /// Ends a watch; one already over is left alone.
    void Unwatch(DirectoryWatch watch);

    /// Makes the handle readable at `deadline` too (at once when it has
    /// passed), until it is taken; none forgets the deadline.
    void WakeAt(std::optional<std::chrono::steady_clock::time_point> deadline);

    /// What happened since the last call, without waiting; the handle is
    /// not readable again until something more happens or a deadline comes.
    std::vector<DirectoryEvent> Take();

    WaitHandle Handle() const;

  private:
    struct State;
    std::unique_ptr<State> state;
  };

  /// Why a directory cannot be watched, as the system's error tells it.
  std::string DescribeWatchFailure(std::error_code error);
} // namespace tova::plugin::platform

#endif
