/*
 * Wraps a file descriptor together with a size the caller supplies, and keeps a copy of up to
 * StartSize bytes from the file's start, read once at construction. Read serves ranges that lie
 * wholly inside that copy from memory and reads every other range from the descriptor. Holds
 * checks ranges against the stored size, not the file's current length. When `owned` holds the
 * descriptor, it is closed along with the reader.
 */
#include "binary/FileReader.hpp"

#include <algorithm>
#include <cstring>

namespace tova::plugin::detail
{
  FileReader::FileReader(platform::NativeFile descriptor, std::uint64_t size,
                         platform::FileHandle owned)
    : descriptor(descriptor),
      owned(std::move(owned)),
      size(size)
  {
    // When the read fails, the reader is marked unreadable and the start is empty. A short read
    // leaves startLength below the length requested.
    const std::optional<std::size_t> got = platform::ReadAt(
        descriptor, this->start, std::min<std::uint64_t>(size, StartSize), 0);
    this->readable = got.has_value();
    this->startLength = got.value_or(0);
  }

  FileReader::FileReader(FileReader &&other) noexcept
    : descriptor(other.descriptor),
      owned(std::move(other.owned)),
      readable(other.readable),
      size(other.size),
      startLength(other.startLength)
  {
    // Only the filled part of the start buffer is copied. The descriptor value is copied while
    // ownership of it moves.
    std::copy_n(other.start, other.startLength, this->start);
  }

  bool FileReader::Holds(std::uint64_t offset, std::uint64_t length) const
  {
    // Written so that offset plus length cannot wrap. With size 100, offset 90 and length 20, the
    // check compares 20 with 10 and fails. An offset equal to the size with a length of zero
    // passes.
    return offset <= this->size && length <= this->size - offset;
  }

  bool FileReader::Read(void *buffer, std::size_t length,
                        std::uint64_t offset) const
  {
    auto *bytes = static_cast<char *>(buffer);
    // Checked the same way as Holds, so that it cannot overflow.
    if (offset <= this->startLength && length <= this->startLength - offset)
    {
      std::copy_n(this->start + offset, length, bytes);
      return true;
    }
    // A short read counts as a failure.
    return platform::ReadAt(this->descriptor, bytes, length, offset) == length;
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
    // `at` is an offset into the table at `offset`, and it must lie inside that table.
    if (!this->Holds(offset, length) || at >= length)
      return std::nullopt;
    std::string text;
    // At most 256 bytes are read per step. A string that reaches the table's end without a null
    // byte, or that grows to 4096 characters before its null byte is found, gives nullopt.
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
