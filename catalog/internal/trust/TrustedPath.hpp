#ifndef TOVA_PLUGIN_CATALOG_SRC_TRUSTEDPATH_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_TRUSTEDPATH_HPP_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <variant>

#include "Descriptor.hpp"

namespace tova::plugin::detail
{
  /// Why a file is not trusted: someone other than root and the effective
  /// user could have written it or a directory on the way to it, or it is
  /// no regular file, or it cannot be reached.
  struct PathRefusal
  {
    enum class Kind
    {
      /// Owned by neither root nor the effective user.
      OwnedByOther,
      WritableByGroup,
      WritableByOthers,
      /// The file is a directory, a pipe, a device or a socket.
      NotRegularFile,
      /// A component on the way to the file is not a directory.
      NotDirectory,
      /// More symbolic links on the way than the walk follows.
      TooManyLinks,
      /// A component cannot be opened or examined (see `error`); a missing
      /// file is one (ENOENT).
      Unreachable,
    };

    Kind kind;
    /// The file, directory or symbolic link at fault, as the walk reached
    /// it (links resolved); for TooManyLinks, the path asked for.
    std::string path;
    /// Its owner and type and mode, where known.
    uid_t owner = 0;
    mode_t mode = 0;
    /// For Unreachable: the system's error number.
    int error = 0;
  };

  /// The reason as one line of English, lower case and without a final
  /// period, such as "the directory [/srv/plugins] is writable by others
  /// (owner root, mode 0777)".
  std::string Describe(const PathRefusal &refusal);

  /// A trusted file, held open, and the checked directory that its name was
  /// found in (for a file given beside it).
  struct TrustedFile
  {
    /// For FileAccess::Read, open for reading; else open only to examine.
    Descriptor file;
    /// What `file` was found to be when it was checked.
    struct stat status;
    /// The file's path with every symbolic link resolved.
    std::string path;
    /// The directory of the path's last name, links on the way resolved,
    /// and its path.
    Descriptor directory;
    std::string directoryPath;
  };

  enum class FileAccess
  {
    /// Examine the file only (O_PATH): nothing is read, nothing can block.
    Examine,
    /// Open the file for reading, never waiting on a pipe or a device.
    Read,
  };

  /// Walks to `path` from the root directory (a relative path from the
  /// working directory), one descriptor at a time, and checks the file and
  /// every directory and symbolic link on the way: each owned by root or by
  /// the effective user, none writable by its group or by others, except a
  /// directory with the sticky bit (such as /tmp), where nobody can replace
  /// what root or the user owns. The file must be a regular file; what is
  /// read from `TrustedFile::file` is what was checked.
  std::variant<TrustedFile, PathRefusal> OpenTrustedFile(
      const std::string &path, FileAccess access);

  /// The same for `name` in the directory of `file`'s name, as for a
  /// signature file that lies beside a library: what is found there has
  /// been checked along the same walk.
  std::variant<TrustedFile, PathRefusal> OpenTrustedFileBeside(
      const TrustedFile &file, const std::string &name, FileAccess access);
}

#endif
