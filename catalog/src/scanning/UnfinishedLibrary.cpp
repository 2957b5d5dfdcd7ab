#include "scanning/UnfinishedLibrary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "Descriptor.hpp"
#include "binary/BinaryFile.hpp"

namespace tova::plugin::detail
{
  namespace
  {
    /// Opens a regular file without waiting for a writer, as a named pipe
    /// in its place would; invalid for anything else.
    detail::Descriptor OpenRegularFile(const std::string &path,
                                       struct stat &status)
    {
      detail::Descriptor file(
          open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (file && (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)))
        file = detail::Descriptor();
      return file;
    }
  }

  bool MayStillBeWritten(const std::string &path)
  {
    struct stat status;
    const detail::Descriptor file = OpenRegularFile(path, status);
    if (!file)
      return false;
    return BinaryFile::MayStillBeWritten(
        file.Get(), static_cast<std::uint64_t>(status.st_size));
  }

  bool SignatureMayStillBeWritten(const std::string &library)
  {
    struct stat status;
    const detail::Descriptor file =
        OpenRegularFile(library + ".minisig", status);
    if (!file)
      return false;
    // Its start is enough: a signature file is far shorter.
    std::string text(4096, '\0');
    const ssize_t got = pread(file.Get(), text.data(), text.size(), 0);
    if (got < 0)
      return false;
    text.resize(static_cast<std::size_t>(got));
    constexpr std::string_view firstLine = "untrusted comment: ";
    const std::size_t compared = std::min(text.size(), firstLine.size());
    return text.compare(0, compared, firstLine.substr(0, compared)) == 0 &&
           std::count(text.begin(), text.end(), '\n') < 4;
  }
}
