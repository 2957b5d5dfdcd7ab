// Reading the search paths of a catalog: which files, in which order, and
// which plugin names win.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <detail/WriteMessage.hpp>

#include "binary/ManifestReader.hpp"
#include "loading/Loading.hpp"
#include "platform/LibrarySuffix.hpp"
#include "scanning/Scanning.hpp"
#include "scanning/UnfinishedLibrary.hpp"

namespace tova::plugin
{
  namespace
  {
    namespace fs = std::filesystem;

    /// The library files under `directory`, sorted by path in byte order;
    /// an error report for a directory that cannot be read.
    std::vector<std::string> LibraryFiles(const std::string &directory,
                                          bool recursive,
                                          CatalogScanReport &report)
    {
      std::error_code error;
      fs::directory_iterator entries(directory, error);
      if (error)
      {
        report.files.push_back(
            {directory, CatalogFileState::Unreadable,
             ManifestError{ManifestErrorKind::Unreadable,
                           "Cannot read the directory [" + directory +
                               "]: " + error.message()},
             nullptr, {}});
        return {};
      }
      std::vector<std::string> files;
      std::vector<std::string> subdirectories;
      for (; entries != fs::directory_iterator(); entries.increment(error))
      {
        const std::string path = entries->path().string();
        if (platform::EndsInLibrarySuffix(path))
          files.push_back(path);
        else if (recursive && entries->is_directory(error) &&
                 !entries->is_symlink(error))
          subdirectories.push_back(path);
      }
      std::sort(subdirectories.begin(), subdirectories.end());
      for (const std::string &subdirectory : subdirectories)
      {
        std::vector<std::string> below =
            LibraryFiles(subdirectory, recursive, report);
        files.insert(files.end(), below.begin(), below.end());
      }
      std::sort(files.begin(), files.end());
      return files;
    }

    /// The manifest of the library at `path`, read from the descriptor that
    /// the trust gate checked; where the gate could not open the file, read
    /// by its path for the reader's own account of why.
    std::variant<Manifest, ManifestError> ReadCheckedManifest(
        const std::string &path, const detail::CheckedLibrary &checked)
    {
      if (checked.file)
        return detail::ReadManifest(checked.file.Get(), path);
      return ReadManifest(path);
    }

    /// Reads the files of one scan into new contents.
    class Scanner
    {
    public:
      Scanner(const Catalog::Options &options, const CatalogTrust &trust,
              const CatalogContents &previous, const ScanHold &hold,
              platform::SnapshotDirectory &snapshots, CatalogScanReport &report)
          : options(options), trust(trust), previous(previous), hold(hold),
            snapshots(snapshots), report(report)
      {
      }

      /// Reads one file into `contents`, or keeps what the previous scan
      /// saw of it while it is held.
      void AddFile(const std::string &path)
      {
        const std::optional<FileIdentity> identity =
            IdentityOf(path, this->trust.signaturesRequired);
        if (this->Held(path, identity))
          return this->KeepPrevious(path);
        CatalogFileReport file{path, CatalogFileState::Described, {}, {}, {}};
        if (!identity)
        {
          // The reader gives the precise reason (missing, a loop, no file).
          auto read = ReadManifest(path);
          file.state = CatalogFileState::Unreadable;
          if (auto *error = std::get_if<ManifestError>(&read))
            file.error = std::move(*error);
        }
        else if (detail::CheckedLibrary checked =
                     this->Check(path, this->KnownLibrary(path, *identity)
                                           ? detail::FileAccess::Examine
                                           : detail::FileAccess::Read);
                 checked.verdict.Distrust())
        {
          this->contents->files.emplace(path, *identity);
          this->NoteUntrusted(path, *identity, checked);
          file.state = CatalogFileState::Untrusted;
          file.distrust = std::move(checked.verdict.refusal);
        }
        else
        {
          this->contents->files.emplace(path, *identity);
          if (CatalogLibraryPtr library =
                  this->LibraryAt(path, *identity, checked))
          {
            this->Describe(*library, file);
            this->contents->libraries.emplace(path, library);
            this->inOrder.push_back(std::move(library));
          }
          else
            this->Refuse(file);
        }
        if (identity && !file.manifest)
          this->contents->filesWithoutLibrary.emplace(path, file);
        this->report.files.push_back(std::move(file));
      }

