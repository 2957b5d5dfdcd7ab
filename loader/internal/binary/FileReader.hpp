#ifndef TOVA_PLUGIN_LOADER_SRC_BINARY_FILEREADER_HPP_
#define TOVA_PLUGIN_LOADER_SRC_BINARY_FILEREADER_HPP_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/File.hpp"

namespace tova::plugin::detail
{
  /// \brief A regular file open for reading at offsets, with its start read
  /// at once.
  ///
  /// The start holds a library's headers and, as linkers lay libraries out,
  /// its program headers as well, so that checking a library costs one read.
  /// It reads only what lies within the file and never maps it.
  class FileReader
  {
  public:
    /// The most bytes read at once at the start.
    static constexpr std::size_t StartSize = 1024;

    /// Reads the start of the file open as `descriptor`, of `size` bytes;
    /// `owned` holds the descriptor when it is the reader's to close.
    FileReader(platform::NativeFile descriptor, std::uint64_t size,
               platform::FileHandle owned = platform::FileHandle());
    FileReader(FileReader &&other) noexcept;
    FileReader &operator=(FileReader &&) = delete;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;
    ~FileReader() = default;

    /// The file's size in bytes.
    std::uint64_t Size() const { return this->size; }

    /// False when reading the start failed.
    bool Readable() const { return this->readable; }

    /// The bytes read at the start: fewer than StartSize for a shorter file.
    std::string_view Start() const { return {this->start, this->startLength}; }

    /// True when the `length` bytes at `offset` lie within the file.
    bool Holds(std::uint64_t offset, std::uint64_t length) const;

    /// Reads exactly `length` bytes at `offset`, from the start when they
    /// lie within it; false on any shortfall.
    bool Read(void *buffer, std::size_t length, std::uint64_t offset) const;

    /// The `length` bytes at `offset`; none when they lie past the end of
    /// the file or cannot be read.
    std::optional<std::string> Bytes(std::uint64_t offset,
                                     std::uint64_t length) const;

    /// The string that starts `at` bytes into the table of `length` bytes
    /// at `offset`, of at most 4096 characters; none when it does not end
    /// within the table or cannot be read.
    std::optional<std::string> StringAt(std::uint64_t offset,
                                        std::uint64_t length,
                                        std::uint64_t at) const;

  private:
    platform::NativeFile descriptor;
    /// The descriptor when it is this reader's to close.
    platform::FileHandle owned;
    bool readable = false;
    std::uint64_t size;
    std::size_t startLength = 0;
    char start[StartSize];
  };
}

#endif
