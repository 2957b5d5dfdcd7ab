// Snapshots' mappings, and copied snapshots in a private directory of the
// temporary directory, for systems without sealed memory files.
#include "platform/Snapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "posix/CopyContents.hpp"

namespace tova::plugin::platform
{
  Snapshot::Snapshot(const void *bytes, std::size_t size, std::string loadPath)
    : bytes(bytes),
      size(size),
      loadPath(std::move(loadPath))
  {
  }

  Snapshot::Snapshot(Snapshot &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      size(std::exchange(other.size, 0)),
      loadPath(std::move(other.loadPath))
  {
  }

  Snapshot &Snapshot::operator=(Snapshot &&other) noexcept
  {
    std::swap(this->bytes, other.bytes);
    std::swap(this->size, other.size);
    std::swap(this->loadPath, other.loadPath);
    return *this;
  }

  Snapshot::~Snapshot()
  {
    if (this->bytes)
      munmap(const_cast<void *>(this->bytes), this->size);
  }

  CopiedSnapshot::CopiedSnapshot(const void *bytes, std::size_t size,
                                 std::string path)
    : Snapshot(bytes, size, path),
      file(std::move(path))
  {
  }

  CopiedSnapshot::CopiedSnapshot(CopiedSnapshot &&other) noexcept
    : Snapshot(std::move(other)),
      file(std::exchange(other.file, {}))
  {
  }

  CopiedSnapshot::~CopiedSnapshot()
  {
    // Once open, the library needs no file.
    if (!this->file.empty())
      unlink(this->file.c_str());
  }

  namespace
  {
    /// "no snapshot of its file could be written" and the like: a lack of
    /// disk space or descriptors, nothing said about the file.
    SnapshotFailure Exhausted(std::string reason)
    {
      return {SnapshotFailure::Kind::Exhausted, std::move(reason)};
    }

    std::string TemporaryRoot()
    {
      const char *root = std::getenv("TMPDIR");
      return root && *root ? root : "/tmp";
    }

    /// `<counter>-<basename>`, cut to the longest name the platform allows:
    /// the counter alone keeps it unique, and a library whose own name is
    /// close to the limit must load all the same.
    std::string SnapshotName(std::uint64_t counter, const std::string &name)
    {
      return (std::to_string(counter) + "-" + name).substr(0, NAME_MAX);
    }

    /// The `size` bytes of the copy `file`, mapped read-only; null for no
    /// bytes, nothing when they cannot be mapped.
    std::optional<const void *> MapCopy(int file, std::size_t size)
    {
      if (size == 0)
        return nullptr;
      void *bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
      if (bytes == MAP_FAILED)
        return std::nullopt;
      return bytes;
    }
  } // namespace

  SnapshotDirectory::~SnapshotDirectory()
  {
    if (!this->directory.empty())
      rmdir(this->directory.c_str());
  }

  std::string SnapshotDirectory::Directory(SnapshotFailure &failure)
  {
    if (!this->directory.empty())
      return this->directory;
    std::string name = TemporaryRoot() + "/tova-catalog-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
    {
      failure = Exhausted(std::string("no private directory for snapshots: ") +
                          std::strerror(errno));
      return {};
    }
    this->directory = buffer.data();
    return this->directory;
  }

  FileHandle SnapshotDirectory::NewFile(const std::string &name,
                                        std::string &path,
                                        SnapshotFailure &failure)
  {
    // Twice at most: a cleaner of the temporary directory may have removed
    // the private one, which is then made again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
      std::string into;
      {
        std::lock_guard<std::mutex> lock(this->mutex);
        into = this->Directory(failure);
        if (into.empty())
          return FileHandle();
        path = into + "/" + SnapshotName(++this->copies, name);
      }
      FileHandle file(
          open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
      if (file || errno != ENOENT)
        return file;
      std::lock_guard<std::mutex> lock(this->mutex);
      if (this->directory == into)
        this->directory.clear();
    }
    return FileHandle();
  }

  std::variant<CopiedSnapshot, SnapshotFailure> SnapshotDirectory::Copy(
      NativeFile source, const std::string &name)
  {
    std::string target;
    SnapshotFailure failure{SnapshotFailure::Kind::Exhausted, {}};
    const FileHandle to = this->NewFile(name, target, failure);
    if (!to && !failure.reason.empty())
      return failure;
    const std::optional<std::size_t> size =
        to ? CopyContents(source, to.Get()) : std::nullopt;
    if (!size)
    {
      if (to)
        unlink(target.c_str());
      return Exhausted("no snapshot of its file could be written");
    }
    // The copy removes its file from here on.
    const std::optional<const void *> bytes = MapCopy(to.Get(), *size);
    CopiedSnapshot copy(bytes.value_or(nullptr), *size, std::move(target));
    if (!bytes)
      return Exhausted("no snapshot of its file could be read");
    return copy;
  }
} // namespace tova::plugin::platform
