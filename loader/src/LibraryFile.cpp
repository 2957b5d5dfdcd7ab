/*
 * Vets a library path before it is opened and returns the reason to refuse it, or an empty string.
 * A path with a null byte is refused. A path with a slash is opened, and a regular file is checked
 * for truncation.
 */
#include "LibraryFile.hpp"

#include "binary/BinaryFile.hpp"
#include "platform/File.hpp"

namespace tova::plugin::detail
{
  bool HasNullByte(const std::string &path)
  {
    return path.find('\0') != std::string::npos;
  }

  std::string LibraryPathError(const std::string &path)
  {
    if (HasNullByte(path))
      return "the path contains a null byte";
    // A name without a slash is left to the platform to find, so there is no file to check.
    if (path.find('/') == std::string::npos)
      return {};

    const platform::FileHandle file =
        platform::OpenForReading(path, platform::Opening::MayWait);
    if (!file)
      return {};

    const std::optional<platform::FileStatus> status =
        platform::StatusOf(file.Get());
    const bool truncated =
        status && status->type == platform::FileType::Regular &&
        BinaryFile::IsTruncated(file.Get(), status->stamp.size);
    return truncated ? path + ": file too short" : std::string();
  }
}
