#ifndef TOVA_PLUGIN_CATALOG_SRC_TRUSTEDPATH_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_TRUSTEDPATH_HPP_

#include <string>
#include <variant>

#include "platform/File.hpp"
#include "platform/PathWalk.hpp"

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
      /// Where the walk stops of itself, as platform::WalkStop says.
      NotRegularFile,
      NotDirectory,
      TooManyLinks,
      Unreachable,
    };

    Kind kind;
    /// The component at fault, what it is and the system's error number,
    /// as platform::WalkStop gives them.
    std::string path;
    platform::FileStatus status;
    int error = 0;
  };

  /// The reason as one line of English, lower case and without a final
  /// period, such as "the directory [/srv/plugins] is writable by others
  /// (owner root, mode 0777)".
  std::string Describe(const PathRefusal &refusal);

  /// A trusted file, held open, and the checked directory that its name was
  /// found in (for a file given beside it).
  using TrustedFile = platform::WalkedFile;

  using FileAccess = platform::FileAccess;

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
