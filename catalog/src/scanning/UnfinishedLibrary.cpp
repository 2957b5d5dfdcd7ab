/*
 * Judges whether a library file, or the ".minisig" signature file beside it, looks as if it is
 * still being written, so that a scan can hold it. Both checks first open the path and go on only
 * if the opened file is a regular one. The library is then judged by `BinaryFile` against its
 * size, and the signature by its opening text and how many lines it has.
 */
#include "scanning/UnfinishedLibrary.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "binary/BinaryFile.hpp"
#include "platform/File.hpp"

namespace tova::plugin::detail
{
  namespace
  {
    /// Opens a regular file without waiting for a writer, as a named pipe
    /// in its place would; invalid for anything else.
    platform::FileHandle OpenRegularFile(const std::string &path,
                                         platform::FileStatus &status)
    {
      platform::FileHandle file = platform::OpenForReading(path);
      // The type is read from the opened descriptor rather than from the path, so it belongs to
      // the very file that is read next.
      const auto found = file ? platform::StatusOf(file.Get()) : std::nullopt;
      if (found && found->type == platform::FileType::Regular)
        status = *found;
      else
        file = platform::FileHandle();
      return file;
    }
  }

  bool MayStillBeWritten(const std::string &path)
  {
    platform::FileStatus status;
    const platform::FileHandle file = OpenRegularFile(path, status);
    // A missing or non-regular file is never reported as still being written.
    if (!file)
      return false;
    return BinaryFile::MayStillBeWritten(file.Get(), status.stamp.size);
  }

  bool SignatureMayStillBeWritten(const std::string &library)
  {
    platform::FileStatus status;
    const platform::FileHandle file =
        OpenRegularFile(library + ".minisig", status);
    if (!file)
      return false;
    // Its start is enough: a signature file is far shorter.
    std::string text(4096, '\0');
    const std::optional<std::size_t> got =
        platform::ReadAt(file.Get(), text.data(), text.size(), 0);
    if (!got)
      return false;
    text.resize(*got);
    constexpr std::string_view firstLine = "untrusted comment: ";
    const std::size_t compared = std::min(text.size(), firstLine.size());
    // Only the part of the first line that the file holds has to match, so an empty file, or the 8
    // bytes "untruste", gives true; with fewer than four line ends the file is treated as
    // unfinished.
    return text.compare(0, compared, firstLine.substr(0, compared)) == 0 &&
           std::count(text.begin(), text.end(), '\n') < 4;
  }
}
