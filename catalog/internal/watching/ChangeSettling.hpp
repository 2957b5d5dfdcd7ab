#ifndef TOVA_PLUGIN_CATALOG_SRC_WATCHING_CHANGESETTLING_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_WATCHING_CHANGESETTLING_HPP_

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tova::plugin::detail
{
  /// What is due when a watcher is asked.
  struct SettledChanges
  {
    /// Time to scan: a change has settled, a full scan is due, or a poll.
    bool scan = false;
    /// The libraries whose changes are still under way: a scan now leaves
    /// them as they were.
    std::set<std::string> unsettled;
    /// The libraries among those settled whose signature file changed.
    std::set<std::string> signaturesChanged;
    /// The directories that cannot be watched are to be tried again.
    bool poll = false;
  };

  /// \brief When the changes that a watcher saw are due, by the times
  /// given: no clock, no system call, so that the rules can be followed
  /// step by step.
  ///
  /// - A library, and its signature file with it, is due once neither has
  ///   changed for the settle time; other libraries' changes, and events of
  ///   files that are no library, delay it in nothing.
  /// - A full scan asked for (the events cannot tell which files changed)
  ///   is due once none has been asked for during the settle time, and
  ///   never later than `FullScanLimit` settle times after the first ask,
  ///   however often it is asked again.
  /// - While polling, a scan is due every `PollInterval`, whatever else
  ///   happens.
  ///
  /// A scan leaves alone the libraries not yet due, which stay pending.
  class ChangeSettling
  {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds PollInterval{1};
    /// How many settle times a full scan waits at most.
    static constexpr int FullScanLimit = 5;

    explicit ChangeSettling(Clock::duration settleTime);

    /// The library at `path` changed at `now`, or, with `signature`, its
    /// signature file did.
    void LibraryChanged(const std::string &path, Clock::time_point now,
                        bool signature = false);
    /// Every search path needs scanning, as of `now`.
    void ScanEverything(Clock::time_point now);
    /// Polls from `now` on while `polling`; stops otherwise.
    void Poll(bool polling, Clock::time_point now);

    /// What is due at `now`, forgotten once told.
    SettledChanges Take(Clock::time_point now);
    /// When something is due next; nothing while nothing is pending.
    std::optional<Clock::time_point> NextDue() const;
    /// Whether a full scan has been asked for and is not due yet.
    bool FullScanAsked() const { return this->fullScanAsked.has_value(); }

  private:
    /// A library whose change is under way.
    struct Pending
    {
      Clock::time_point changed;
      bool signature = false;
    };

    std::optional<Clock::time_point> FullScanDue() const;

    const Clock::duration settleTime;
    std::map<std::string, Pending> pending;
    /// When a full scan was first and last asked for, while one is.
    std::optional<Clock::time_point> fullScanAsked;
    Clock::time_point fullScanAskedLast;
    std::optional<Clock::time_point> lastPoll;
  };
}

#endif
