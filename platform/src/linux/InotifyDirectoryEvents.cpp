// Directory events of Linux: inotify for the entries, a timerfd for the
// deadline, and an epoll set of both as the one handle to wait on.
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/DirectoryEvents.hpp"

namespace tova::plugin::platform
{
  namespace
  {
    // Every way a file or directory entry changes, and the directory itself
    // going; an overflow of the queue comes whatever the mask.
    constexpr std::uint32_t WatchMask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
        IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    std::string Failure(const char *call)
    {
      return std::string(call) + ": " + std::strerror(errno);
    }

    timespec SinceEpoch(std::chrono::steady_clock::time_point time)
    {
      using namespace std::chrono;
      const auto since = time.time_since_epoch();
      const auto seconds = duration_cast<std::chrono::seconds>(since);
      return {static_cast<time_t>(seconds.count()),
              static_cast<long>(
                  duration_cast<nanoseconds>(since - seconds).count())};
    }

    DirectoryEvent EventOf(const inotify_event &event)
    {
      using Kind = DirectoryEvent::Kind;
      if (event.mask & IN_Q_OVERFLOW)
        return {Kind::Overflow};
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
        return {Kind::DirectoryGone, event.wd};
      return {Kind::EntryChanged, event.wd, event.len == 0 ? "" : event.name,
              (event.mask & IN_ISDIR) != 0};
    }
  } // namespace

  struct DirectoryEvents::State
  {
    int inotify = -1;
    int timer = -1;
    int epoll = -1;

    ~State()
    {
      for (const int descriptor : {this->inotify, this->timer, this->epoll})
        if (descriptor >= 0)
          close(descriptor);
    }
  };

  DirectoryEvents::DirectoryEvents()
    : state(std::make_unique<State>())
  {
  }

  DirectoryEvents::~DirectoryEvents() = default;

  std::optional<std::string> DirectoryEvents::Open()
  {
    State &state = *this->state;
    state.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.inotify < 0)
      return Failure("inotify_init1");
    // The steady clock is the monotonic one, as the timer's deadlines are.
    state.timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (state.timer < 0)
      return Failure("timerfd_create");
    state.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (state.epoll < 0)
      return Failure("epoll_create1");
    for (const int member : {state.inotify, state.timer})
    {
      epoll_event readable{};
      readable.events = EPOLLIN;
      readable.data.fd = member;
      if (epoll_ctl(state.epoll, EPOLL_CTL_ADD, member, &readable) != 0)
        return Failure("epoll_ctl");
    }
    return std::nullopt;
  }

  DirectoryWatchOutcome DirectoryEvents::Watch(const std::string &directory)
  {
    const int watch =
        inotify_add_watch(this->state->inotify, directory.c_str(), WatchMask);
    if (watch < 0)
      return {std::nullopt, std::error_code(errno, std::system_category())};
    return {watch, {}};
  }

  void DirectoryEvents::Unwatch(DirectoryWatch watch)
  {
    inotify_rm_watch(this->state->inotify, watch);
  }

  void DirectoryEvents::WakeAt(
      std::optional<std::chrono::steady_clock::time_point> deadline)
  {
    itimerspec setting{};
    // A deadline passed already fires at once; none disarms the timer.
    if (deadline)
      setting.it_value = SinceEpoch(*deadline);
    timerfd_settime(this->state->timer, TFD_TIMER_ABSTIME, &setting, nullptr);
  }

  std::vector<DirectoryEvent> DirectoryEvents::Take()
  {
    std::uint64_t expirations;
    // Only to make the timer unreadable again, until it is armed anew.
    [[maybe_unused]] const ssize_t ignored =
        read(this->state->timer, &expirations, sizeof(expirations));
    std::vector<DirectoryEvent> events;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;)
    {
      const ssize_t size = read(this->state->inotify, buffer, sizeof(buffer));
      if (size < 0 && errno == EINTR)
        continue;
      if (size <= 0)
        return events;
      for (const char *at = buffer; at < buffer + size;)
      {
        const auto &event = *reinterpret_cast<const inotify_event *>(at);
        events.push_back(EventOf(event));
        at += sizeof(inotify_event) + event.len;
      }
    }
  }

  WaitHandle DirectoryEvents::Handle() const
  {
    return this->state->epoll;
  }

  std::string DescribeWatchFailure(std::error_code error)
  {
    if (error == std::errc::no_space_on_device)
      return "the system's limit of watches is reached "
             "(fs.inotify.max_user_watches)";
    return error.message();
  }
} // namespace tova::plugin::platform