      /// Keeps what the previous scan saw of `path`; a file that it did not
      /// see stays out until it is finished.
      void KeepPrevious(const std::string &path)
      {
        const auto known = this->previous.files.find(path);
        if (known == this->previous.files.end())
          return;
        this->contents->files.emplace(path, known->second);
        for (const auto &[name, untrusted] : this->previous.untrustedPlugins)
          if (untrusted.library == path)
            this->contents->untrustedPlugins.emplace(name, untrusted);
        const auto library = this->previous.libraries.find(path);
        if (library == this->previous.libraries.end())
        {
          const auto file = this->previous.filesWithoutLibrary.find(path);
          if (file == this->previous.filesWithoutLibrary.end())
            return;
          this->contents->filesWithoutLibrary.insert(*file);
          this->report.files.push_back(file->second);
          return;
        }
        CatalogFileReport file{path, CatalogFileState::Described, {}, {}, {}};
        this->Describe(*library->second, file);
        this->contents->libraries.emplace(path, library->second);
        this->inOrder.push_back(library->second);
        this->report.files.push_back(std::move(file));
      }

      std::shared_ptr<CatalogContents> contents =
          std::make_shared<CatalogContents>();
      std::vector<CatalogLibraryPtr> inOrder;

    private:
      /// Whether a file is left as the previous scan saw it: its change, or
      /// its signature file's, is under way, or it changed and reads as
      /// still being written.
      bool Held(const std::string &path,
                const std::optional<FileIdentity> &identity) const
      {
        if (this->hold.unsettled.count(path) != 0)
          return true;
        if (!this->hold.unfinished)
          return false;
        if (this->trust.signaturesRequired &&
            detail::SignatureMayStillBeWritten(path))
          return true;
        const auto known = this->previous.files.find(path);
        return !(identity && known != this->previous.files.end() &&
                 known->second == *identity) &&
               detail::MayStillBeWritten(path);
      }

      /// The library at `path` through the trust gate, after a warning
      /// where the options let it pass. A file that cannot be read is for
      /// the reading of the file to report, and every load judges the
      /// library again.
      detail::CheckedLibrary Check(const std::string &path,
                                   detail::FileAccess access) const
      {
        detail::CheckedLibrary checked = detail::CheckLibrary(
            path, this->trust, detail::SignatureCheck::OnFile, access);
        if (!checked.verdict.warning.empty())
          detail::WriteMessage<MessageKind::CatalogLibraryUntrustedUsed>(
              path, checked.verdict.warning);
        return checked;
      }

      /// Remembers the plugins of an untrusted library, read from its
      /// manifest (which runs none of its code), to say why they are
      /// missing when they are asked for; for one refused for its
      /// signature, also how to load them once it may be signed.
      void NoteUntrusted(const std::string &path, const FileIdentity &identity,
                         const detail::CheckedLibrary &checked)
      {
        const detail::LibraryVerdict &verdict = checked.verdict;
        auto read = ReadCheckedManifest(path, checked);
        auto *manifest = std::get_if<Manifest>(&read);
        if (!manifest)
          return;
        auto library = std::make_shared<CatalogLibrary>();
        library->path = path;
        library->identity = identity;
        library->manifest =
            std::make_shared<const Manifest>(std::move(*manifest));
        const bool signedLater =
            verdict.ground == detail::LibraryVerdict::Ground::Signature;
        for (const ManifestPlugin &plugin : library->manifest->plugins)
        {
          const UntrustedPlugin untrusted{
              plugin.name, path, verdict.refusal,
              signedLater ? CatalogEntry{library, &plugin} : CatalogEntry{}};
          this->contents->untrustedPlugins.emplace(plugin.name, untrusted);
          for (const std::string &alias : plugin.aliases)
            this->contents->untrustedPlugins.emplace(alias, untrusted);
        }
      }

      /// The previous scan's library at `path`, if its file is the same.
      CatalogLibraryPtr KnownLibrary(const std::string &path,
                                     const FileIdentity &identity) const
      {
        const auto known = this->previous.libraries.find(path);
        return known != this->previous.libraries.end() &&
                       known->second->identity == identity
                   ? known->second
                   : nullptr;
      }

