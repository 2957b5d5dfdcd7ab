#ifndef TOVA_PLUGIN_PLATFORM_SNAPSHOT_HPP_
#define TOVA_PLUGIN_PLATFORM_SNAPSHOT_HPP_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/File.hpp"

namespace tova::plugin::platform
{
  /// Why no snapshot was made.
  struct SnapshotFailure
  {
    enum class Kind
    {
      /// The platform offers no sealed memory files, or will not run code
      /// from them: snapshots in files serve instead.
      Unsupported,
      /// Descriptors, memory or disk space ran out: a later try may
      /// succeed.
      Exhausted,
      /// The library's file could not be read to the end.
      Unreadable,
    };

    Kind kind;
    /// One line, lower case, without a final period.
    std::string reason;
  };

  /// \brief A copy of a library's bytes that nobody else can change,
  /// readable in place and loadable by path.
  ///
  /// Whatever happens to the original file after the copy, the bytes read
  /// here are the bytes that the dynamic loader maps. Once the dynamic
  /// loader has opened the copy, it needs the snapshot no more: destroy it
  /// right after, keeping nothing per loaded library.
  class Snapshot
  {
  public:
    /// The copied bytes, mapped read-only; valid while this object lives.
    std::string_view Bytes() const
    {
      return {static_cast<const char *>(this->bytes), this->size};
    }

    /// The path to open the copy from. It differs from every path that
    /// this process was given before, so that the dynamic loader, which
    /// recognises a loaded library by the path string it was opened with,
    /// never takes it for one opened earlier.
    const std::string &LoadPath() const { return this->loadPath; }

  protected:
    Snapshot(const void *bytes, std::size_t size, std::string loadPath);
    Snapshot(Snapshot &&other) noexcept;
    Snapshot &operator=(Snapshot &&other) noexcept;
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    /// Unmaps the bytes.
    ~Snapshot();

  private:
    const void *bytes = nullptr;
    std::size_t size = 0;
    std::string loadPath;
  };

  /// \brief A snapshot in an anonymous memory file, sealed against every
  /// change: nothing is written to disk, and a process killed while it
  /// loads leaves nothing behind.
  ///
  /// The memory file lives as long as this object or, once the dynamic
  /// loader has mapped it, as long as the library stays loaded.
  class SealedSnapshot : public Snapshot
  {
  public:
    /// Copies every byte that `source` reads (from its start, whatever its
    /// position) and seals the copy, or says why not. `label` names the
    /// memory file where the system lists mappings, cut to the length
    /// that the system allows.
    static std::variant<SealedSnapshot, SnapshotFailure> Copy(
        NativeFile source, std::string_view label);

    SealedSnapshot(SealedSnapshot &&other) noexcept = default;
    SealedSnapshot &operator=(SealedSnapshot &&other) noexcept = default;
    ~SealedSnapshot() = default;

  private:
    SealedSnapshot(FileHandle memory, const void *bytes, std::size_t size,
                   std::string loadPath);

    FileHandle memory;
  };

  /// \brief A snapshot in a file of a private directory, where the system
  /// refuses sealed memory files: nobody else may write there, and the
  /// file is removed with the snapshot.
  class CopiedSnapshot : public Snapshot
  {
  public:
    CopiedSnapshot(CopiedSnapshot &&other) noexcept;
    CopiedSnapshot &operator=(CopiedSnapshot &&other) = delete;
    /// Removes the copy's file.
    ~CopiedSnapshot();

  private:
    friend class SnapshotDirectory;
    CopiedSnapshot(const void *bytes, std::size_t size, std::string path);

    /// The copy's file, to remove; empty once moved.
    std::string file;
  };

  /// \brief A private directory in the temporary directory, made on first
  /// use, that holds copied snapshots while their libraries are loaded.
  ///
  /// Every copy gets a name never used before in the process, so that the
  /// platform's loader, which recognises an open library by its path, sees
  /// a new library for every copy.
  class SnapshotDirectory
  {
  public:
    SnapshotDirectory() = default;
    SnapshotDirectory(const SnapshotDirectory &) = delete;
    SnapshotDirectory &operator=(const SnapshotDirectory &) = delete;
    /// Removes the directory; every copy has been removed before.
    ~SnapshotDirectory();

    /// Copies what the file open as `source` reads into the directory, as
    /// a file named after `name` (a file name, without directory); every
    /// failure is one of resources (Exhausted).
    std::variant<CopiedSnapshot, SnapshotFailure> Copy(NativeFile source,
                                                       const std::string &name);

  private:
    /// The directory, made now if needed; empty after setting `failure`.
    std::string Directory(SnapshotFailure &failure);

    /// Creates a new file for a copy named after `name` in the directory,
    /// made again if it is gone, and sets `path`; invalid (with `failure`
    /// set when the directory cannot be made) when that fails.
    FileHandle NewFile(const std::string &name, std::string &path,
                       SnapshotFailure &failure);

    std::mutex mutex;
    std::string directory;
    std::uint64_t copies = 0;
  };
} // namespace tova::plugin::platform

#endif
