/*
 * Watches search-path directories, and their subdirectories when recursive, for changes to
 * libraries and their signature files, turning raw directory events into settled change sets.
 * Watch and Take share one mutex: Take drains events, rebuilds watches when a directory came or
 * went, asks ChangeSettling what is due, and re-arms the events' wake-up timer. A missing root is
 * watched through its nearest existing parent so its arrival is seen; directories that cannot be
 * watched are announced once and covered by polling. Notices report overflow, roots gone or
 * appeared, and unwatchable directories.
 */
#include "watching/DirectoryWatcher.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/LibrarySuffix.hpp"

namespace tova::plugin::detail
{
  namespace
  {
    namespace fs = std::filesystem;

    bool EndsWith(std::string_view name, std::string_view suffix)
    {
      return name.size() >= suffix.size() &&
             name.substr(name.size() - suffix.size()) == suffix;
    }

    /// The name of the library that a change of the file `name` concerns:
    /// its own, or that of the library it is the signature of; empty for
    /// any other file.
    std::string_view LibraryConcerned(std::string_view name, bool &signature)
    {
      // "libx.so.minisig" gives "libx.so" with `signature` set when the rest ends in a library
      // suffix; "libx.so" gives itself; "notes.txt" gives an empty view.
      constexpr std::string_view ofSignature = ".minisig";
      signature = EndsWith(name, ofSignature) &&
                  platform::EndsInLibrarySuffix(
                      name.substr(0, name.size() - ofSignature.size()));
      if (signature)
        return name.substr(0, name.size() - ofSignature.size());
      return platform::EndsInLibrarySuffix(name) ? name : std::string_view();
    }

    bool IsDirectory(const std::string &path)
    {
      std::error_code error;
      // The error-code overload turns any failure into "not a directory" instead of throwing.
      return fs::is_directory(path, error);
    }

    /// The nearest directory that exists on the way up from `path`.
    std::string NearestExistingParent(const std::string &path)
    {
      // For "/a/b/c" where only "/a" exists this gives "/a"; the climb stops at the root, and a
      // bare relative name with no parent gives ".".
      fs::path parent = fs::path(path).parent_path();
      while (!parent.empty() && !IsDirectory(parent.string()) &&
             parent != parent.root_path())
        parent = parent.parent_path();
      return parent.empty() ? std::string(".") : parent.string();
    }
  }

  DirectoryWatcher::DirectoryWatcher(std::chrono::milliseconds settleTime,
                                     AddWatch addWatch)
    : addWatch(std::move(addWatch)),
      settling(settleTime)
  {
  }

  platform::DirectoryWatchOutcome DirectoryWatcher::WatchDirectory(
      platform::DirectoryEvents &events, const std::string &directory)
  {
    return events.Watch(directory);
  }

  std::optional<std::string> DirectoryWatcher::Open()
  {
    return this->events.Open();
  }

