// Files on POSIX systems: descriptors, their status and reads at offsets.
#include "platform/File.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "posix/FileStatus.hpp"

namespace tova::plugin::platform
{
  // The layer's permission constants must equal the system's mode bits, because StatusFrom passes
  // the low bits of st_mode through unchanged.
  static_assert(permission::Sticky == S_ISVTX &&
                permission::GroupWrite == S_IWGRP &&
                permission::OthersWrite == S_IWOTH);

  FileHandle::~FileHandle()
  {
    if (this->value != NoFile)
      close(this->value);
  }

  FileStatus StatusFrom(const struct stat &status)
  {
    FileType type = FileType::Other;
    switch (status.st_mode & S_IFMT)
    {
    case S_IFREG:
      type = FileType::Regular;
      break;
    case S_IFDIR:
      type = FileType::Directory;
      break;
    case S_IFLNK:
      type = FileType::SymbolicLink;
      break;
    case S_IFIFO:
      type = FileType::NamedPipe;
      break;
    case S_IFCHR:
      type = FileType::CharacterDevice;
      break;
    case S_IFBLK:
      type = FileType::BlockDevice;
      break;
    case S_IFSOCK:
      type = FileType::Socket;
      break;
    }
    // Masking with 07777 keeps permissions with the setuid, setgid and sticky bits and drops the
    // type bits: mode 0100644 gives 0644.
    return {type, status.st_uid, status.st_mode & 07777u,
            FileStamp{status.st_dev, status.st_ino,
                      static_cast<std::uint64_t>(status.st_size),
                      status.st_mtim.tv_sec, status.st_mtim.tv_nsec}};
  }

  FileHandle OpenForReading(const std::string &path, Opening opening)
  {
    // With NeverWaiting, opening a named pipe that has no writer returns at once instead of
    // blocking.
    const int flags = O_RDONLY | O_CLOEXEC |
                      (opening == Opening::NeverWaiting ? O_NONBLOCK : 0);
    return FileHandle(open(path.c_str(), flags));
  }

  std::optional<FileStatus> StatusOf(NativeFile file)
  {
    struct stat status;
    if (fstat(file, &status) != 0)
      return std::nullopt;
    return StatusFrom(status);
  }

  std::optional<FileStatus> StatusAt(const std::string &path)
  {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
      return std::nullopt;
    return StatusFrom(status);
  }

  std::optional<std::size_t> ReadAt(NativeFile file, void *buffer,
                                    std::size_t length, std::uint64_t offset)
  {
    auto *bytes = static_cast<char *>(buffer);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from the new offset; an
    // interrupted call is retried.
    while (done < length)
    {
      const ssize_t got = pread(file, bytes + done, length - done,
                                static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR)
        continue;
      // An error returns nothing, even after part was read.
      if (got < 0)
        return std::nullopt;
      // End of file: the count returned can be less than `length`.
      if (got == 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  UserId EffectiveUser()
  {
    return geteuid();
  }

  std::string UserName(UserId user)
  {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it suggests no size, so the buffer is at least 16384 bytes.
    std::vector<char> buffer(std::max(suggested, 16384L));
    passwd entry;
    passwd *found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found)
      return found->pw_name;
    // With no entry, or a failed lookup (a buffer too small among them), the user's number as
    // text, as "1000" for user 1000.
    return std::to_string(user);
  }
} // namespace tova::plugin::platform
