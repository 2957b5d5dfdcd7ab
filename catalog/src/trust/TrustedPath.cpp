#include "trust/TrustedPath.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tova::plugin::detail
{
  namespace
  {
    using Kind = PathRefusal::Kind;

    /// As many symbolic links as the kernel follows in one path.
    constexpr int LinkLimit = 40;

    std::string TypeName(mode_t mode)
    {
      switch (mode & S_IFMT)
      {
      case S_IFDIR:
        return "directory";
      case S_IFLNK:
        return "symbolic link";
      case S_IFIFO:
        return "named pipe";
      case S_IFCHR:
        return "character device";
      case S_IFBLK:
        return "block device";
      case S_IFSOCK:
        return "socket";
      default:
        return "file";
      }
    }

    /// The user's name where the system knows it, else the number.
    std::string UserName(uid_t user)
    {
      const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
      std::vector<char> buffer(std::max(suggested, 16384L));
      passwd entry;
      passwd *found = nullptr;
      if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
          found)
        return found->pw_name;
      return std::to_string(user);
    }

    std::string Octal(mode_t mode)
    {
      char text[8];
      std::snprintf(text, sizeof(text), "%04o",
                    static_cast<unsigned>(mode & 07777));
      return text;
    }

    /// What is wrong with a component of the walk, by its owner and mode.
    std::optional<Kind> FaultOf(const struct stat &status)
    {
      if (status.st_uid != 0 && status.st_uid != geteuid())
        return Kind::OwnedByOther;
      // A link's own mode means nothing. In a sticky directory nobody can
      // remove or rename what root or the user owns, and the walk checks
      // the owner of the next component.
      if (S_ISLNK(status.st_mode) ||
          (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)))
        return std::nullopt;
      if (status.st_mode & S_IWOTH)
        return Kind::WritableByOthers;
      if (status.st_mode & S_IWGRP)
        return Kind::WritableByGroup;
      return std::nullopt;
    }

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
      Descriptor descriptor;
      struct stat status;
      std::string path;
      /// Its name in the walk's current directory.
      std::string name;
    };

    PathRefusal RefusalOf(Kind kind, const Component &component)
    {
      return {kind, component.path, component.status.st_uid,
              component.status.st_mode, 0};
    }

    PathRefusal Unreachable(std::string path, int error)
    {
      return {Kind::Unreachable, std::move(path), 0, 0, error};
    }

    /// Opens `name` in `directory` (as the walk reached it, at `path`)
    /// without following it and examines it.
    std::variant<Component, PathRefusal> Examine(int directory,
                                                 const std::string &path,
                                                 const std::string &name,
                                                 int flags)
    {
      Component component{Descriptor(openat(directory, name.c_str(),
                                            flags | O_NOFOLLOW | O_CLOEXEC)),
                          {},
                          path,
                          name};
      if (!component.descriptor ||
          fstat(component.descriptor.Get(), &component.status) != 0)
        return Unreachable(path, errno);
      return component;
    }

    Descriptor Duplicate(const Descriptor &descriptor)
    {
      return Descriptor(fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, 0));
    }

    /// Examines `name` in `directory` as Examine does, but by name alone,
    /// for a file about to be opened by name anyway: an open only to look
    /// would cost two calls more. A symbolic link is examined with a
    /// descriptor, to be followed.
    std::variant<Component, PathRefusal> LookAt(int directory,
                                                const std::string &path,
                                                const std::string &name)
    {
      Component component{Descriptor(), {}, path, name};
      if (fstatat(directory, name.c_str(), &component.status,
                  AT_SYMLINK_NOFOLLOW) != 0)
        return Unreachable(path, errno);
      if (S_ISLNK(component.status.st_mode))
        return Examine(directory, path, name, O_PATH);
      return component;
    }

    /// \brief A walk through a path, one checked directory at a time.
    class Walk
    {
    public:
      /// Starts at `directory`, found at `path` and checked before, or
      /// nowhere (for EnterRoot). `requested` is the path asked for, to
      /// name in a refusal.
      Walk(std::string requested, Descriptor directory = Descriptor(),
           std::string path = {})
        : requested(std::move(requested)),
          current(std::move(directory)),
          currentPath(std::move(path))
      {
      }

      std::optional<PathRefusal> EnterRoot()
      {
        auto root = Examine(AT_FDCWD, "/", "/", O_PATH | O_DIRECTORY);
        if (auto *refusal = std::get_if<PathRefusal>(&root))
          return *refusal;
        return this->Enter(std::get<Component>(std::move(root)));
      }

      /// Enters the directory at `relative`, links followed.
      std::optional<PathRefusal> EnterDirectory(std::string_view relative)
      {
        this->pending = Names(relative);
        auto last = this->ToLast();
        if (auto *refusal = std::get_if<PathRefusal>(&last))
          return *refusal;
        return this->Enter(std::get<Component>(std::move(last)));
      }

      /// Walks `relative` to a regular file and opens it for `access`.
      std::variant<TrustedFile, PathRefusal> OpenFile(std::string_view relative,
                                                      FileAccess access)
      {
        std::string directoryPath = this->currentPath;
        Descriptor directory;
        this->pending = Names(relative);
        this->lastToRead = access == FileAccess::Read;
        this->leftDirectory = &directory;
        auto last = this->ToLast();
        this->leftDirectory = nullptr;
        if (auto *refusal = std::get_if<PathRefusal>(&last))
          return *refusal;
        Component &file = std::get<Component>(last);
        if (!S_ISREG(file.status.st_mode))
          return RefusalOf(Kind::NotRegularFile, file);
        if (access == FileAccess::Read)
        {
          // Read from the checked directory: O_NONBLOCK, since the name
          // may have become a pipe meanwhile.
          auto read = Examine(this->current.Get(), file.path, file.name,
                              O_RDONLY | O_NONBLOCK);
          if (auto *refusal = std::get_if<PathRefusal>(&read))
            return *refusal;
          file = std::get<Component>(std::move(read));
          if (!S_ISREG(file.status.st_mode))
            return RefusalOf(Kind::NotRegularFile, file);
        }
        if (const auto fault = FaultOf(file.status))
          return RefusalOf(*fault, file);
        if (!directory)
          directory = std::move(this->current);
        return TrustedFile{std::move(file.descriptor), file.status,
                           std::move(file.path), std::move(directory),
                           std::move(directoryPath)};
      }

    private:
      /// Walks the pending names up to the last one, which it examines but
      /// does not check; the current directory itself when the names end
      /// there (none, or "..").
      std::variant<Component, PathRefusal> ToLast()
      {
        while (!this->pending.empty())
        {
          const std::string name = std::move(this->pending.front());
          this->pending.pop_front();
          std::optional<PathRefusal> refusal;
          if (name == "..")
            refusal = this->EnterParent();
          else
          {
            const std::string path = Joined(this->currentPath, name);
            auto found = this->pending.empty() && this->lastToRead
                             ? LookAt(this->current.Get(), path, name)
                             : Examine(this->current.Get(), path, name, O_PATH);
            if (auto *failed = std::get_if<PathRefusal>(&found))
              return *failed;
            Component &component = std::get<Component>(found);
            if (S_ISLNK(component.status.st_mode))
              refusal = this->Follow(component);
            else if (this->pending.empty())
              return std::move(component);
            else
              refusal = this->Enter(std::move(component));
          }
          if (refusal)
            return *refusal;
        }
        return Examine(this->current.Get(), this->currentPath, ".",
                       O_PATH | O_DIRECTORY);
      }

      /// Makes `component` the current directory once it passes the check.
      std::optional<PathRefusal> Enter(Component component)
      {
        if (!S_ISDIR(component.status.st_mode))
          return RefusalOf(Kind::NotDirectory, component);
        if (const auto fault = FaultOf(component.status))
          return RefusalOf(*fault, component);
        if (this->leftDirectory && !*this->leftDirectory)
          *this->leftDirectory = std::move(this->current);
        this->current = std::move(component.descriptor);
        this->currentPath = std::move(component.path);
        return std::nullopt;
      }

      std::optional<PathRefusal> EnterParent()
      {
        auto parent = Examine(this->current.Get(), ParentOf(this->currentPath),
                              "..", O_PATH | O_DIRECTORY);
        if (auto *refusal = std::get_if<PathRefusal>(&parent))
          return *refusal;
        return this->Enter(std::get<Component>(std::move(parent)));
      }

      /// The link's target comes next; an absolute one starts at the root.
      std::optional<PathRefusal> Follow(const Component &link)
      {
        if (const auto fault = FaultOf(link.status))
          return RefusalOf(*fault, link);
        if (++this->links > LinkLimit)
          return PathRefusal{Kind::TooManyLinks, this->requested, 0, 0, 0};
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
      Descriptor current;
      std::string currentPath;
      std::deque<std::string> pending;
      int links = 0;
      /// Whether the last name is to be opened for reading.
      bool lastToRead = false;
      /// Where the walk leaves the directory that the file's name is
      /// looked up in, when it goes on from there (the name is a link),
      /// instead of closing it: a copy made beforehand would cost two
      /// calls on every walk.
      Descriptor *leftDirectory = nullptr;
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
  }

  std::string Describe(const PathRefusal &refusal)
  {
    const std::string subject =
        "the " + TypeName(refusal.mode) + " [" + refusal.path + "]";
    const std::string owner = " (owner " + UserName(refusal.owner) + ", mode " +
                              Octal(refusal.mode) + ")";
    switch (refusal.kind)
    {
    case Kind::OwnedByOther:
      return subject + " is owned by another user" + owner;
    case Kind::WritableByGroup:
      return subject + " is writable by its group" + owner;
    case Kind::WritableByOthers:
      return subject + " is writable by others" + owner;
    case Kind::NotRegularFile:
      return subject + " is not a regular file";
    case Kind::NotDirectory:
      return subject + " is not a directory";
    case Kind::TooManyLinks:
      return "the path [" + refusal.path + "] leads through more than " +
             std::to_string(LinkLimit) + " symbolic links";
    case Kind::Unreachable:
      return "the path [" + refusal.path +
             "] cannot be opened: " + std::strerror(refusal.error);
    }
    return {};
  }

  std::variant<TrustedFile, PathRefusal> OpenTrustedFile(
      const std::string &path, FileAccess access)
  {
    const std::optional<std::string> absolute = Absolute(path);
    if (!absolute)
      return Unreachable(".", errno);
    const auto [directory, name] = Split(*absolute);
    Walk walk(path);
    if (auto refusal = walk.EnterRoot())
      return *refusal;
    if (auto refusal = walk.EnterDirectory(directory))
      return *refusal;
    return walk.OpenFile(name, access);
  }

  std::variant<TrustedFile, PathRefusal> OpenTrustedFileBeside(
      const TrustedFile &file, const std::string &name, FileAccess access)
  {
    Descriptor directory = Duplicate(file.directory);
    if (!directory)
      return Unreachable(file.directoryPath, errno);
    Walk walk(Joined(file.directoryPath, name), std::move(directory),
              file.directoryPath);
    return walk.OpenFile(name, access);
  }
}
