// Loading a catalog's library from a snapshot, and checking what its hook
// hands over against its manifest.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <tova/plugin/PluginNames.hpp>

#include <detail/WriteMessage.hpp>

#include "loading/Companions.hpp"
#include "loading/Loading.hpp"
#include "platform/Snapshot.hpp"

namespace tova::plugin
{
  namespace
  {
    std::string Joined(const std::vector<std::string> &lines)
    {
      std::string joined;
      for (const std::string &line : lines)
        joined += (joined.empty() ? "" : "; ") + line;
      return joined;
    }

    bool SameNames(const Manifest &left, const Manifest &right)
    {
      if (left.plugins.size() != right.plugins.size())
        return false;
      for (std::size_t index = 0; index < left.plugins.size(); ++index)
      {
        const ManifestPlugin &a = left.plugins[index];
        const ManifestPlugin &b = right.plugins[index];
        if (a.name != b.name || a.aliases != b.aliases ||
            a.interfaces.size() != b.interfaces.size() ||
            !std::equal(a.interfaces.begin(), a.interfaces.end(),
                        b.interfaces.begin(),
                        [](const ManifestInterface &x,
                           const ManifestInterface &y)
                        { return x.name == y.name && x.version == y.version; }))
          return false;
      }
      return true;
    }

    /// Why the snapshot cannot be loaded on the word of the manifest that
    /// the scan read (a file replaced since the scan is not trusted);
    /// nothing when it can.
    std::optional<LoadFailure> SnapshotRefused(const std::string &snapshot,
                                               const Manifest &scanned)
    {
      const auto read = ReadManifest(snapshot);
      const auto *manifest = std::get_if<Manifest>(&read);
      if (manifest && SameNames(*manifest, scanned))
        return std::nullopt;
      // The copy was just written: failing to open it tells nothing of the
      // file.
      if (!manifest && std::get<ManifestError>(read).kind ==
                           ManifestErrorKind::Unreadable)
        return LoadFailure{"no snapshot of its file could be read", false};
      return LoadFailure{"its file has changed since the scan"};
    }
  }

  namespace
  {
    /// Whether `error` tells of a lack of resources, which may pass, rather
    /// than of the file.
    bool LackOfResources(int error)
    {
      return error == EMFILE || error == ENFILE || error == ENOMEM ||
             error == ENOBUFS || error == EAGAIN || error == EINTR;
    }

    std::string BaseName(const std::string &path)
    {
      const auto slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    /// The failure of a walk to a library's file that found no trusted
    /// file. Refusals for who may write the file are not kept: fixing a
    /// mode changes nothing that a scan compares.
    LoadFailure FailureOf(const detail::PathRefusal &refusal)
    {
      using Kind = detail::PathRefusal::Kind;
      switch (refusal.kind)
      {
      case Kind::Unreachable:
        return {std::string("its file cannot be read: ") +
                    std::strerror(refusal.error),
                !LackOfResources(refusal.error)};
      case Kind::NotRegularFile:
        return {"its file is not a regular file"};
      case Kind::NotDirectory:
      case Kind::TooManyLinks:
        return {detail::Describe(refusal)};
      default:
        return {detail::Describe(refusal), false};
      }
    }

  }

  detail::CheckedLibrary OpenForLoading(const std::string &path,
                                        const CatalogTrust &trust,
                                        LoadFailure &failure)
  {
    detail::CheckedLibrary library =
        detail::CheckLibrary(path, trust, detail::SignatureCheck::OnSnapshot);
    if (!library.verdict.warning.empty())
      detail::WriteMessage<MessageKind::CatalogLibraryUntrustedUsed>(
          path, library.verdict.warning);
    if (library.refusal)
      failure = FailureOf(*library.refusal);
    return library;
  }

  namespace
  {
    /// Loads the copy at `snapshot`, after checking that it holds the
    /// plugins of `scanned` (when given); the loader is null after setting
    /// `failure`.
    std::pair<std::shared_ptr<Loader>, Loader::PluginNameSet> LoadCopy(
        const std::string &snapshot, const Manifest *scanned,
        LoadFailure &failure)
    {
      if (scanned)
        if (std::optional<LoadFailure> refused =
                SnapshotRefused(snapshot, *scanned))
        {
          failure = std::move(*refused);
          return {};
        }
      auto loader = std::make_shared<Loader>();
      Loader::PluginNameSet loaded = loader->LoadLib(snapshot);
      if (loaded.empty())
      {
        failure = {"it does not load (see the loader's message)"};
        return {};
      }
      return {std::move(loader), std::move(loaded)};
    }

    /// Whether `bytes` bear a signature that `trust` accepts; false after
    /// setting `failure`. A signature may be added or mended beside an
    /// unchanged library, so the verdict does not stick to the file.
    bool SignatureHolds(const CatalogTrust &trust, std::string_view bytes,
                        const detail::CheckedLibrary &library,
                        LoadFailure &failure)
    {
      detail::LibraryVerdict verdict =
          detail::JudgeBytes(trust, library, bytes);
      if (verdict.refusal.empty())
        return true;
      failure = {std::move(verdict.refusal), false};
      return false;
    }

