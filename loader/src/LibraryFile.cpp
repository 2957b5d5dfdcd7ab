#include "LibraryFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "binary/BinaryFile.hpp"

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
    if (path.find('/') == std::string::npos)
      return {};

    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
      return {};

    struct stat status;
    const bool truncated =
        fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        BinaryFile::IsTruncated(file,
                                static_cast<std::uint64_t>(status.st_size));
    close(file);
    return truncated ? path + ": file too short" : std::string();
  }
}
