#include "watching/UnfinishedLibrary.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Descriptor.hpp"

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

    bool WithinFile(std::uint64_t offset, std::uint64_t size,
                    std::uint64_t fileSize)
    {
      return offset <= fileSize && size <= fileSize - offset;
    }

    /// Whether the first `size` bytes of a file can begin a library still
    /// being written: a part of the ELF magic, or zeros.
    bool CanBeginLibrary(const unsigned char *bytes, std::size_t size)
    {
      const std::size_t compared = std::min<std::size_t>(size, SELFMAG);
      return std::memcmp(bytes, ELFMAG, compared) == 0 ||
             std::all_of(bytes, bytes + compared,
                         [](unsigned char byte) { return byte == 0; });
    }

    /// The table of `count` entries at `offset`; empty when it cannot be
    /// read whole.
    template <class Entry>
    std::vector<Entry> ReadTable(int file, std::uint64_t offset,
                                 std::size_t count)
    {
      std::vector<Entry> table(count);
      const auto size = static_cast<ssize_t>(count * sizeof(Entry));
      if (pread(file, table.data(), static_cast<std::size_t>(size),
                static_cast<off_t>(offset)) != size)
        table.clear();
      return table;
    }

    /// Whether a table that the header places within the file holds an
    /// entry whose contents lie past its end.
    bool SegmentsPastTheEnd(int file, const Elf64_Ehdr &header,
                            std::uint64_t fileSize)
    {
      for (const Elf64_Phdr &segment :
           ReadTable<Elf64_Phdr>(file, header.e_phoff, header.e_phnum))
        if (!WithinFile(segment.p_offset, segment.p_filesz, fileSize))
          return true;
      for (const Elf64_Shdr &section :
           ReadTable<Elf64_Shdr>(file, header.e_shoff, header.e_shnum))
        if (section.sh_type != SHT_NOBITS &&
            !WithinFile(section.sh_offset, section.sh_size, fileSize))
          return true;
      return false;
    }
  }

  bool MayStillBeWritten(const std::string &path)
  {
    struct stat status;
    const detail::Descriptor file = OpenRegularFile(path, status);
    if (!file)
      return false;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    Elf64_Ehdr header{};
    const ssize_t got = pread(file.Get(), &header, sizeof(header), 0);
    if (got < 0 ||
        !CanBeginLibrary(header.e_ident, static_cast<std::size_t>(got)))
      return false;
    if (static_cast<std::size_t>(got) < sizeof(header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
      return true;
    if (header.e_ident[EI_CLASS] != ELFCLASS64 ||
        (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf64_Phdr)) ||
        (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr)))
      return false;
    return !WithinFile(header.e_phoff, header.e_phnum * sizeof(Elf64_Phdr),
                       fileSize) ||
           !WithinFile(header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr),
                       fileSize) ||
           SegmentsPastTheEnd(file.Get(), header, fileSize);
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
