/*
 * Debounces change notices. Each library path waits until `settleTime` has passed since its last
 * change; a full-scan request waits for a quiet `settleTime`, but no longer than `FullScanLimit`
 * times `settleTime` after the first request; an optional poll fires every `PollInterval`. Callers
 * feed LibraryChanged, ScanEverything and Poll, call Take with the current time to collect what is
 * due, and use NextDue to know when to call Take again.
 */
#include "watching/ChangeSettling.hpp"

#include <algorithm>

namespace tova::plugin::detail
{
  // A negative settle time is clamped to zero.
  ChangeSettling::ChangeSettling(Clock::duration settleTime)
    : settleTime(std::max(settleTime, Clock::duration::zero()))
  {
  }

  void ChangeSettling::LibraryChanged(const std::string &path,
                                      Clock::time_point now, bool signature)
  {
    // A repeated change restarts the wait; the signature flag stays set until the path is taken.
    Pending &library = this->pending[path];
    library.changed = now;
    library.signature = library.signature || signature;
  }

  void ChangeSettling::ScanEverything(Clock::time_point now)
  {
    // Only the first request of a run is kept, bounding how long later requests can push the scan
    // back.
    if (!this->fullScanAsked)
      this->fullScanAsked = now;
    this->fullScanAskedLast = now;
  }

  void ChangeSettling::Poll(bool polling, Clock::time_point now)
  {
    // Turning polling on starts the clock now, so the first poll comes one interval later.
    if (!polling)
      this->lastPoll.reset();
    else if (!this->lastPoll)
      this->lastPoll = now;
  }

  SettledChanges ChangeSettling::Take(Clock::time_point now)
  {
    SettledChanges changes;
    if (this->lastPoll && now >= *this->lastPoll + PollInterval)
    {
      changes.scan = changes.poll = true;
      // The clock restarts at `now` rather than one interval on, so a late Take gives no burst of
      // polls.
      this->lastPoll = now;
    }
    if (const auto due = this->FullScanDue(); due && now >= *due)
    {
      changes.scan = true;
      this->fullScanAsked.reset();
    }
    for (auto library = this->pending.begin(); library != this->pending.end();)
    {
      // With `settleTime` 500 ms and a change at 1000 ms, Take at 1400 ms lists it as unsettled
      // and at 1500 ms reports it.
      if (now < library->second.changed + this->settleTime)
      {
        changes.unsettled.insert(library->first);
        ++library;
        continue;
      }
      changes.scan = true;
      if (library->second.signature)
        changes.signaturesChanged.insert(library->first);
      library = this->pending.erase(library);
    }
    return changes;
  }

  std::optional<ChangeSettling::Clock::time_point> ChangeSettling::NextDue()
      const
  {
    std::optional<Clock::time_point> next = this->FullScanDue();
    const auto consider = [&next](Clock::time_point time) {
      next = next ? std::min(*next, time) : time;
    };
    for (const auto &library : this->pending)
      consider(library.second.changed + this->settleTime);
    if (this->lastPoll)
      consider(*this->lastPoll + PollInterval);
    return next;
  }

  std::optional<ChangeSettling::Clock::time_point> ChangeSettling::FullScanDue()
      const
  {
    if (!this->fullScanAsked)
      return std::nullopt;
    // With `settleTime` 100 ms, a first request at 0 and a last at 950 ms, the scan is due at the
    // earlier of 1050 ms and `FullScanLimit` × 100 ms.
    return std::min(this->fullScanAskedLast + this->settleTime,
                    *this->fullScanAsked + FullScanLimit * this->settleTime);
  }
}
