#ifndef TOVA_PLUGIN_LOADER_SRC_ELFNOTES_HPP_
#define TOVA_PLUGIN_LOADER_SRC_ELFNOTES_HPP_

#include <elf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tova/plugin/Manifest.hpp>

namespace tova::plugin::detail
{
  /// One ELF note of a given owner: its type and description.
  struct ElfNote
  {
    std::uint32_t type;
    std::string description;
  };

  /// The most bytes of note sections that a file may hold; the reader never
  /// allocates more for them.
  constexpr std::uint64_t NoteSizeLimit = 64u << 20;

  /// The error of `kind` whose message names `path` and says `what`.
  ManifestError ManifestFailure(ManifestErrorKind kind,
                                const std::string &path,
                                const std::string &what);

  /// An ELF file of the platform's own kind, open for reading, with its
  /// section headers. It reads with `pread` only what lies within the file,
  /// never maps it, and never waits on a pipe or a device.
  class ElfFile
  {
  public:
    /// The regular file at `path` with its ELF header checked and its
    /// section headers read, or why it cannot be read (kinds other than
    /// NoManifest and Malformed).
    static std::variant<ElfFile, ManifestError> Open(const std::string &path);

    ElfFile(ElfFile &&other) noexcept;
    ElfFile &operator=(ElfFile &&) = delete;
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    ~ElfFile();

    /// The section headers, in file order.
    const std::vector<Elf64_Shdr> &Sections() const
    {
      return this->sections;
    }

    /// The file's size in bytes.
    std::uint64_t Size() const
    {
      return this->size;
    }

    /// True when the contents of `section` lie within the file.
    bool Holds(const Elf64_Shdr &section) const;

    /// The contents of `section`; none when they lie past the end of the
    /// file or cannot be read.
    std::optional<std::string> Contents(const Elf64_Shdr &section) const;

    /// The string that starts at `offset` of the string table `table`, of
    /// at most 4096 characters; none when it does not end within the table
    /// or cannot be read.
    std::optional<std::string> StringAt(const Elf64_Shdr &table,
                                        std::uint64_t offset) const;

  private:
    explicit ElfFile(int descriptor);

    int descriptor;
    std::uint64_t size;
    std::vector<Elf64_Shdr> sections;
  };

  /// The names in the dynamic section of a library, as the dynamic loader
  /// reads them to find what the library needs.
  struct ElfDynamicNames
  {
    /// The name the library answers to once loaded (DT_SONAME); empty
    /// without one.
    std::string soname;
    /// The libraries it needs (DT_NEEDED), in the order given.
    std::vector<std::string> needed;
    /// The directories searched for them: its run path (DT_RUNPATH), or
    /// else its older form (DT_RPATH), split at the colons.
    std::vector<std::string> runPath;
  };

  /// The names of the dynamic section of the ELF file at `path`, found
  /// through the section headers: none for a file without that section;
  /// nothing when the file, the section or its strings cannot be read.
  std::optional<ElfDynamicNames> ReadDynamicNames(const std::string &path);

  /// The notes of `owner` in the note sections of the ELF file at `path`,
  /// in file order, or why they cannot be read (kinds other than
  /// NoManifest and Malformed).
  std::variant<std::vector<ElfNote>, ManifestError> ReadElfNotes(
      const std::string &path, const std::string &owner);
}

#endif
