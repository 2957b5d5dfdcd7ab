#ifndef TOVA_PLUGIN_CATALOG_SRC_SEALEDSNAPSHOT_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SEALEDSNAPSHOT_HPP_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "Descriptor.hpp"

namespace tova::plugin::detail
{
  /// Why no sealed snapshot was made.
  struct SnapshotFailure
  {
    enum class Kind
    {
      /// The platform offers no sealed memory files, or will not run code
      /// from them: snapshots in files serve instead.
      Unsupported,
      /// Descriptors or memory ran out: a later try may succeed.
      Exhausted,
      /// The library's file could not be read to the end.
      Unreadable,
    };

    Kind kind;
    /// One line, lower case, without a final period.
    std::string reason;
  };

  /// \brief A copy of a library's bytes in an anonymous memory file that
  /// nobody can change any more, readable in place and loadable by path.
  ///
  /// Whatever happens to the original file after the copy, the bytes read
  /// here are the bytes that the dynamic loader maps. Nothing is written to
  /// disk. The memory file lives as long as this object or, once the
  /// dynamic loader has mapped it, as long as the library stays loaded; so
  /// destroy the snapshot right after `dlopen`, keeping no descriptor per
  /// loaded library.
  class SealedSnapshot
  {
  public:
    /// Copies every byte that `source` reads (from its start, whatever its
    /// position) and seals the copy, or says why not. `label` names the
    /// memory file where the system lists mappings (/proc/PID/maps), cut
    /// to the length that the system allows.
    static std::variant<SealedSnapshot, SnapshotFailure> Copy(
        int source, std::string_view label);

    SealedSnapshot(SealedSnapshot &&other) noexcept;
    SealedSnapshot &operator=(SealedSnapshot &&other) noexcept;
    SealedSnapshot(const SealedSnapshot &) = delete;
    SealedSnapshot &operator=(const SealedSnapshot &) = delete;
    ~SealedSnapshot();

    /// The sealed bytes, mapped read-only (and executable, since the one
    /// mapping also shows that code may run from them); valid while this
    /// object lives.
    std::string_view Bytes() const;

    /// The path to `dlopen` the copy from. It names the memory file through
    /// /proc/self/fd and differs from every path that this process was
    /// given before, so that the dynamic loader, which recognises a loaded
    /// library by the path string it was opened with, never takes it for
    /// one opened earlier under a descriptor number since reused.
    const std::string &LoadPath() const { return this->loadPath; }

  private:
    SealedSnapshot(Descriptor memory, const void *bytes, std::size_t size);

    Descriptor memory;
    const void *bytes = nullptr;
    std::size_t size = 0;
    std::string loadPath;
  };
}

#endif
