#include "snapshots/SnapshotDirectory.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Descriptor.hpp"

namespace tova::plugin
{
  namespace
  {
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

    /// Copies what `from` reads, from its start, to `to`; false on any
    /// failure.
    bool CopyContents(int from, int to)
    {
      off_t offset = 0;
      while (true)
      {
        const ssize_t sent = sendfile(to, from, &offset, 1u << 30);
        if (sent == 0)
          return true;
        if (sent < 0 && errno != EINTR)
          return false;
      }
    }
  }

  SnapshotDirectory::~SnapshotDirectory()
  {
    if (!this->directory.empty())
      rmdir(this->directory.c_str());
  }

  std::string SnapshotDirectory::Directory(LoadFailure &failure)
  {
    if (!this->directory.empty())
      return this->directory;
    std::string name = TemporaryRoot() + "/tova-catalog-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
    {
      failure = {std::string("no private directory for snapshots: ") +
                     std::strerror(errno),
                 false};
      return {};
    }
    this->directory = buffer.data();
    return this->directory;
  }

  int SnapshotDirectory::NewFile(const std::string &name, std::string &path,
                                 LoadFailure &failure)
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
          return -1;
        path = into + "/" + SnapshotName(++this->copies, name);
      }
      const int file =
          open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
      if (file >= 0 || errno != ENOENT)
        return file;
      std::lock_guard<std::mutex> lock(this->mutex);
      if (this->directory == into)
        this->directory.clear();
    }
    return -1;
  }

  std::string SnapshotDirectory::Copy(int source, const std::string &name,
                                      LoadFailure &failure)
  {
    std::string target;
    const detail::Descriptor to(this->NewFile(name, target, failure));
    if (!to && !failure.reason.empty())
      return {};
    if (!to || !CopyContents(source, to.Get()))
    {
      // Disk space or descriptors: nothing said about the file.
      failure = {"no snapshot of its file could be written", false};
      if (to)
        unlink(target.c_str());
      return {};
    }
    return target;
  }
}
