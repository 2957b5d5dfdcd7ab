#ifndef TOVA_PLUGIN_LOADER_SRC_BINARY_BINARYFILE_HPP_
#define TOVA_PLUGIN_LOADER_SRC_BINARY_BINARYFILE_HPP_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tova/plugin/Manifest.hpp>

#include "binary/FileReader.hpp"

namespace tova::plugin::detail
{
  /// One note of a given owner: its type and description.
  struct BinaryNote
  {
    std::uint32_t type;
    std::string description;
  };

  /// The names by which a library asks the dynamic loader for others.
  struct DynamicNames
  {
    /// The name the library answers to once loaded; empty without one.
    std::string soname;
    /// The libraries it needs, in the order given.
    std::vector<std::string> needed;
    /// The directories searched for them: its run path, or else its older
    /// form, split at the colons.
    std::vector<std::string> runPath;
  };

  /// A symbol of a library's dynamic symbol table.
  struct DynamicSymbol
  {
    /// Valid while the visit of the symbols lasts.
    std::string_view name;
    /// True for a GNU unique symbol, of which a process keeps one copy.
    bool unique;
    /// False for a symbol that the library needs rather than defines.
    bool defined;
  };

  /// The most bytes of notes that a file may hold; the reader never
  /// allocates more for them.
  constexpr std::uint64_t NoteSizeLimit = 64u << 20;

  /// The error of `kind` whose message names `path` and says `what`.
  ManifestError ManifestFailure(ManifestErrorKind kind, const std::string &path,
                                const std::string &what);

  /// \brief A library file open for reading, whatever its binary format.
  ///
  /// The one reader of libraries' headers: the format is told by the file's
  /// first bytes and read by its back end (ELF). It never maps the file and
  /// never waits on a pipe or a device.
  class BinaryFile
  {
  public:
    using Opened = std::variant<std::unique_ptr<BinaryFile>, ManifestError>;
    using NotesOrError = std::variant<std::vector<BinaryNote>, ManifestError>;
    /// Told each symbol in turn; returns false to stop.
    using SymbolVisitor = std::function<bool(const DynamicSymbol &)>;

    /// The regular file at `path` with its headers checked, or why it
    /// cannot be read (kinds other than NoManifest and Malformed).
    static Opened Open(const std::string &path);

    /// The same of a file already open as `descriptor`, which the caller
    /// keeps open while the result lives; `path` names it in messages.
    static Opened Open(platform::NativeFile descriptor,
                       const std::string &path);

    /// \brief Whether the library open as `descriptor`, of `size` bytes,
    /// is cut short: its headers place data that the platform maps and
    /// touches on loading past the file's end, which would kill the process
    /// with a bus error instead of failing.
    ///
    /// A file of a format or class that the platform does not load is left
    /// to the platform's checks: false.
    static bool IsTruncated(platform::NativeFile descriptor,
                            std::uint64_t size);

    /// \brief Whether the file open as `descriptor`, of `size` bytes, reads
    /// as a library still being written: empty, shorter than its format's
    /// header, zeros where that header goes (as a linker leaves a file that
    /// it sized first), or a library whose headers place any of its parts
    /// past its end.
    ///
    /// A complete file, however wrong, is false.
    static bool MayStillBeWritten(platform::NativeFile descriptor,
                                  std::uint64_t size);

    BinaryFile(const BinaryFile &) = delete;
    BinaryFile &operator=(const BinaryFile &) = delete;
    virtual ~BinaryFile() = default;

    /// The file's size in bytes.
    std::uint64_t Size() const { return this->file.Size(); }

    /// The notes of `owner`, in file order, or why they cannot be read.
    virtual NotesOrError Notes(const std::string &owner) const = 0;

    /// The names of the library's dynamic section: none for a file without
    /// one; nothing when the section or its strings cannot be read.
    virtual std::optional<DynamicNames> ReadDynamicNames() const = 0;

    /// Tells `visit` the symbols of the dynamic symbol table in turn; none
    /// when the table or its strings cannot be read.
    virtual void VisitDynamicSymbols(const SymbolVisitor &visit) const = 0;

  protected:
    BinaryFile(FileReader file, std::string path)
      : file(std::move(file)),
        path(std::move(path))
    {
    }

    FileReader file;
    /// The file's name in messages.
    std::string path;
  };

  /// The notes of `owner` of the library at `path`, or why they cannot be
  /// read.
  BinaryFile::NotesOrError ReadNotes(const std::string &path,
                                     const std::string &owner);

  /// The names of the dynamic section of the library at `path`; nothing
  /// when it cannot be read.
  std::optional<DynamicNames> ReadDynamicNames(const std::string &path);
}

#endif