      /// The library at `path`: the previous scan's if the file is the
      /// same, otherwise read now; null for a file without a usable
      /// manifest, after keeping the reason in `error`.
      CatalogLibraryPtr LibraryAt(const std::string &path,
                                  const FileIdentity &identity,
                                  const detail::CheckedLibrary &checked)
      {
        if (CatalogLibraryPtr known = this->KnownLibrary(path, identity))
          return known;
        auto read = ReadCheckedManifest(path, checked);
        CatalogLibraryPtr library;
        if (auto *manifest = std::get_if<Manifest>(&read))
        {
          library = std::make_shared<CatalogLibrary>();
          library->path = path;
          library->manifest =
              std::make_shared<const Manifest>(std::move(*manifest));
        }
        else
        {
          this->error = std::move(std::get<ManifestError>(read));
          library = this->LearnIfAsked(path);
        }
        if (library)
          library->identity = identity;
        return library;
      }

      /// Loads a library without manifest when the options ask for it.
      CatalogLibraryPtr LearnIfAsked(const std::string &path)
      {
        if (!this->options.loadLibrariesWithoutManifest ||
            this->error.kind != ManifestErrorKind::NoManifest)
          return nullptr;
        LoadFailure failure;
        CatalogLibraryPtr library =
            LearnByLoading(path, this->trust, this->snapshots, failure);
        if (library)
          library->missingManifest = this->error;
        return library;
      }

      void Describe(const CatalogLibrary &library, CatalogFileReport &file)
      {
        file.manifest = library.manifest;
        if (!library.missingManifest)
          return;
        file.state = CatalogFileState::LoadedWithoutManifest;
        file.error = library.missingManifest;
      }

      void Refuse(CatalogFileReport &file)
      {
        file.state = this->error.kind == ManifestErrorKind::NoManifest
                         ? CatalogFileState::WithoutManifest
                         : CatalogFileState::Unreadable;
        file.error = std::move(this->error);
      }

      const Catalog::Options &options;
      const CatalogTrust &trust;
      const CatalogContents &previous;
      const ScanHold &hold;
      platform::SnapshotDirectory &snapshots;
      CatalogScanReport &report;
      /// Why the last file read has no usable manifest.
      ManifestError error{};
    };

    /// Registers the plugins of the libraries, earlier ones first. An alias
    /// that a library's plugin carries names none of the static plugins:
    /// they rank after the libraries, as in a `Loader`.
    void IndexPlugins(const std::vector<CatalogLibraryPtr> &inOrder,
                      CatalogContents &contents, CatalogScanReport &report)
    {
      std::set<std::string> aliasesOfLibraries;
      for (const CatalogLibraryPtr &library : inOrder)
        for (const ManifestPlugin &plugin : library->manifest->plugins)
        {
          const auto [entry, added] = contents.plugins.emplace(
              plugin.name, CatalogEntry{library, &plugin});
          if (!added)
          {
            report.shadowed.push_back(
                {plugin.name, library->path, entry->second.library->path});
            continue;
          }
          for (const std::string &alias : plugin.aliases)
          {
            if (!library->staticPlugins)
              aliasesOfLibraries.insert(alias);
            else if (aliasesOfLibraries.count(alias) != 0)
              continue;
            contents.pluginsWithAlias[alias].insert(plugin.name);
          }
        }
    }

    /// The program's static plugins, after every search path.
    void AddStaticPlugins(Scanner &scanner, CatalogScanReport &report)
    {
      CatalogLibraryPtr library = StaticPluginsOfProgram();
      if (!library)
        return;
      report.files.push_back({library->path, CatalogFileState::StaticPlugins,
                              std::nullopt, library->manifest, {}});
      scanner.inOrder.push_back(std::move(library));
    }
  }

  CatalogContentsPtr ScanSearchPaths(
      const std::vector<std::string> &searchPaths,
      const Catalog::Options &options, const CatalogTrust &trust,
      const CatalogContents &previous, const ScanHold &hold,
      platform::SnapshotDirectory &snapshots, CatalogScanReport &report)
  {
    Scanner scanner(options, trust, previous, hold, snapshots, report);
    for (const std::string &directory : searchPaths)
      for (const std::string &path :
           LibraryFiles(directory, options.recursive, report))
        if (scanner.contents->files.count(path) == 0)
          scanner.AddFile(path);
    // A file removed on its way to being replaced, as linkers replace one.
    for (const std::string &path : hold.unsettled)
      if (scanner.contents->files.count(path) == 0)
        scanner.KeepPrevious(path);
    AddStaticPlugins(scanner, report);
    IndexPlugins(scanner.inOrder, *scanner.contents, report);
    return scanner.contents;
  }
}
