#include "binary/FileReader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tova::plugin::detail
{
  namespace
  {
    /// Reads up to `length` bytes at `offset`, fewer only at the end of the
    /// file; none on an error.
    std::optional<std::size_t> ReadUpTo(int file, char *buffer,
                                        std::size_t length,
                                        std::uint64_t offset)
    {
      std::size_t done = 0;
      while (done < length)
      {
        const ssize_t got = pread(file, buffer + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
          continue;
        if (got < 0)
          return std::nullopt;
        if (got == 0)
          break;
        done += static_cast<std::size_t>(got);
      }
      return done;
    }
  }

  FileReader::FileReader(int descriptor, std::uint64_t size, bool owned)
    : descriptor(descriptor),
      owned(owned),
      size(size)
  {
    const std::optional<std::size_t> got = ReadUpTo(
        descriptor, this->start, std::min<std::uint64_t>(size, StartSize), 0);
    this->readable = got.has_value();
    this->startLength = got.value_or(0);
  }

  FileReader::FileReader(FileReader &&other) noexcept
    : descriptor(other.descriptor),
      owned(other.owned),
      readable(other.readable),
      size(other.size),
      startLength(other.startLength)
  {
    std::copy_n(other.start, other.startLength, this->start);
    other.owned = false;
  }

  FileReader::~FileReader()
  {
    if (this->owned)
      close(this->descriptor);
  }

  bool FileReader::Holds(std::uint64_t offset, std::uint64_t length) const
  {
    return offset <= this->size && length <= this->size - offset;
  }

  bool FileReader::Read(void *buffer, std::size_t length,
                        std::uint64_t offset) const
  {
    auto *bytes = static_cast<char *>(buffer);
    if (offset <= this->startLength && length <= this->startLength - offset)
    {
      std::copy_n(this->start + offset, length, bytes);
      return true;
    }
    return ReadUpTo(this->descriptor, bytes, length, offset) == length;
  }

  std::optional<std::string> FileReader::Bytes(std::uint64_t offset,
                                               std::uint64_t length) const
  {
    if (!this->Holds(offset, length))
      return std::nullopt;
    std::string bytes(length, '\0');
    if (!this->Read(bytes.data(), bytes.size(), offset))
      return std::nullopt;
    return bytes;
  }

  std::optional<std::string> FileReader::StringAt(std::uint64_t offset,
                                                  std::uint64_t length,
                                                  std::uint64_t at) const
  {
    // Read in pieces: a library's string table holds every symbol name,
    // of which only a few are wanted.
    constexpr std::size_t Piece = 256;
    if (!this->Holds(offset, length) || at >= length)
      return std::nullopt;
    std::string text;
    for (; at < length && text.size() < 4096;)
    {
      char piece[Piece];
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(Piece, length - at));
      if (!this->Read(piece, size, offset + at))
        return std::nullopt;
      const auto *end =
          static_cast<const char *>(std::memchr(piece, '\0', size));
      text.append(piece, end ? static_cast<std::size_t>(end - piece) : size);
      if (end)
        return text;
      at += size;
    }
    return std::nullopt;
  }
}
