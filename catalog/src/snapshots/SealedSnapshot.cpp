#include "snapshots/SealedSnapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

// Whether a memory file may be executed as a program (Linux 6.3); older C
// library headers lack them.
#ifndef MFD_EXEC
#define MFD_NOEXEC_SEAL 0x0008U
#define MFD_EXEC 0x0010U
#endif

namespace tova::plugin::detail
{
  namespace
  {
    using Kind = SnapshotFailure::Kind;

    /// The longest name that memfd_create takes.
    constexpr std::size_t LabelLimit = 249;

    bool IsExhaustion(int error)
    {
      return error == EMFILE || error == ENFILE || error == ENOMEM ||
             error == ENOSPC || error == EAGAIN || error == EFBIG;
    }

    /// The failure of a step (`what`) that failed with `error`: a lack of
    /// resources whatever the step, else `kind`.
    SnapshotFailure FailureOf(Kind kind, const char *what, int error)
    {
      return {IsExhaustion(error) ? Kind::Exhausted : kind,
              std::string(what) + ": " + std::strerror(error)};
    }

    Descriptor MakeMemoryFile(std::string_view label)
    {
      const std::string name(label.substr(0, LabelLimit));
      const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
      // Said explicitly, since newer kernels warn otherwise. Older ones
      // know neither flag (EINVAL); a system setting may forbid memory
      // files that could be executed (EACCES), which does not keep the
      // dynamic loader from mapping code from them: the probe tells.
      const int file = memfd_create(name.c_str(), flags | MFD_EXEC);
      if (file < 0 && errno == EINVAL)
        return Descriptor(memfd_create(name.c_str(), flags));
      if (file < 0 && errno == EACCES)
        return Descriptor(memfd_create(name.c_str(), flags | MFD_NOEXEC_SEAL));
      return Descriptor(file);
    }

    /// Copies what `source` reads from its start to `target`; the number
    /// of bytes, or nothing with errno set.
    std::optional<std::size_t> CopyAll(int source, int target)
    {
      off_t offset = 0;
      while (true)
      {
        const ssize_t sent = sendfile(target, source, &offset, 1u << 30);
        if (sent == 0)
          return static_cast<std::size_t>(offset);
        if (sent < 0 && errno != EINTR)
          return std::nullopt;
      }
    }

    bool Seal(int file)
    {
      return fcntl(file, F_ADD_SEALS,
                   F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) ==
             0;
    }

    /// Whether the system lets code run from `file`: a policy may forbid
    /// executable mappings of memory files, and the dynamic loader would
    /// then fail in a way that looks like a broken library.
    bool MayRunCodeFrom(int file)
    {
      const long page = sysconf(_SC_PAGESIZE);
      void *probe = mmap(nullptr, static_cast<std::size_t>(page),
                         PROT_READ | PROT_EXEC, MAP_PRIVATE, file, 0);
      if (probe == MAP_FAILED)
        return false;
      munmap(probe, static_cast<std::size_t>(page));
      return true;
    }

    /// The `size` bytes of `file`, mapped as code may be: one mapping both
    /// shows that the system lets code run from the memory file and holds
    /// the bytes to read, where a probe beside a plain mapping would cost a
    /// second mapping on every load. Null for no bytes, after a successful
    /// probe.
    std::variant<const void *, SnapshotFailure> MapRunnable(int file,
                                                            std::size_t size)
    {
      if (size != 0)
      {
        void *bytes =
            mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, file, 0);
        if (bytes != MAP_FAILED)
          return bytes;
      }
      const int error = errno;
      // The probe alone tells a refusal to run code from a mapping that
      // failed for its size.
      if (!MayRunCodeFrom(file))
        return FailureOf(Kind::Unsupported,
                         "the system refuses to run code from memory files",
                         errno);
      if (size != 0)
        return FailureOf(Kind::Unsupported, "the memory file cannot be mapped",
                         error);
      return nullptr;
    }

    /// A path to `file` that no earlier snapshot of this process had:
    /// "/proc/self/fd/", then the snapshot's number in binary, highest bit
    /// first, a one as "./" and a zero as "/" (both lead the kernel back to
    /// the same directory), then the descriptor.
    ///
    /// The dynamic loader takes a path that equals, as a string, the name
    /// of a loaded library for that library, without opening anything; a
    /// path it has not seen it opens and compares the file's device and
    /// inode, which differ for every memory file while it is mapped. The
    /// numbers never repeat as long as one copy of this code makes every
    /// snapshot of the process.
    std::string UniquePath(int file)
    {
      static std::atomic<std::uint64_t> snapshots{0};
      std::string bits;
      for (std::uint64_t number = ++snapshots; number != 0; number >>= 1)
        bits.insert(0, number & 1 ? "./" : "/");
      return "/proc/self/fd/" + bits + std::to_string(file);
    }

    bool Reaches(const std::string &path, int file)
    {
      struct stat byPath, byDescriptor;
      return stat(path.c_str(), &byPath) == 0 &&
             fstat(file, &byDescriptor) == 0 &&
             byPath.st_dev == byDescriptor.st_dev &&
             byPath.st_ino == byDescriptor.st_ino;
    }
  }

  std::variant<SealedSnapshot, SnapshotFailure> SealedSnapshot::Copy(
      int source, std::string_view label)
  {
    Descriptor memory = MakeMemoryFile(label);
    if (!memory)
      return FailureOf(Kind::Unsupported,
                       "no sealable memory file could be made", errno);
    const std::optional<std::size_t> size = CopyAll(source, memory.Get());
    if (!size)
      return FailureOf(Kind::Unreadable, "its file cannot be read", errno);
    if (!Seal(memory.Get()))
      return FailureOf(Kind::Unsupported, "the memory file cannot be sealed",
                       errno);
    auto mapped = MapRunnable(memory.Get(), *size);
    if (auto *failure = std::get_if<SnapshotFailure>(&mapped))
      return std::move(*failure);
    const void *bytes = std::get<const void *>(mapped);
    SealedSnapshot snapshot(std::move(memory), bytes, *size);
    if (!Reaches(snapshot.loadPath, snapshot.memory.Get()))
      return SnapshotFailure{Kind::Unsupported,
                             "the memory file cannot be reached through "
                             "/proc/self/fd"};
    return snapshot;
  }

  SealedSnapshot::SealedSnapshot(Descriptor memory, const void *bytes,
                                 std::size_t size)
    : memory(std::move(memory)),
      bytes(bytes),
      size(size),
      loadPath(UniquePath(this->memory.Get()))
  {
  }

  SealedSnapshot::SealedSnapshot(SealedSnapshot &&other) noexcept
    : memory(std::move(other.memory)),
      bytes(std::exchange(other.bytes, nullptr)),
      size(std::exchange(other.size, 0)),
      loadPath(std::move(other.loadPath))
  {
  }

  SealedSnapshot &SealedSnapshot::operator=(SealedSnapshot &&other) noexcept
  {
    std::swap(this->memory, other.memory);
    std::swap(this->bytes, other.bytes);
    std::swap(this->size, other.size);
    std::swap(this->loadPath, other.loadPath);
    return *this;
  }

  SealedSnapshot::~SealedSnapshot()
  {
    if (this->bytes)
      munmap(const_cast<void *>(this->bytes), this->size);
  }

  std::string_view SealedSnapshot::Bytes() const
  {
    return {static_cast<const char *>(this->bytes), this->size};
  }
}
