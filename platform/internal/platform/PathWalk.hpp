#ifndef TOVA_PLUGIN_PLATFORM_PATHWALK_HPP_
#define TOVA_PLUGIN_PLATFORM_PATHWALK_HPP_

#include <functional>
#include <string>
#include <variant>

#include "platform/File.hpp"

namespace tova::plugin::platform
{
  /// As many symbolic links as a walk follows in one path, as the kernel
  /// does.
  constexpr int LinkLimit = 40;

  enum class FileAccess
  {
    /// Examine the file only: nothing is read, nothing can block.
    Examine,
    /// Open the file for reading, never waiting on a pipe or a device.
    Read,
  };

  /// Whether a walk may pass a component: every directory that it enters,
  /// every symbolic link that it follows and the file that it reaches, each
  /// as the walk found it. The caller's policy: the walk only asks.
  using ComponentCheck = std::function<bool(const FileStatus &)>;

  /// Where and why a walk stopped short of its file.
  struct WalkStop
  {
    enum class Kind
    {
      /// The check refused the component.
      Refused,
      /// The file is a directory, a pipe, a device or a socket.
      NotRegularFile,
      /// A component on the way to the file is not a directory.
      NotDirectory,
      /// More symbolic links on the way than LinkLimit.
      TooManyLinks,
      /// A component cannot be opened or examined (see `error`); a missing
      /// file is one (ENOENT).
      Unreachable,
    };

    Kind kind;
    /// The file, directory or symbolic link at fault, as the walk reached
    /// it (links resolved); for TooManyLinks, the path asked for.
    std::string path;
    /// What the component is, where known.
    FileStatus status;
    /// For Unreachable: the system's error number.
    int error = 0;
  };

  /// A file that a walk reached, held open, and the directory that its
  /// name was found in (for a file given beside it).
  struct WalkedFile
  {
    /// For FileAccess::Read, open for reading; else open only to examine.
    FileHandle file;
    /// What `file` was found to be when it was checked.
    FileStatus status;
    /// The file's path with every symbolic link resolved.
    std::string path;
    /// The directory of the path's last name, links on the way resolved,
    /// and its path.
    FileHandle directory;
    std::string directoryPath;
  };

  /// Walks to `path` from the root directory (a relative path from the
  /// working directory), one open directory at a time, never following a
  /// name without examining it, and asks `check` of every component on the
  /// way. The file must be a regular file; what is read from
  /// `WalkedFile::file` is what was checked.
  std::variant<WalkedFile, WalkStop> WalkToFile(const std::string &path,
                                                FileAccess access,
                                                const ComponentCheck &check);

  /// The same for `name` in the directory of `file`'s name, as for a file
  /// that lies beside another: what is found there has been checked along
  /// the same walk.
  std::variant<WalkedFile, WalkStop> WalkToFileBeside(
      const WalkedFile &file, const std::string &name, FileAccess access,
      const ComponentCheck &check);
} // namespace tova::plugin::platform

#endif
