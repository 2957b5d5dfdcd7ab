// Telling one version of a library's file from another.
#include "model/CatalogContents.hpp"

namespace tova::plugin
{
  // Two identities are equal only when both file stamps match and both signature stamps match; a
  // missing signature on both sides counts as equal.
  bool operator==(const FileIdentity &left, const FileIdentity &right)
  {
    return left.file == right.file && left.signature == right.signature;
  }

  namespace
  {
    // Any path that is not a regular file, or whose status cannot be read, gives nothing.
    std::optional<FileStamp> StampOf(const std::string &path)
    {
      const std::optional<platform::FileStatus> status =
          platform::StatusAt(path);
      if (!status || status->type != platform::FileType::Regular)
        return std::nullopt;
      return status->stamp;
    }
  }

  std::optional<FileIdentity> IdentityOf(const std::string &path,
                                         bool signaturesRequired)
  {
    const std::optional<FileStamp> file = StampOf(path);
    if (!file)
      return std::nullopt;
    // With signatures off, the signature stamp is always empty, so changes to the ".minisig" file
    // leave the identity unchanged.
    return FileIdentity{*file, signaturesRequired ? StampOf(path + ".minisig")
                                                  : std::nullopt};
  }
}
