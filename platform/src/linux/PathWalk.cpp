// The walk to a file by descriptors on Linux (O_PATH, and readlinkat of an
// empty name): each name opened in the directory before it without being
// followed, links read and followed by the walk itself.
#include "platform/PathWalk.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>

#include "posix/FileStatus.hpp"

namespace tova::plugin::platform
{
  namespace
  {
    using Kind = WalkStop::Kind;

    /// The names of `path`, without empty ones and ".".
    std::deque<std::string> Names(std::string_view path)
    {
      std::deque<std::string> names;
      while (!path.empty())
      {
        const std::size_t slash = std::min(path.find('/'), path.size());
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".")
          names.emplace_back(name);
        path.remove_prefix(std::min(slash + 1, path.size()));
      }
      return names;
    }

    std::string Joined(const std::string &directory, const std::string &name)
    {
      return directory == "/" ? "/" + name : directory + "/" + name;
    }

    std::string ParentOf(const std::string &path)
    {
      const std::size_t slash = path.rfind('/');
      return slash == 0 || slash == std::string::npos ? "/"
                                                      : path.substr(0, slash);
    }

    /// A component that the walk opened without following it.
    struct Component
    {
      FileHandle descriptor;
      FileStatus status;
      std::string path;
      /// Its name in the walk's current directory.
      std::string name;
    };

    WalkStop StopAt(Kind kind, const Component &component)
    {
      return {kind, component.path, component.status, 0};
    }

    WalkStop Unreachable(std::string path, int error)
    {
      return {Kind::Unreachable, std::move(path), {}, error};
    }

    /// Opens `name` in `directory` (as the walk reached it, at `path`)
    /// without following it and examines it.
    std::variant<Component, WalkStop> Examine(int directory,
                                              const std::string &path,
                                              const std::string &name,
                                              int flags)
    {
      Component component{FileHandle(openat(directory, name.c_str(),
                                            flags | O_NOFOLLOW | O_CLOEXEC)),
                          {},
                          path,
                          name};
      struct stat status;
      if (!component.descriptor ||
          fstat(component.descriptor.Get(), &status) != 0)
        return Unreachable(path, errno);
      component.status = StatusFrom(status);
      return component;
    }

