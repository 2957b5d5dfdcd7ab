#include "watching/DirectoryWatcher.hpp"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tova::plugin::detail
{
  namespace
  {
    namespace fs = std::filesystem;

    // Every way a file or directory entry changes, and the directory itself
    // going; an overflow of the queue comes whatever the mask.
    constexpr std::uint32_t WatchMask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
        IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
      constexpr std::string_view library = ".so";
      constexpr std::string_view signatureOfLibrary = ".so.minisig";
      signature = EndsWith(name, signatureOfLibrary);
      if (signature)
        return name.substr(0, name.size() - signatureOfLibrary.size() +
                                  library.size());
      return EndsWith(name, library) ? name : std::string_view();
    }

    bool IsDirectory(const std::string &path)
    {
      struct stat status;
      return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    /// The nearest directory that exists on the way up from `path`.
    std::string NearestExistingParent(const std::string &path)
    {
      fs::path parent = fs::path(path).parent_path();
      while (!parent.empty() && !IsDirectory(parent.string()) &&
             parent != parent.root_path())
        parent = parent.parent_path();
      return parent.empty() ? std::string(".") : parent.string();
    }

    std::string WatchFailure(int error)
    {
      if (error == ENOSPC)
        return "the system's limit of watches is reached "
               "(fs.inotify.max_user_watches)";
      return std::strerror(error);
    }

    timespec SinceEpoch(DirectoryWatcher::Clock::time_point time)
    {
      using namespace std::chrono;
      const auto since = time.time_since_epoch();
      const auto seconds = duration_cast<std::chrono::seconds>(since);
      return {static_cast<time_t>(seconds.count()),
              static_cast<long>(
                  duration_cast<nanoseconds>(since - seconds).count())};
    }
  }

  DirectoryWatcher::DirectoryWatcher(std::chrono::milliseconds settleTime,
                                     AddWatch addWatch)
    : addWatch(std::move(addWatch)),
      settling(settleTime)
  {
  }

  std::optional<std::string> DirectoryWatcher::Open()
  {
    this->inotify = detail::Descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!this->inotify)
      return std::string("inotify_init1: ") + std::strerror(errno);
    // The steady clock is the monotonic one, as the timer's deadlines are.
    this->timer = detail::Descriptor(
        timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!this->timer)
      return std::string("timerfd_create: ") + std::strerror(errno);
    this->epoll = detail::Descriptor(epoll_create1(EPOLL_CLOEXEC));
    if (!this->epoll)
      return std::string("epoll_create1: ") + std::strerror(errno);
    for (const int member : {this->inotify.Get(), this->timer.Get()})
    {
      epoll_event readable{};
      readable.events = EPOLLIN;
      readable.data.fd = member;
      if (epoll_ctl(this->epoll.Get(), EPOLL_CTL_ADD, member, &readable) != 0)
        return std::string("epoll_ctl: ") + std::strerror(errno);
    }
    return std::nullopt;
  }

  std::vector<WatchNotice> DirectoryWatcher::Watch(
      const std::vector<std::string> &roots, bool recursive)
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    this->recursive = recursive;
    for (const std::string &root : roots)
    {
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
    this->Reestablish(now, notices);
    this->ArmTimer(now);
    return notices;
  }

  WatchedChanges DirectoryWatcher::Take()
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    WatchedChanges changes;
    std::uint64_t expirations;
    // Only to make the timer unreadable again; it is armed anew below.
    [[maybe_unused]] const ssize_t ignored =
        read(this->timer.Get(), &expirations, sizeof(expirations));
    const Clock::time_point now = Clock::now();
    this->ReadEvents(now, changes);
    if (this->reestablish)
      this->Reestablish(now, changes.notices);
    static_cast<SettledChanges &>(changes) = this->settling.Take(now);
    if (changes.poll)
      // Tried again each time; a scan follows whatever the outcome.
      this->Reestablish(now, changes.notices);
    if (changes.scan && !this->settling.FullScanAsked())
      this->overflowing = false;
    this->ArmTimer(now);
    return changes;
  }

  void DirectoryWatcher::ReadEvents(Clock::time_point now,
                                    WatchedChanges &changes)
  {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;)
    {
      const ssize_t size = read(this->inotify.Get(), buffer, sizeof(buffer));
      if (size < 0 && errno == EINTR)
        continue;
      if (size <= 0)
        return;
      for (const char *at = buffer; at < buffer + size;)
      {
        const auto &event = *reinterpret_cast<const inotify_event *>(at);
        this->OnEvent(event, now, changes);
        at += sizeof(inotify_event) + event.len;
      }
    }
  }

  void DirectoryWatcher::OnEvent(const inotify_event &event,
                                 Clock::time_point now, WatchedChanges &changes)
  {
    if (event.mask & IN_Q_OVERFLOW)
    {
      if (!this->overflowing)
        changes.notices.push_back({WatchNotice::Kind::Overflow, {}, {}});
      this->overflowing = true;
      this->settling.ScanEverything(now);
      return;
    }
    const auto directories = this->watched.find(event.wd);
    // A watch let go of already.
    if (directories == this->watched.end())
      return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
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
    if ((event.mask & IN_ISDIR) &&
        ((this->recursive && inSearchPath) || !this->missingRoots.empty()))
    {
      // A directory below a search path, or a missing search path on its
      // way, came or went.
      this->reestablish = true;
      if (inSearchPath)
        this->settling.ScanEverything(now);
    }
    bool signature = false;
    const std::string_view library =
        LibraryConcerned(event.len == 0 ? "" : event.name, signature);
    if (library.empty())
      return;
    for (const std::string &directory : directories->second)
      this->settling.LibraryChanged((fs::path(directory) / library).string(),
                                    now, signature);
  }

  void DirectoryWatcher::Reestablish(Clock::time_point now,
                                     std::vector<WatchNotice> &notices)
  {
    this->reestablish = false;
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
      const int parent = this->WatchOne(NearestExistingParent(root), watching);
      if (parent >= 0)
        watching[parent];
    }
    for (const auto &watch : this->watched)
      if (watching.count(watch.first) == 0)
        inotify_rm_watch(this->inotify.Get(), watch.first);
    this->watched = std::move(watching);

    this->NoticeSearchPaths(missingBefore, now, notices);
    for (const auto &[directory, reason] : this->unwatchable)
      if (unwatchableBefore.count(directory) == 0)
      {
        notices.push_back({WatchNotice::Kind::CannotWatch, directory, reason});
        this->settling.ScanEverything(now);
      }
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
    const int watch = this->WatchOne(directory, watching);
    if (watch < 0)
      return;
    watching[watch].push_back(directory);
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
    for (const std::string &subdirectory : subdirectories)
      this->WatchTree(subdirectory, watching);
  }

  int DirectoryWatcher::WatchOne(const std::string &directory,
                                 WatchedDirectories &watching)
  {
    const int watch =
        this->addWatch(this->inotify.Get(), directory.c_str(), WatchMask);
    // A directory gone meanwhile is for its parent's events to tell.
    if (watch < 0 && errno != ENOENT && errno != ENOTDIR)
      this->unwatchable.emplace(directory, WatchFailure(errno));
    if (watch >= 0)
      watching[watch];
    return watch;
  }

  void DirectoryWatcher::ArmTimer(Clock::time_point now)
  {
    const std::optional<Clock::time_point> deadline = this->settling.NextDue();
    itimerspec setting{};
    // A deadline passed already fires at once; none disarms the timer.
    if (deadline)
      setting.it_value = SinceEpoch(std::max(*deadline, now));
    timerfd_settime(this->timer.Get(), TFD_TIMER_ABSTIME, &setting, nullptr);
  }
}
