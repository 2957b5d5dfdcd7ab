/*
 * Keeps a record of each live handle's slot and of where its instance came from, and after a
 * refresh moves the handles whose library file changed to the new version. `Move` works in three
 * steps: `Claim` picks candidates under the lock, each slot's `MoveTo` runs with no lock held, and
 * `Settle` records the outcomes under the lock again. The `moving` flag keeps a record from being
 * claimed twice, or dropped, while its move runs. `refused` keeps a file that failed from being
 * tried again until it changes.
 */
#include "live/LiveHandles.hpp"

#include <set>
#include <utility>

#include <detail/WriteMessage.hpp>

namespace tova::plugin
{
  namespace detail
  {
    LiveSlot::~LiveSlot() = default;
  }

  namespace
  {
    using detail::LiveMoveOutcome;

    /// Writes why a handle keeps its instance; nothing for a move or a
    /// running instance that was never to move.
    void Report(const detail::LiveMove &move, const std::string &pluginName,
                const std::string &path)
    {
      switch (move.outcome)
      {
      case LiveMoveOutcome::NotMade:
        detail::WriteMessage<MessageKind::CatalogLiveNotMade>(pluginName, path);
        break;
      case LiveMoveOutcome::NotConstructed:
        detail::WriteMessage<MessageKind::CatalogLiveNotConstructed>(
            pluginName, path, move.exception);
        break;
      case LiveMoveOutcome::NotReloadable:
        detail::WriteMessage<MessageKind::CatalogLiveNotReloadable>(pluginName,
                                                                    path);
        break;
      case LiveMoveOutcome::StateNotGiven:
        detail::WriteMessage<MessageKind::CatalogLiveStateNotGiven>(
            pluginName, path, move.exception);
        break;
      case LiveMoveOutcome::StateRefused:
        detail::WriteMessage<MessageKind::CatalogLiveStateRefused>(
            pluginName, path, move.exception);
        break;
      case LiveMoveOutcome::Moved:
      case LiveMoveOutcome::RunningNotReloadable:
        break;
      }
    }
  }

  void LiveHandles::Follow(std::weak_ptr<detail::LiveSlot> slot,
                           const LiveOrigin &origin)
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    // A program that makes handles and lets them go without refreshing
    // does not grow the list for ever.
    if (this->records.size() >= this->dropAt)
    {
      this->DropExpired();
      this->dropAt = 2 * (this->records.size() + 8);
    }
    this->records.push_back(Record{std::move(slot), origin, {}});
  }

  void LiveHandles::DropExpired()
  {
    // A moving record is kept even if its slot expired, since a claimed candidate still points at
    // it until `Settle`.
    for (auto record = this->records.begin(); record != this->records.end();)
      if (!record->moving && record->slot.expired())
        record = this->records.erase(record);
      else
        ++record;
  }

  std::vector<LiveHandles::Candidate> LiveHandles::Claim(
      const CatalogContents &contents)
  {
    std::vector<Candidate> candidates;
    std::lock_guard<std::mutex> lock(this->mutex);
    this->DropExpired();
    for (auto record = this->records.begin(); record != this->records.end();
         ++record)
    {
      const auto file = contents.files.find(record->origin.path);
      // Skipped: a record already being moved, one that cannot reload, a library gone from the
      // contents, a file still the one it came from, or a file identity already refused.
      if (record->moving || !record->reloadable ||
          file == contents.files.end() ||
          file->second == record->origin.identity ||
          (record->refused && *record->refused == file->second))
        continue;
      // Released after the lock: the last reference may take the
      // instance, and its plugin code, with it.
      if (std::shared_ptr<detail::LiveSlot> slot = record->slot.lock())
      {
        // Marked so that a concurrent `Move` skips it and `DropExpired` keeps it while `MoveTo`
        // runs unlocked.
        record->moving = true;
        candidates.push_back(Candidate{record, std::move(slot),
                                       record->origin.pluginName,
                                       record->origin.path, file->second, {}});
      }
    }
    return candidates;
  }

  void LiveHandles::Settle(const std::vector<Candidate> &candidates)
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    for (const Candidate &candidate : candidates)
    {
      // A running instance that cannot reload is never tried again. Any other failure refuses this
      // file identity, so the handle is retried only when the file changes once more.
      Record &record = *candidate.record;
      record.moving = false;
      // After a move, the record follows the new file and forgets any earlier refusal.
      if (candidate.move.outcome == LiveMoveOutcome::Moved)
      {
        record.origin =
            *static_cast<const LiveOrigin *>(candidate.move.origin.get());
        record.refused.reset();
      }
      else if (candidate.move.outcome == LiveMoveOutcome::RunningNotReloadable)
        record.reloadable = false;
      else
        record.refused = candidate.file;
    }
  }

  void LiveHandles::Move(const CatalogContents &contents)
  {
    // Claimed under the lock and moved below without it, since `MoveTo` runs plugin code.
    std::vector<Candidate> candidates = this->Claim(contents);
    // A plugin whose new version makes no instance is tried, and told,
    // once per refresh, not once per handle.
    std::set<std::string> notMade;
    for (Candidate &candidate : candidates)
    {
      // Later handles of a plugin whose instance could not be made are marked NotMade without a
      // try or another message, and `Settle` refuses their file like the first.
      if (notMade.count(candidate.pluginName))
      {
        candidate.move.outcome = LiveMoveOutcome::NotMade;
        continue;
      }
      candidate.move = candidate.slot->MoveTo(candidate.pluginName);
      if (candidate.move.outcome == LiveMoveOutcome::NotMade)
        notMade.insert(candidate.pluginName);
      Report(candidate.move, candidate.pluginName, candidate.path);
    }
    // Settled even when every move failed, so each claimed record stops being marked as moving.
    this->Settle(candidates);
  }
}
