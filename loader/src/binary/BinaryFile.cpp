/*
 * Opens a library file, either by path or from a descriptor the caller already holds, and checks
 * that it is a readable regular file that begins with the ELF magic. It then hands the file to the
 * ELF back end, which returns either an opened BinaryFile or a ManifestError that says why it
 * could not. Both Open overloads go through OpenDescriptor, and only the path form passes
 * ownership, so the reader closes the descriptor only in that case. IsTruncated and
 * MayStillBeWritten wrap a descriptor and a size supplied by the caller, without opening anything.
 * ReadNotes and ReadDynamicNames open by path and query the result in a single call.
 */
#include "binary/BinaryFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binary/ElfFile.hpp"

namespace tova::plugin::detail
{
  ManifestError ManifestFailure(ManifestErrorKind kind, const std::string &path,
                                const std::string &what)
  {
    // The path goes in brackets: for a path "/x.so" and what "not an ELF file", the message reads
    // "Cannot read the manifest of [/x.so]: not an ELF file".
    return {kind, "Cannot read the manifest of [" + path + "]: " + what};
  }

  namespace
  {
    using Kind = ManifestErrorKind;

    // It reads errno at the time of the call, so it means something only when called directly
    // after the platform call that failed.
    ManifestError SystemFailure(const std::string &path)
    {
      return ManifestFailure(Kind::Unreadable, path, std::strerror(errno));
    }

    /// Reads the file open as `descriptor` in the format that its start
    /// tells; `owned` holds it when it is the reader's to close.
    BinaryFile::Opened OpenDescriptor(platform::NativeFile descriptor,
                                      platform::FileHandle owned,
                                      const std::string &path)
    {
      const std::optional<platform::FileStatus> status =
          platform::StatusOf(descriptor);
      if (!status)
        return SystemFailure(path);
      if (status->type != platform::FileType::Regular)
        return ManifestFailure(Kind::Unreadable, path, "not a regular file");
      // The size comes from the status. The reader copies the file's first bytes when it is
      // constructed, so a read failure shows up in Readable().
      FileReader file(descriptor, status->stamp.size, std::move(owned));
      // The start must hold as many bytes as the smaller of the file size and StartSize. For
      // example, a 10-byte file needs all 10 bytes, so a short read is reported as unreadable.
      if (!file.Readable() ||
          file.Start().size() <
              std::min<std::uint64_t>(file.Size(), FileReader::StartSize))
        return ManifestFailure(Kind::Unreadable, path,
                               "the file cannot be read");
      // Files without the magic get the kind NotElf, which callers can tell apart from Unreadable.
      if (!elf::Recognises(file))
        return ManifestFailure(Kind::NotElf, path, "not an ELF file");
      return elf::Open(std::move(file), path);
    }
  }

  BinaryFile::Opened BinaryFile::Open(const std::string &path)
  {
    // A system call would stop at the null byte and so open a different, shorter path.
    if (path.find('\0') != std::string::npos)
      return ManifestFailure(Kind::Unreadable, path,
                             "the path contains a null byte");
    // Not blocking: opening a named pipe would wait for a writer.
    platform::FileHandle file = platform::OpenForReading(path);
    if (!file)
      return SystemFailure(path);
    // The descriptor is taken out before the move. The handle's move into the parameter and the
    // argument list are evaluated in an unspecified order, so calling Get() inline could read an
    // emptied handle.
    const platform::NativeFile descriptor = file.Get();
    return OpenDescriptor(descriptor, std::move(file), path);
  }

  BinaryFile::Opened BinaryFile::Open(platform::NativeFile descriptor,
                                      const std::string &path)
  {
    // An empty handle leaves the descriptor with the caller, who must keep it open for the whole
    // call and close it afterwards.
    return OpenDescriptor(descriptor, platform::FileHandle(), path);
  }

  bool BinaryFile::IsTruncated(platform::NativeFile descriptor,
                               std::uint64_t size)
  {
    const FileReader file(descriptor, size);
    // Truncation is judged only for readable ELF files; any other file gives false.
    return file.Readable() && elf::Recognises(file) && elf::IsTruncated(file);
  }

  bool BinaryFile::MayStillBeWritten(platform::NativeFile descriptor,
                                     std::uint64_t size)
  {
    // An unfinished file may not yet show its format: the back end judges
    // the start of any file.
    const FileReader file(descriptor, size);
    return file.Readable() && elf::MayStillBeWritten(file);
  }

  BinaryFile::NotesOrError ReadNotes(const std::string &path,
                                     const std::string &owner)
  {
    BinaryFile::Opened opened = BinaryFile::Open(path);
    if (auto *error = std::get_if<ManifestError>(&opened))
      return std::move(*error);
    // The opened file is destroyed on return, which closes its descriptor once the notes have been
    // copied out.
    return std::get<std::unique_ptr<BinaryFile>>(opened)->Notes(owner);
  }

  std::optional<DynamicNames> ReadDynamicNames(const std::string &path)
  {
    const BinaryFile::Opened opened = BinaryFile::Open(path);
    const auto *file = std::get_if<std::unique_ptr<BinaryFile>>(&opened);
    // Any failure to open gives nullopt, and the reason is dropped.
    if (!file)
      return std::nullopt;
    return (*file)->ReadDynamicNames();
  }
}
