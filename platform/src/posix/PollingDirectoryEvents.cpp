// Directory events that any POSIX system can give: a thread compares each
// watched directory's listing, with its entries' identities, sizes and
// times, at a short interval, and writes to a pipe when something changed
// or the deadline came.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/DirectoryEvents.hpp"

namespace tova::plugin::platform
{
  namespace
  {
    using Clock = std::chrono::steady_clock;

    /// Short enough to follow a build, long enough to cost nothing.
    constexpr std::chrono::milliseconds Interval{100};

    /// What tells one version of a directory entry from another.
    struct EntryVersion
    {
      dev_t device;
      ino_t inode;
      off_t size;
      timespec modified;
      timespec changed;
      bool directory;

      bool operator==(const EntryVersion &other) const
      {
        const auto same = [](const timespec &a, const timespec &b) {
          return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return this->device == other.device && this->inode == other.inode &&
               this->size == other.size &&
               same(this->modified, other.modified) &&
               same(this->changed, other.changed) &&
               this->directory == other.directory;
      }
    };

    EntryVersion VersionOf(const struct stat &status)
    {
      return {status.st_dev,  status.st_ino,  status.st_size,
              status.st_mtim, status.st_ctim, S_ISDIR(status.st_mode)};
    }

    using Listing = std::map<std::string, EntryVersion>;

    /// The entries of the directory open as `directory`, links not
    /// followed; an entry gone meanwhile is left out.
    Listing ListingOf(DIR *directory)
    {
      Listing listing;
      while (const dirent *entry = readdir(directory))
      {
        const std::string name = entry->d_name;
        struct stat status;
        if (name != "." && name != ".." &&
            fstatat(dirfd(directory), entry->d_name, &status,
                    AT_SYMLINK_NOFOLLOW) == 0)
          listing.emplace(name, VersionOf(status));
      }
      return listing;
    }

    /// A watched directory as it was last seen.
    struct Watched
    {
      std::string path;
      dev_t device;
      ino_t inode;
      Listing listing;
    };

    /// The directory at `path` now, or the error that keeps it from being
    /// read.
    std::error_code Look(const std::string &path, Watched &seen)
    {
      DIR *directory = opendir(path.c_str());
      if (!directory)
        return std::error_code(errno, std::system_category());
      struct stat status;
      const bool known = fstat(dirfd(directory), &status) == 0;
      const int error = errno;
      if (known)
        seen = {path, status.st_dev, status.st_ino, ListingOf(directory)};
      closedir(directory);
      return known ? std::error_code()
                   : std::error_code(error, std::system_category());
    }