    FileHandle Duplicate(const FileHandle &descriptor)
    {
      return FileHandle(fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, 0));
    }

    /// Examines `name` in `directory` as Examine does, but by name alone,
    /// for a file about to be opened by name anyway: an open only to look
    /// would cost two calls more. A symbolic link is examined with a
    /// descriptor, to be followed.
    std::variant<Component, WalkStop> LookAt(int directory,
                                             const std::string &path,
                                             const std::string &name)
    {
      Component component{FileHandle(), {}, path, name};
      struct stat status;
      if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Unreachable(path, errno);
      component.status = StatusFrom(status);
      if (component.status.type == FileType::SymbolicLink)
        return Examine(directory, path, name, O_PATH);
      return component;
    }

    /// \brief A walk through a path, one checked directory at a time.
    class Walk
    {
    public:
      /// Starts at `directory`, found at `path` and checked before, or
      /// nowhere (for EnterRoot). `requested` is the path asked for, to
      /// name in a stop.
      Walk(std::string requested, const ComponentCheck &check,
           FileHandle directory = FileHandle(), std::string path = {})
        : requested(std::move(requested)),
          check(check),
          current(std::move(directory)),
          currentPath(std::move(path))
      {
      }

      std::optional<WalkStop> EnterRoot()
      {
        auto root = Examine(AT_FDCWD, "/", "/", O_PATH | O_DIRECTORY);
        if (auto *stop = std::get_if<WalkStop>(&root))
          return *stop;
        return this->Enter(std::get<Component>(std::move(root)));
      }

      /// Enters the directory at `relative`, links followed.
      std::optional<WalkStop> EnterDirectory(std::string_view relative)
      {
        this->pending = Names(relative);
        auto last = this->ToLast();
        if (auto *stop = std::get_if<WalkStop>(&last))
          return *stop;
        return this->Enter(std::get<Component>(std::move(last)));
      }

      /// Walks `relative` to a regular file and opens it for `access`.
      std::variant<WalkedFile, WalkStop> OpenFile(std::string_view relative,
                                                  FileAccess access)
      {
        std::string directoryPath = this->currentPath;
        FileHandle directory;
        this->pending = Names(relative);
        this->lastToRead = access == FileAccess::Read;
        this->leftDirectory = &directory;
        auto last = this->ToLast();
        this->leftDirectory = nullptr;
        if (auto *stop = std::get_if<WalkStop>(&last))
          return *stop;
        Component &file = std::get<Component>(last);
        if (file.status.type != FileType::Regular)
          return StopAt(Kind::NotRegularFile, file);
        if (access == FileAccess::Read)
        {
          // Read from the checked directory: O_NONBLOCK, since the name
          // may have become a pipe meanwhile.
          auto read = Examine(this->current.Get(), file.path, file.name,
                              O_RDONLY | O_NONBLOCK);
          if (auto *stop = std::get_if<WalkStop>(&read))
            return *stop;
          file = std::get<Component>(std::move(read));
          if (file.status.type != FileType::Regular)
            return StopAt(Kind::NotRegularFile, file);
        }
        if (!this->check(file.status))
          return StopAt(Kind::Refused, file);
        if (!directory)
          directory = std::move(this->current);
        return WalkedFile{std::move(file.descriptor), file.status,
                          std::move(file.path), std::move(directory),
                          std::move(directoryPath)};
      }

    private:
      /// Walks the pending names up to the last one, which it examines but
      /// does not check; the current directory itself when the names end
      /// there (none, or "..").
      std::variant<Component, WalkStop> ToLast()
      {
        while (!this->pending.empty())
        {
          const std::string name = std::move(this->pending.front());
          this->pending.pop_front();
          std::optional<WalkStop> stop;
          if (name == "..")
            stop = this->EnterParent();
          else
          {
            const std::string path = Joined(this->currentPath, name);
            auto found = this->pending.empty() && this->lastToRead
                             ? LookAt(this->current.Get(), path, name)
                             : Examine(this->current.Get(), path, name, O_PATH);
            if (auto *failed = std::get_if<WalkStop>(&found))
              return *failed;
            Component &component = std::get<Component>(found);
            if (component.status.type == FileType::SymbolicLink)
              stop = this->Follow(component);
            else if (this->pending.empty())
              return std::move(component);
            else
              stop = this->Enter(std::move(component));
          }
          if (stop)
            return *stop;
        }
        return Examine(this->current.Get(), this->currentPath, ".",
                       O_PATH | O_DIRECTORY);
      }

      /// Makes `component` the current directory once it passes the check.
      std::optional<WalkStop> Enter(Component component)
      {
        if (component.status.type != FileType::Directory)
          return StopAt(Kind::NotDirectory, component);
        if (!this->check(component.status))
          return StopAt(Kind::Refused, component);
        if (this->leftDirectory && !*this->leftDirectory)
          *this->leftDirectory = std::move(this->current);
        this->current = std::move(component.descriptor);
        this->currentPath = std::move(component.path);
        return std::nullopt;
      }

      std::optional<WalkStop> EnterParent()
      {
        auto parent = Examine(this->current.Get(), ParentOf(this->currentPath),
                              "..", O_PATH | O_DIRECTORY);
        if (auto *stop = std::get_if<WalkStop>(&parent))
          return *stop;
        return this->Enter(std::get<Component>(std::move(parent)));
      }

      /// The link's target comes next; an absolute one starts at the root.
      std::optional<WalkStop> Follow(const Component &link)
      {
        if (!this->check(link.status))
          return StopAt(Kind::Refused, link);
        if (++this->links > LinkLimit)
          return WalkStop{Kind::TooManyLinks, this->requested, {}, 0};
        char target[PATH_MAX];
        const ssize_t size =
            readlinkat(link.descriptor.Get(), "", target, sizeof(target));
        if (size <= 0 || size == sizeof(target))
          return Unreachable(link.path, size < 0    ? errno
                                        : size == 0 ? ENOENT
                                                    : ENAMETOOLONG);
        const std::deque<std::string> names =
            Names(std::string_view(target, static_cast<std::size_t>(size)));
        this->pending.insert(this->pending.begin(), names.begin(), names.end());
        return target[0] == '/' ? this->EnterRoot() : std::nullopt;
      }

      std::string requested;
      const ComponentCheck &check;
      FileHandle current;
      std::string currentPath;
      std::deque<std::string> pending;
      int links = 0;
      /// Whether the last name is to be opened for reading.
      bool lastToRead = false;
      /// Where the walk leaves the directory that the file's name is
      /// looked up in, when it goes on from there (the name is a link),
      /// instead of closing it: a copy made beforehand would cost two
      /// calls on every walk.
      FileHandle *leftDirectory = nullptr;
    };

    /// `path` from the root: relative ones from the working directory.
    std::optional<std::string> Absolute(const std::string &path)
    {
      if (!path.empty() && path.front() == '/')
        return path;
      char directory[PATH_MAX];
      if (!getcwd(directory, sizeof(directory)))
        return std::nullopt;
      return Joined(directory, path);
    }

    /// The path's directory and last name, as written.
    std::pair<std::string_view, std::string_view> Split(std::string_view path)
    {
      while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
      const std::size_t slash = path.rfind('/');
      return {path.substr(0, slash + 1), path.substr(slash + 1)};
    }
  } // namespace

  std::variant<WalkedFile, WalkStop> WalkToFile(const std::string &path,
                                                FileAccess access,
                                                const ComponentCheck &check)
  {
    const std::optional<std::string> absolute = Absolute(path);
    if (!absolute)
      return Unreachable(".", errno);
    const auto [directory, name] = Split(*absolute);
    Walk walk(path, check);
    if (auto stop = walk.EnterRoot())
      return *stop;
    if (auto stop = walk.EnterDirectory(directory))
      return *stop;
    return walk.OpenFile(name, access);
  }

  std::variant<WalkedFile, WalkStop> WalkToFileBeside(
      const WalkedFile &file, const std::string &name, FileAccess access,
      const ComponentCheck &check)
  {
    FileHandle directory = Duplicate(file.directory);
    if (!directory)
      return Unreachable(file.directoryPath, errno);
    Walk walk(Joined(file.directoryPath, name), check, std::move(directory),
              file.directoryPath);
    return walk.OpenFile(name, access);
  }
} // namespace tova::plugin::platform
