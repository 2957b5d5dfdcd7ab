#ifndef TOVA_PLUGIN_PLATFORM_FILE_HPP_
#define TOVA_PLUGIN_PLATFORM_FILE_HPP_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tova::plugin::platform
{
  /// The system's name for an open file: a descriptor on POSIX systems.
  using NativeFile = int;

  /// The name of no open file.
  constexpr NativeFile NoFile = -1;

  /// \brief Owns an open file and closes it when it goes.
  class FileHandle
  {
  public:
    FileHandle() = default;
    explicit FileHandle(NativeFile value)
      : value(value)
    {
    }
    FileHandle(FileHandle &&other) noexcept
      : value(other.Release())
    {
    }
    /// Closes the file held before.
    FileHandle &operator=(FileHandle &&other) noexcept
    {
      FileHandle taken(std::move(other));
      std::swap(this->value, taken.value);
      return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle();

    /// The open file, or NoFile when there is none.
    NativeFile Get() const { return this->value; }
    explicit operator bool() const { return this->value != NoFile; }

    /// Hands the file over to the caller, who closes it.
    NativeFile Release() { return std::exchange(this->value, NoFile); }

  private:
    NativeFile value = NoFile;
  };

  enum class FileType
  {
    Regular,
    Directory,
    SymbolicLink,
    NamedPipe,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other,
  };

  /// A user as the system numbers users.
  using UserId = std::uint32_t;

  /// Who may do what with a file, as the bits of a POSIX mode (07777).
  using Permissions = std::uint32_t;

  namespace permission
  {
    constexpr Permissions Sticky = 01000;
    constexpr Permissions GroupWrite = 0020;
    constexpr Permissions OthersWrite = 0002;
  } // namespace permission

  /// What tells one version of a file from another under the same path:
  /// the file itself, its size and the time it was last written.
  struct FileStamp
  {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
  };

  inline bool operator==(const FileStamp &left, const FileStamp &right)
  {
    return left.device == right.device && left.inode == right.inode &&
           left.size == right.size &&
           left.modifiedSeconds == right.modifiedSeconds &&
           left.modifiedNanoseconds == right.modifiedNanoseconds;
  }

  inline bool operator!=(const FileStamp &left, const FileStamp &right)
  {
    return !(left == right);
  }

  /// What a file is, who owns it and who may write it.
  struct FileStatus
  {
    FileType type = FileType::Other;
    UserId owner = 0;
    Permissions permissions = 0;
    FileStamp stamp;
  };

  /// Whether opening may wait, as opening a named pipe waits for a writer.
  enum class Opening
  {
    NeverWaiting,
    MayWait,
  };

  /// Opens the file at `path` for reading; invalid, with errno set, when
  /// it cannot be opened.
  FileHandle OpenForReading(const std::string &path,
                            Opening opening = Opening::NeverWaiting);

  /// What the open `file` is; nothing, with errno set, when the system
  /// cannot tell.
  std::optional<FileStatus> StatusOf(NativeFile file);

  /// What the file at `path` is, symbolic links followed; nothing, with
  /// errno set, when there is none or it cannot be examined.
  std::optional<FileStatus> StatusAt(const std::string &path);

  /// Reads up to `length` bytes at `offset` of `file` into `buffer`, fewer
  /// only at the end of the file; nothing, with errno set, on an error.
  std::optional<std::size_t> ReadAt(NativeFile file, void *buffer,
                                    std::size_t length, std::uint64_t offset);

  /// The user whose rights this process acts with.
  UserId EffectiveUser();

  /// The name of `user` where the system knows it, else its number.
  std::string UserName(UserId user);
} // namespace tova::plugin::platform

#endif