    /// Hands `snapshot`, a copy of the library at `path`, to `load`, with
    /// messages naming the library's file instead of the copy.
    bool LoadNamed(const std::string &snapshot, const std::string &path,
                   const std::function<bool(const std::string &)> &load)
    {
      const detail::MessagePathAlias named(snapshot, path);
      return load(snapshot);
    }

    /// Hands `snapshot`, a copy of the library at `path`, open in
    /// `opened`, to `load` once its bytes bear a signature that `trust`
    /// accepts: the bytes checked are the bytes that the loader maps.
    bool LoadChecked(const platform::Snapshot &snapshot,
                     const detail::CheckedLibrary &opened,
                     const std::string &path, const CatalogTrust &trust,
                     LoadFailure &failure,
                     const std::function<bool(const std::string &)> &load)
    {
      return SignatureHolds(trust, snapshot.Bytes(), opened, failure) &&
             LoadNamed(snapshot.LoadPath(), path, load);
    }

    LoadFailure FailureOf(const platform::SnapshotFailure &failure)
    {
      return {failure.reason,
              failure.kind == platform::SnapshotFailure::Kind::Unreadable};
    }
  }

  bool LoadFromSnapshot(const detail::CheckedLibrary &opened,
                        const std::string &path, const CatalogTrust &trust,
                        platform::SnapshotDirectory &snapshots,
                        LoadFailure &failure,
                        const std::function<bool(const std::string &)> &load)
  {
    // The snapshot, and with it its descriptor, goes once the library is
    // mapped: a thousand loaded libraries hold no descriptor.
    auto sealed =
        platform::SealedSnapshot::Copy(opened.file.Get(), BaseName(path));
    if (auto *snapshot = std::get_if<platform::SealedSnapshot>(&sealed))
      return LoadChecked(*snapshot, opened, path, trust, failure, load);
    const auto &refused = std::get<platform::SnapshotFailure>(sealed);
    if (refused.kind != platform::SnapshotFailure::Kind::Unsupported)
    {
      failure = FailureOf(refused);
      return false;
    }
    detail::WriteMessage<MessageKind::CatalogSnapshotInFile>(path,
                                                             refused.reason);
    // A copy in the temporary directory, removed once loaded.
    auto copied = snapshots.Copy(opened.file.Get(), BaseName(path));
    if (auto *snapshot = std::get_if<platform::CopiedSnapshot>(&copied))
      return LoadChecked(*snapshot, opened, path, trust, failure, load);
    failure = FailureOf(std::get<platform::SnapshotFailure>(copied));
    return false;
  }

  namespace
  {
    /// Loads a sealed snapshot of the file at `path`, checked as `trust`
    /// asks, after checking that it holds the plugins of `scanned` (when
    /// given), and its companions before it; the loader is null after
    /// setting `failure`.
    std::pair<std::shared_ptr<Loader>, Loader::PluginNameSet> OpenSnapshot(
        const std::string &path, const Manifest *scanned,
        const CatalogTrust &trust, platform::SnapshotDirectory &snapshots,
        LoadFailure &failure)
    {
      const detail::CheckedLibrary opened =
          OpenForLoading(path, trust, failure);
      if (!opened.file)
        return {};
      std::pair<std::shared_ptr<Loader>, Loader::PluginNameSet> loaded;
      LoadFromSnapshot(
          opened, path, trust, snapshots, failure,
          [&](const std::string &snapshot) {
            // Held until the library is loaded, which then holds them.
            LoadedCompanions companions;
            if (!companions.Load(path, snapshot, trust, snapshots, failure))
              return false;
            loaded = LoadCopy(snapshot, scanned, failure);
            return loaded.first != nullptr;
          });
      return loaded;
    }
  }

  Manifest ManifestOf(const LibraryNames &names)
  {
    Manifest manifest;
    for (const auto &[name, plugin] : names)
    {
      ManifestPlugin &entry = manifest.plugins.emplace_back();
      entry.name = name;
      entry.aliases = plugin.aliases;
      for (const std::string &interface : plugin.interfaces)
        entry.interfaces.push_back({interface, std::nullopt});
    }
    return manifest;
  }

  std::shared_ptr<const Loader> LoadSnapshot(
      const CatalogLibrary &library, const CatalogTrust &trust,
      platform::SnapshotDirectory &snapshots, LoadFailure &failure)
  {
    const auto [loader, loaded] = OpenSnapshot(
        library.path, library.manifest.get(), trust, snapshots, failure);
    if (!loader)
      return nullptr;
    const std::vector<std::string> differences =
        NameDifferences(NamesInManifest(*library.manifest),
                        NamesOfLoadedPlugins(*loader, loaded));
    if (!differences.empty())
    {
      failure = {"what it hands over differs from its manifest: " +
                 Joined(differences)};
      return nullptr;
    }
    return loader;
  }

  CatalogLibraryPtr LearnByLoading(const std::string &path,
                                   const CatalogTrust &trust,
                                   platform::SnapshotDirectory &snapshots,
                                   LoadFailure &failure)
  {
    const auto [loader, loaded] =
        OpenSnapshot(path, nullptr, trust, snapshots, failure);
    if (!loader)
      return nullptr;
    auto library = std::make_shared<CatalogLibrary>();
    library->path = path;
    library->manifest =
        std::make_shared<const Manifest>(
            ManifestOf(NamesOfLoadedPlugins(*loader, loaded)));
    library->loader = loader;
    library->ready = loader.get();
    return library;
  }
}