    /// The entries of `after` that differ from `before`, as events of
    /// `watch`.
    void CompareListings(DirectoryWatch watch, const Listing &before,
                         const Listing &after,
                         std::vector<DirectoryEvent> &events)
    {
      const auto changed = [&](const std::string &name, bool directory) {
        events.push_back(
            {DirectoryEvent::Kind::EntryChanged, watch, name, directory});
      };
      for (const auto &[name, version] : after)
      {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == version))
          changed(name, version.directory);
      }
      for (const auto &[name, version] : before)
        if (after.count(name) == 0)
          changed(name, version.directory);
    }
  } // namespace

  struct DirectoryEvents::State
  {
    /// The pipe's ends.
    int readable = -1;
    int writable = -1;

    std::mutex mutex;
    std::condition_variable wake;
    std::map<DirectoryWatch, Watched> watched;
    DirectoryWatch nextWatch = 1;
    std::vector<DirectoryEvent> events;
    std::optional<Clock::time_point> deadline;
    /// A byte waits in the pipe.
    bool signalled = false;
    bool stopping = false;
    std::thread thread;

    /// Makes the handle readable, once until it is taken.
    void Signal()
    {
      if (std::exchange(this->signalled, true))
        return;
      const char byte = 0;
      [[maybe_unused]] const ssize_t ignored = write(this->writable, &byte, 1);
    }

    /// Compares every watched directory with what it was; a directory
    /// gone, or another in its place, ends its watch. The directories are
    /// read without the lock, which `lock` holds again on return.
    void Compare(std::unique_lock<std::mutex> &lock)
    {
      std::map<DirectoryWatch, std::string> paths;
      for (const auto &[watch, watched] : this->watched)
        paths.emplace(watch, watched.path);
      lock.unlock();
      std::map<DirectoryWatch, std::optional<Watched>> seen;
      for (const auto &[watch, path] : paths)
      {
        Watched now;
        seen.emplace(watch, Look(path, now)
                                ? std::nullopt
                                : std::optional<Watched>(std::move(now)));
      }
      lock.lock();
      for (auto &[watch, now] : seen)
      {
        const auto watched = this->watched.find(watch);
        // Let go of meanwhile.
        if (watched == this->watched.end())
          continue;
        if (!now || now->device != watched->second.device ||
            now->inode != watched->second.inode)
        {
          this->events.push_back({DirectoryEvent::Kind::DirectoryGone, watch});
          this->watched.erase(watched);
          continue;
        }
        CompareListings(watch, watched->second.listing, now->listing,
                        this->events);
        watched->second.listing = std::move(now->listing);
      }
    }

    /// Once the thread has ended.
    ~State()
    {
      for (const int end : {this->readable, this->writable})
        if (end >= 0)
          close(end);
    }

    void Run()
    {
      std::unique_lock<std::mutex> lock(this->mutex);
      while (!this->stopping)
      {
        Clock::time_point next = Clock::now() + Interval;
        if (this->deadline)
          next = std::min(next, *this->deadline);
        this->wake.wait_until(lock, next);
        this->Compare(lock);
        if (this->deadline && *this->deadline <= Clock::now())
        {
          this->deadline.reset();
          this->Signal();
        }
        if (!this->events.empty())
          this->Signal();
      }
    }
  };

  DirectoryEvents::DirectoryEvents()
    : state(std::make_unique<State>())
  {
  }

  DirectoryEvents::~DirectoryEvents()
  {
    {
      std::lock_guard<std::mutex> lock(this->state->mutex);
      this->state->stopping = true;
    }
    this->state->wake.notify_all();
    if (this->state->thread.joinable())
      this->state->thread.join();
  }

  std::optional<std::string> DirectoryEvents::Open()
  {
    State &state = *this->state;
    int ends[2];
    if (pipe(ends) != 0)
      return std::string("pipe: ") + std::strerror(errno);
    state.readable = ends[0];
    state.writable = ends[1];
    for (const int end : ends)
      if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0 ||
          fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK) != 0)
        return std::string("fcntl: ") + std::strerror(errno);
    try
    {
      state.thread = std::thread([&state] { state.Run(); });
    }
    catch (const std::system_error &error)
    {
      return std::string("no thread can start: ") + error.what();
    }
    return std::nullopt;
  }

  DirectoryWatchOutcome DirectoryEvents::Watch(const std::string &directory)
  {
    Watched seen;
    if (const std::error_code error = Look(directory, seen))
      return {std::nullopt, error};
    std::lock_guard<std::mutex> lock(this->state->mutex);
    for (const auto &[watch, watched] : this->state->watched)
      if (watched.device == seen.device && watched.inode == seen.inode)
        return {watch, {}};
    const DirectoryWatch watch = this->state->nextWatch++;
    this->state->watched.emplace(watch, std::move(seen));
    return {watch, {}};
  }

  void DirectoryEvents::Unwatch(DirectoryWatch watch)
  {
    std::lock_guard<std::mutex> lock(this->state->mutex);
    this->state->watched.erase(watch);
  }

  void DirectoryEvents::WakeAt(std::optional<Clock::time_point> deadline)
  {
    std::lock_guard<std::mutex> lock(this->state->mutex);
    this->state->deadline = deadline;
    if (deadline && *deadline <= Clock::now())
    {
      this->state->deadline.reset();
      this->state->Signal();
    }
    this->state->wake.notify_all();
  }

  std::vector<DirectoryEvent> DirectoryEvents::Take()
  {
    std::lock_guard<std::mutex> lock(this->state->mutex);
    char byte;
    [[maybe_unused]] const ssize_t ignored =
        read(this->state->readable, &byte, 1);
    this->state->signalled = false;
    return std::exchange(this->state->events, {});
  }

  WaitHandle DirectoryEvents::Handle() const
  {
    return this->state->readable;
  }

  std::string DescribeWatchFailure(std::error_code error)
  {
    return error.message();
  }
} // namespace tova::plugin::platform
