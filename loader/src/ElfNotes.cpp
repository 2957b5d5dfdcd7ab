/*
 * Reads ELF files of the platform's own class and byte order with `pread` alone, touching only
 * byte ranges checked against the file's size. `ElfFile::Open` opens a regular file without
 * blocking, checks its header and loads the section header table. `Holds`, `Contents` and
 * `StringAt` then read section data from that table. `ReadElfNotes` walks every note section, caps
 * their total size, and keeps the notes whose owner name matches exactly. `ReadDynamicNames` reads
 * the first dynamic section and resolves its needed, soname and run-path strings through the
 * string table that the section's `sh_link` names. Failures come back as `ManifestError` values
 * whose message names the path.
 */
#include "ElfNotes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tova::plugin::detail
{
  ManifestError ManifestFailure(ManifestErrorKind kind,
                                const std::string &path,
                                const std::string &what)
  {
    // For example, the kind NotElf with path `/a/b.so` gives "Cannot read the manifest of
    // [/a/b.so]: not an ELF file".
    return {kind, "Cannot read the manifest of [" + path + "]: " + what};
  }

  namespace
  {
    using Kind = ManifestErrorKind;

    // Only the platform's own kind of library can be loaded, and so only
    // its kind carries a manifest worth reading.
    constexpr unsigned char NativeByteOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

    using NotesOrError = std::variant<std::vector<ElfNote>, ManifestError>;
    using SectionsOrError =
        std::variant<std::vector<Elf64_Shdr>, ManifestError>;

    ManifestError CannotRead(const std::string &path)
    {
      return ManifestFailure(Kind::Unreadable, path, "the file cannot be read");
    }

    /// True when the `size` bytes at `offset` lie within a file of
    /// `fileSize` bytes.
    bool WithinFile(std::uint64_t offset, std::uint64_t size,
                    std::uint64_t fileSize)
    {
      // Compares `size` against the room left rather than adding `offset + size`, which could
      // wrap. With offset 10, size 2^64-5 and fileSize 100, the sum would wrap to 5 and pass,
      // while `size <= 90` rightly fails.
      return offset <= fileSize && size <= fileSize - offset;
    }

    /// Reads exactly `size` bytes at `offset`; false on any shortfall.
    bool ReadExactly(int file, void *buffer, std::size_t size,
                     std::uint64_t offset)
    {
      auto *bytes = static_cast<char *>(buffer);
      while (size > 0)
      {
        const ssize_t got =
            pread(file, bytes, size, static_cast<off_t>(offset));
        // A read cut off by a signal is retried at the same offset rather than treated as a
        // failure.
        if (got < 0 && errno == EINTR)
          continue;
        // Zero bytes means the file ended before `size` bytes were read, so a short file counts as
        // a failure like an error does.
        if (got <= 0)
          return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
      }
      return true;
    }

    std::uint64_t PaddedTo(std::uint64_t size, std::uint64_t alignment)
    {
      // Rounds up to a multiple of `alignment`, which must not be zero; callers pass only 4 or 8.
      // For example, 17 with alignment 4 gives 20.
      return (size + alignment - 1) / alignment * alignment;
    }

    /// Appends the notes of `owner` found in the note section `bytes`,
    /// whose description and next note start at multiples of `alignment`
    /// from the note's start; false when a note runs past the section.
    bool CollectNotes(const std::string &bytes, std::uint64_t alignment,
                      const std::string &owner, std::vector<ElfNote> &notes)
    {
      std::uint64_t at = 0;
      // Cannot underflow: each step below is first checked to end within `bytes`, so `at` never
      // passes its size.
      while (bytes.size() - at >= sizeof(Elf64_Nhdr))
      {
        Elf64_Nhdr header;
        std::memcpy(&header, bytes.data() + at, sizeof(header));
        // Offsets are relative to the note's start. With a 12-byte header, `n_namesz` 5 and
        // alignment 4, the description starts at 20; with `n_descsz` 10 the next note starts at
        // 32. The 32-bit sizes cannot make these 64-bit sums overflow.
        const std::uint64_t description =
            PaddedTo(sizeof(header) + header.n_namesz, alignment);
        const std::uint64_t next =
            PaddedTo(description + header.n_descsz, alignment);
        // `next` is at least the 12-byte header, so the loop always advances; a note that runs
        // past the section makes the whole section malformed.
        if (!WithinFile(at, next, bytes.size()))
          return false;
        const std::string_view name(bytes.data() + at + sizeof(header),
                                    header.n_namesz);
        // The name must be exactly `owner` followed by its terminating null. For an owner of 3
        // characters, `n_namesz` must be 4; any other name is skipped.
        if (name.size() == owner.size() + 1 && name.back() == '\0' &&
            name.substr(0, owner.size()) == owner)
          notes.push_back({header.n_type,
                           bytes.substr(at + description, header.n_descsz)});
        at += next;
      }
      // Leftover bytes too few for a header also make the section malformed.
      return at == bytes.size();
    }

    /// Checks the class, byte order and section header size of an ELF
    /// header.
    std::optional<ManifestError> CheckIdentification(
        const std::string &path, const Elf64_Ehdr &header)
    {
      // Only 64-bit files in the host's byte order are read, since the structures below are copied
      // straight from the file.
      if (header.e_ident[EI_CLASS] != ELFCLASS64 ||
          header.e_ident[EI_DATA] != NativeByteOrder)
        return ManifestFailure(Kind::UnsupportedElf, path,
                               "an ELF file of another class or byte order "
                               "than this platform's");
      // The table is read straight into `Elf64_Shdr` records, so any other entry size is refused.
      // A file without sections has nothing to misread.
      if (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr))
        return ManifestFailure(Kind::NotElf, path,
                               "not a valid ELF file: unexpected section "
                               "header size");
      return std::nullopt;
    }

    /// Reads the note sections of `file`.
    NotesOrError ReadNoteSections(const ElfFile &file, const std::string &path,
                                  const std::string &owner)
    {
      std::vector<ElfNote> notes;
      std::uint64_t total = 0;
      // Sections of other types are skipped; the notes come out in section order, then in their
      // order within each section.
      for (const Elf64_Shdr &section : file.Sections())
      {
        if (section.sh_type != SHT_NOTE)
          continue;
        if (!file.Holds(section))
          return ManifestFailure(Kind::NotElf, path,
                                 "not a valid ELF file: a note section lies "
                                 "past the end of the file");
        // Counted before `Contents` allocates, so no more than the limit is ever read into memory.
        // Each size was just checked against the file, so the sum cannot wrap before it passes the
        // limit.
        total += section.sh_size;
        if (total > NoteSizeLimit)
          return ManifestFailure(Kind::Malformed, path,
                                 "malformed manifest: the notes exceed 64 MiB");
        const std::optional<std::string> bytes = file.Contents(section);
        if (!bytes)
          return CannotRead(path);
        // Any declared alignment other than 8, zero included, is read as 4.
        const std::uint64_t alignment = section.sh_addralign == 8 ? 8 : 4;
        if (!CollectNotes(*bytes, alignment, owner, notes))
          return ManifestFailure(Kind::Malformed, path,
                                 "malformed manifest: a note runs past the "
                                 "end of its section");
      }
      return notes;
    }

    /// The section headers of the file open as `file`, of `fileSize` bytes,
    /// after its ELF header is checked.
    SectionsOrError ReadSectionHeaders(int file, std::uint64_t fileSize,
                                       const std::string &path)
    {
      Elf64_Ehdr header{};
      // A file shorter than a header is read only as far as it goes. The zero-filled rest then
      // fails the magic check when even the magic is missing, and otherwise fails the check for a
      // cut-short file.
      const std::size_t headerSize =
          std::min<std::uint64_t>(fileSize, sizeof(header));
      if (!ReadExactly(file, &header, headerSize, 0))
        return CannotRead(path);
      if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return ManifestFailure(Kind::NotElf, path, "not an ELF file");
      if (headerSize < sizeof(header))
        return ManifestFailure(Kind::NotElf, path,
                               "not a valid ELF file: it is cut short");
      if (auto refused = CheckIdentification(path, header))
        return *refused;

      std::vector<Elf64_Shdr> sections;
      // A file with no sections is valid and simply has no notes or dynamic names.
      if (header.e_shnum == 0)
        return sections;
      // `e_shnum` is 16 bits wide, so the table is at most 65535 entries of 64 bytes and the
      // product cannot overflow.
      const std::uint64_t tableSize = header.e_shnum * sizeof(Elf64_Shdr);
      if (!WithinFile(header.e_shoff, tableSize, fileSize))
        return ManifestFailure(Kind::NotElf, path,
                               "not a valid ELF file: the section headers "
                               "lie past the end of the file");
      sections.resize(header.e_shnum);
      if (!ReadExactly(file, sections.data(), tableSize, header.e_shoff))
        return CannotRead(path);
      return sections;
    }
  }

  // The size stays 0 until `Open` sets it from `fstat`.
  ElfFile::ElfFile(int descriptor) : descriptor(descriptor), size(0) {}

  ElfFile::ElfFile(ElfFile &&other) noexcept
    : descriptor(other.descriptor), size(other.size),
      sections(std::move(other.sections))
  {
    // The moved-from object gives up its descriptor, so exactly one destructor closes it.
    other.descriptor = -1;
  }

  ElfFile::~ElfFile()
  {
    if (this->descriptor >= 0)
      close(this->descriptor);
  }

  std::variant<ElfFile, ManifestError> ElfFile::Open(const std::string &path)
  {
    using Opened = std::variant<ElfFile, ManifestError>;
    // A null byte would end the C string early and open a different path.
    if (path.find('\0') != std::string::npos)
      return ManifestFailure(Kind::Unreadable, path,
                             "the path contains a null byte");
    // Not blocking: opening a named pipe would wait for a writer.
    ElfFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // The object already holds the descriptor, so every early return below closes it; a failed
    // `open` leaves -1, which the destructor skips.
    if (file.descriptor < 0)
      return ManifestFailure(Kind::Unreadable, path, std::strerror(errno));
    struct stat status;
    if (fstat(file.descriptor, &status) != 0)
      return ManifestFailure(Kind::Unreadable, path, std::strerror(errno));
    // Directories, devices and pipes are refused before any byte is read.
    if (!S_ISREG(status.st_mode))
      return ManifestFailure(Kind::Unreadable, path, "not a regular file");
    file.size = static_cast<std::uint64_t>(status.st_size);
    SectionsOrError read =
        ReadSectionHeaders(file.descriptor, file.size, path);
    if (auto *error = std::get_if<ManifestError>(&read))
      return std::move(*error);
    file.sections = std::move(std::get<std::vector<Elf64_Shdr>>(read));
    return Opened(std::move(file));
  }

  bool ElfFile::Holds(const Elf64_Shdr &section) const
  {
    return WithinFile(section.sh_offset, section.sh_size, this->size);
  }

  std::optional<std::string> ElfFile::Contents(const Elf64_Shdr &section) const
  {
    if (!this->Holds(section))
      return std::nullopt;
    std::string bytes(section.sh_size, '\0');
    if (!ReadExactly(this->descriptor, bytes.data(), bytes.size(),
                     section.sh_offset))
      return std::nullopt;
    return bytes;
  }

  std::optional<std::string> ElfFile::StringAt(const Elf64_Shdr &table,
                                               std::uint64_t offset) const
  {
    // Read in pieces: a library's string table holds every symbol name,
    // of which only a few are wanted.
    constexpr std::size_t Piece = 256;
    // The whole table must lie within the file, and the string must start inside it.
    if (!this->Holds(table) || offset >= table.sh_size)
      return std::nullopt;
    std::string text;
    // Stops after 4096 characters gathered without a terminator, which gives none.
    for (std::uint64_t at = offset; at < table.sh_size && text.size() < 4096;)
    {
      char piece[Piece];
      const auto size = static_cast<std::size_t>(
          std::min<std::uint64_t>(Piece, table.sh_size - at));
      if (!ReadExactly(this->descriptor, piece, size, table.sh_offset + at))
        return std::nullopt;
      const auto *end =
          static_cast<const char *>(std::memchr(piece, '\0', size));
      // Keeps the bytes up to the null, or the whole piece when it has none and the string goes
      // on.
      text.append(piece, end ? static_cast<std::size_t>(end - piece) : size);
      if (end)
        return text;
      at += size;
    }
    // The string ran to the end of its table without a terminator.
    return std::nullopt;
  }

  namespace
  {
    std::vector<std::string> SplitAtColons(const std::string &text)
    {
      std::vector<std::string> parts;
      for (std::size_t start = 0; start < text.size();)
      {
        // A missing colon counts as one at the end. "a::b" gives "a", "", "b"; ":a" gives "", "a";
        // a trailing colon adds no empty part; an empty text gives no parts.
        const std::size_t colon = std::min(text.find(':', start), text.size());
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
      }
      return parts;
    }

    /// The names that the dynamic entries `entries` give in the string
    /// table `strings` of `file`; nothing when one lies outside it.
    std::optional<ElfDynamicNames> NamesOf(const ElfFile &file,
                                           const std::string &entries,
                                           const Elf64_Shdr &strings)
    {
      ElfDynamicNames names;
      std::optional<std::string> runPath, oldRunPath;
      // Only whole entries are read; any trailing bytes too short for an entry are ignored.
      for (std::size_t at = 0; entries.size() - at >= sizeof(Elf64_Dyn);
           at += sizeof(Elf64_Dyn))
      {
        Elf64_Dyn entry;
        std::memcpy(&entry, entries.data() + at, sizeof(entry));
        // DT_NULL ends the table even when more entries follow it.
        if (entry.d_tag == DT_NULL)
          break;
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_SONAME &&
            entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH)
          continue;
        std::optional<std::string> text =
            file.StringAt(strings, entry.d_un.d_val);
        // Any string that cannot be resolved voids the whole result, not just that entry.
        if (!text)
          return std::nullopt;
        if (entry.d_tag == DT_NEEDED)
          names.needed.push_back(std::move(*text));
        else if (entry.d_tag == DT_SONAME)
          names.soname = std::move(*text);
        else
          (entry.d_tag == DT_RUNPATH ? runPath : oldRunPath) = std::move(text);
      }
      // The dynamic loader ignores the older form beside the newer.
      names.runPath =
          SplitAtColons(runPath ? *runPath : oldRunPath.value_or(""));
      return names;
    }
  }

  std::optional<ElfDynamicNames> ReadDynamicNames(const std::string &path)
  {
    const std::variant<ElfFile, ManifestError> opened = ElfFile::Open(path);
    const ElfFile *file = std::get_if<ElfFile>(&opened);
    // Why the file could not be opened is dropped here; the caller sees only that there are no
    // names.
    if (!file)
      return std::nullopt;
    const std::vector<Elf64_Shdr> &sections = file->Sections();
    for (const Elf64_Shdr &section : sections)
    {
      if (section.sh_type != SHT_DYNAMIC)
        continue;
      // `sh_link` indexes the section table; an index past its end cannot name the string table.
      if (section.sh_link >= sections.size())
        return std::nullopt;
      const std::optional<std::string> entries = file->Contents(section);
      if (!entries)
        return std::nullopt;
      // Only the first dynamic section is read, and its result is returned whatever it is.
      return NamesOf(*file, *entries, sections[section.sh_link]);
    }
    // A file with no dynamic section, such as a plain object file, yields empty names.
    return ElfDynamicNames{};
  }

  NotesOrError ReadElfNotes(const std::string &path, const std::string &owner)
  {
    std::variant<ElfFile, ManifestError> opened = ElfFile::Open(path);
    // Open's error is passed on unchanged, so its kind tells an unreadable file from one that is
    // not ELF.
    if (auto *error = std::get_if<ManifestError>(&opened))
      return std::move(*error);
    return ReadNoteSections(std::get<ElfFile>(opened), path, owner);
  }
}