  std::vector<WatchNotice> DirectoryWatcher::Watch(
      const std::vector<std::string> &roots, bool recursive)
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    this->recursive = recursive;
    for (const std::string &root : roots)
    {
      // A root already known is skipped, and roots are never removed.
      if (std::find(this->roots.begin(), this->roots.end(), root) !=
          this->roots.end())
        continue;
      this->roots.push_back(root);
      // A search path missing from the start has not gone: the scan tells
      // of it.
      if (!IsDirectory(root))
        this->missingRoots.insert(root);
    }
    std::vector<WatchNotice> notices;
    const Clock::time_point now = Clock::now();
    // Every root is rewatched, not only the new ones.
    this->Reestablish(now, notices);
    this->ArmTimer(now);
    return notices;
  }

  WatchedChanges DirectoryWatcher::Take()
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    WatchedChanges changes;
    const Clock::time_point now = Clock::now();
    for (const platform::DirectoryEvent &event : this->events.Take())
      this->OnEvent(event, now, changes);
    if (this->reestablish)
      this->Reestablish(now, changes.notices);
    // Only the SettledChanges base part of `changes` is assigned.
    static_cast<SettledChanges &>(changes) = this->settling.Take(now);
    if (changes.poll)
      // Tried again each time; a scan follows whatever the outcome.
      this->Reestablish(now, changes.notices);
    // The overflow flag clears only after a scan with no full scan still pending, so a run of
    // overflows gives one notice.
    if (changes.scan && !this->settling.FullScanAsked())
      this->overflowing = false;
    this->ArmTimer(now);
    return changes;
  }

  void DirectoryWatcher::OnEvent(const platform::DirectoryEvent &event,
                                 Clock::time_point now, WatchedChanges &changes)
  {
    using Kind = platform::DirectoryEvent::Kind;
    if (event.kind == Kind::Overflow)
    {
      if (!this->overflowing)
        changes.notices.push_back({WatchNotice::Kind::Overflow, {}, {}});
      this->overflowing = true;
      this->settling.ScanEverything(now);
      return;
    }
    // `watched` maps each watch to the directories it stands for; a parent watched for a missing
    // root maps to none.
    const auto directories = this->watched.find(event.watch);
    // A watch let go of already.
    if (directories == this->watched.end())
      return;
    // A removed directory only marks work for the next Reestablish; roots among them are
    // remembered so their replacement is reported.
    if (event.kind == Kind::DirectoryGone)
    {
      // Whatever is at a search path's name now is another directory, even
      // one made anew with the same inode.
      for (const std::string &directory : directories->second)
        if (std::find(this->roots.begin(), this->roots.end(), directory) !=
            this->roots.end())
          this->rootsLeft.insert(directory);
      this->reestablish = true;
      return;
    }
    const bool inSearchPath = !directories->second.empty();
    // Directory events matter below a recursive search path, or while some root is missing and
    // might be appearing.
    if (event.isDirectory &&
        ((this->recursive && inSearchPath) || !this->missingRoots.empty()))
    {
      // A directory below a search path, or a missing search path on its
      // way, came or went.
      this->reestablish = true;
      if (inSearchPath)
        this->settling.ScanEverything(now);
    }
    bool signature = false;
    const std::string_view library = LibraryConcerned(event.name, signature);
    if (library.empty())
      return;
    // One watch can stand for several spellings of a directory, so each gets the change.
    for (const std::string &directory : directories->second)
      this->settling.LibraryChanged((fs::path(directory) / library).string(),
                                    now, signature);
  }

  void DirectoryWatcher::Reestablish(Clock::time_point now,
                                     std::vector<WatchNotice> &notices)
  {
    this->reestablish = false;
    // The old sets are moved out and the members cleared, since a moved-from container is not
    // promised empty.
    const std::set<std::string> missingBefore = std::move(this->missingRoots);
    const std::map<std::string, std::string> unwatchableBefore =
        std::move(this->unwatchable);
    this->missingRoots.clear();
    this->unwatchable.clear();
    WatchedDirectories watching;
    for (const std::string &root : this->roots)
    {
      if (IsDirectory(root))
      {
        this->WatchTree(root, watching);
        continue;
      }
      this->missingRoots.insert(root);
      // The parent joins the watch set with no directories, so its events only trigger rewatching.
      if (const auto parent =
              this->WatchOne(NearestExistingParent(root), watching))
        watching[*parent];
    }
    // Watches left out of the new set are released.
    for (const auto &watch : this->watched)
      if (watching.count(watch.first) == 0)
        this->events.Unwatch(watch.first);
    this->watched = std::move(watching);

    this->NoticeSearchPaths(missingBefore, now, notices);
    // Only newly unwatchable directories get a notice and a full scan.
    for (const auto &[directory, reason] : this->unwatchable)
      if (unwatchableBefore.count(directory) == 0)
      {
        notices.push_back({WatchNotice::Kind::CannotWatch, directory, reason});
        this->settling.ScanEverything(now);
      }
    // Polling runs while any directory cannot be watched.
    this->settling.Poll(!this->unwatchable.empty(), now);
  }

  void DirectoryWatcher::NoticeSearchPaths(
      const std::set<std::string> &missingBefore, Clock::time_point now,
      std::vector<WatchNotice> &notices)
  {
    using Kind = WatchNotice::Kind;
    const auto tell = [&](Kind kind, const std::string &root) {
      notices.push_back({kind, root, {}});
      this->settling.ScanEverything(now);
    };
    for (const std::string &root : this->roots)
    {
      const bool wasMissing = missingBefore.count(root) != 0;
      const bool isMissing = this->missingRoots.count(root) != 0;
      // Another directory in its place (renamed over, exchanged, or made
      // anew) holds other files: the one watched went, and this one came.
      const bool swapped =
          !wasMissing && !isMissing && this->rootsLeft.count(root) != 0;
      // A root present before and after, but marked as left, counts as gone and appeared, with a
      // full scan for each.
      if (swapped || (isMissing && !wasMissing))
        tell(Kind::DirectoryGone, root);
      if (swapped || (wasMissing && !isMissing))
        tell(Kind::DirectoryAppeared, root);
    }
    this->rootsLeft.clear();
  }

  void DirectoryWatcher::WatchTree(const std::string &directory,
                                   WatchedDirectories &watching)
  {
    const auto watch = this->WatchOne(directory, watching);
    // An unwatchable directory is not descended into.
    if (!watch)
      return;
    watching[*watch].push_back(directory);
    if (!this->recursive)
      return;
    // Spelled as the scan spells them; directory links are not followed.
    std::error_code error;
    std::vector<std::string> subdirectories;
    for (fs::directory_iterator entries(directory, error);
         !error && entries != fs::directory_iterator();
         entries.increment(error))
      if (entries->is_directory(error) && !entries->is_symlink(error))
        subdirectories.push_back(entries->path().string());
    // Recursion waits until the iterator is done so it does not stay open while subtrees are
    // walked.
    for (const std::string &subdirectory : subdirectories)
      this->WatchTree(subdirectory, watching);
  }

  std::optional<platform::DirectoryWatch> DirectoryWatcher::WatchOne(
      const std::string &directory, WatchedDirectories &watching)
  {
    const platform::DirectoryWatchOutcome outcome =
        this->addWatch(this->events, directory);
    // A directory gone meanwhile is for its parent's events to tell.
    if (!outcome.watch &&
        outcome.error != std::errc::no_such_file_or_directory &&
        outcome.error != std::errc::not_a_directory)
      this->unwatchable.emplace(directory,
                                platform::DescribeWatchFailure(outcome.error));
    if (outcome.watch)
      watching[*outcome.watch];
    return outcome.watch;
  }

  void DirectoryWatcher::ArmTimer(Clock::time_point now)
  {
    const std::optional<Clock::time_point> deadline = this->settling.NextDue();
    // A deadline passed already is due at once; none disarms the timer.
    this->events.WakeAt(deadline ? std::optional(std::max(*deadline, now))
                                 : std::nullopt);
  }
}
