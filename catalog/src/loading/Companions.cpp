// Loading the libraries that a catalog's library needs beside it.
#include "loading/Companions.hpp"
#include "loading/Loading.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include <binary/BinaryFile.hpp>
#include <detail/WriteMessage.hpp>

#include "platform/DynamicLibrary.hpp"
#include "platform/File.hpp"

namespace tova::plugin
{
  namespace
  {
    /// How many companions deep a chain of them may go.
    constexpr unsigned DepthLimit = 8;

    std::string DirectoryOf(const std::string &path)
    {
      const auto slash = path.rfind('/');
      if (slash == std::string::npos)
        return ".";
      return slash == 0 ? "/" : path.substr(0, slash);
    }

    /// The directory that the run path's `entry` names for a library in
    /// `origin` when it lies beside it ($ORIGIN, or below it); nothing for
    /// another, which the dynamic loader searches on its own.
    std::optional<std::string> BesideDirectory(const std::string &entry,
                                               const std::string &origin)
    {
      for (const std::string_view token : {"$ORIGIN", "${ORIGIN}"})
      {
        if (entry.compare(0, token.size(), token) != 0)
          continue;
        const std::string rest = entry.substr(token.size());
        if ((rest.empty() || rest[0] == '/') &&
            rest.find('$') == std::string::npos)
          return origin + rest;
      }
      return std::nullopt;
    }

    /// The file that the dynamic loader would take for the library needed
    /// as `name` by a library in `origin` whose run path is `runPath`,
    /// when it lies beside it; empty otherwise.
    std::string FindBeside(const std::string &name,
                           const std::vector<std::string> &runPath,
                           const std::string &origin)
    {
      // A name with a slash is a path, which no run path is asked for.
      if (name.find('/') != std::string::npos)
        return {};
      for (const std::string &entry : runPath)
        if (const auto directory = BesideDirectory(entry, origin))
        {
          const std::string candidate = *directory + "/" + name;
          if (platform::StatusAt(candidate))
            return candidate;
        }
      return {};
    }

    /// Whether a library that answers to `name` is loaded already: the
    /// dynamic loader then takes it, and looks for no file.
    bool LoadedAlready(const std::string &name)
    {
      return platform::LoadedLibrary(name) != nullptr;
    }

    /// Opens the copy at `snapshot` as the dynamic loader's own; null after
    /// the loader's message.
    void *OpenCopy(const std::string &snapshot)
    {
      std::string error;
      void *const handle =
          platform::OpenLibrary(snapshot, platform::Unloading::Allowed, error);
      if (!handle)
        detail::WriteMessage<MessageKind::LibraryNotOpened>(snapshot, error);
      return handle;
    }
  }

  LoadedCompanions::~LoadedCompanions()
  {
    std::for_each(this->handles.rbegin(), this->handles.rend(),
                  platform::CloseLibrary);
  }

  bool LoadedCompanions::Load(const std::string &path,
                              const std::string &snapshot,
                              const CatalogTrust &trust,
                              platform::SnapshotDirectory &snapshots,
                              LoadFailure &failure)
  {
    const std::optional<detail::DynamicNames> names =
        detail::ReadDynamicNames(snapshot);
    // A file that does not read as a library is the loader's to judge.
    if (!names)
      return true;
    this->met.push_back(path);
    return this->LoadNeeded(path, *names, 0, trust, snapshots, failure);
  }

  bool LoadedCompanions::LoadNeeded(const std::string &path,
                                    const detail::DynamicNames &names,
                                    unsigned depth, const CatalogTrust &trust,
                                    platform::SnapshotDirectory &snapshots,
                                    LoadFailure &failure)
  {
    for (const std::string &name : names.needed)
    {
      const std::string companion =
          FindBeside(name, names.runPath, DirectoryOf(path));
      if (companion.empty() || LoadedAlready(name))
        continue;
      // Met but not loaded yet: on its way, it needs this one first.
      if (std::find(this->met.begin(), this->met.end(), companion) !=
          this->met.end())
      {
        failure = {"it needs [" + companion + "], which needs it in turn",
                   false};
        return false;
      }
      this->met.push_back(companion);
      if (!this->LoadCompanion(companion, name, depth, trust, snapshots,
                               failure))
      {
        // Fixing or signing the companion changes nothing that a scan of
        // the library compares: the next use tries again.
        failure = {"its companion library [" + companion +
                       "] cannot be used: " + failure.reason,
                   false};
        return false;
      }
    }
    return true;
  }

  bool LoadedCompanions::LoadCompanion(const std::string &path,
                                       const std::string &name, unsigned depth,
                                       const CatalogTrust &trust,
                                       platform::SnapshotDirectory &snapshots,
                                       LoadFailure &failure)
  {
    if (depth == DepthLimit)
    {
      failure = {"it is more than " + std::to_string(DepthLimit) +
                 " companions deep"};
      return false;
    }
    const detail::CheckedLibrary opened = OpenForLoading(path, trust, failure);
    if (!opened.file)
      return false;
    return LoadFromSnapshot(
        opened, path, trust, snapshots, failure,
        [&](const std::string &snapshot) {
          const std::optional<detail::DynamicNames> names =
              detail::ReadDynamicNames(snapshot);
          // Found by that name only once loaded.
          if (names && names->soname != name)
          {
            failure = {"its soname is not [" + name + "]"};
            return false;
          }
          if (names && !this->LoadNeeded(path, *names, depth + 1, trust,
                                         snapshots, failure))
            return false;
          void *const handle = OpenCopy(snapshot);
          if (!handle)
          {
            failure = {"it does not load (see the loader's message)"};
            return false;
          }
          this->handles.push_back(handle);
          return true;
        });
  }
}
