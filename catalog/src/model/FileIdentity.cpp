// Telling one version of a library's file from another.
#include <sys/stat.h>

#include "model/CatalogContents.hpp"

namespace tova::plugin
{
  bool operator==(const FileStamp &left, const FileStamp &right)
  {
    return left.device == right.device && left.inode == right.inode &&
           left.size == right.size &&
           left.modified.tv_sec == right.modified.tv_sec &&
           left.modified.tv_nsec == right.modified.tv_nsec;
  }

  bool operator==(const FileIdentity &left, const FileIdentity &right)
  {
    return left.file == right.file && left.signature == right.signature;
  }

  namespace
  {
    std::optional<FileStamp> StampOf(const std::string &path)
    {
      struct stat status;
      if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
      return FileStamp{status.st_dev, status.st_ino, status.st_size,
                       status.st_mtim};
    }
  }

  std::optional<FileIdentity> IdentityOf(const std::string &path,
                                         bool signaturesRequired)
  {
    const std::optional<FileStamp> file = StampOf(path);
    if (!file)
      return std::nullopt;
    return FileIdentity{*file, signaturesRequired ? StampOf(path + ".minisig")
                                                  : std::nullopt};
  }
}
