#ifndef TOVA_PLUGIN_CATALOG_HPP_
#define TOVA_PLUGIN_CATALOG_HPP_

/// \file
/// A catalog of the plugin libraries in a set of directories: it knows
/// every plugin from the libraries' manifests before loading any, loads a
/// library on the first use of one of its plugins, refuses plugins built
/// against an incompatible version of an interface, and replaces libraries
/// whose files change while the application runs.
///
/// \code
///   tova::plugin::Catalog catalog;
///   catalog.AddSearchPath("/usr/lib/myapp/plugins");
///   catalog.Scan();
///   if (std::shared_ptr<geo::Shape> shape = catalog.Create<geo::Shape>("circle"))
///     shape->Draw();
/// \endcode

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/InterfaceVersion.hpp>
#include <tova/plugin/Manifest.hpp>
#include <tova/plugin/Messages.hpp>
#include <tova/plugin/PluginPtr.hpp>
#include <tova/plugin/detail/NativeWatchHandle.hpp>
#include <tova/plugin/detail/Platform.hpp>
#include <tova/plugin/detail/SharedCast.hpp>
#include <tova/plugin/detail/TypeName.hpp>

namespace tova::plugin
{
  template <class T>
  class LivePlugin;

  namespace detail
  {
  class LiveSlot;
  template <class T>
  class LiveSlotOf;

  namespace keys TOVA_PLUGIN_HIDDEN
  {
    /// \brief The readable name of `T`, as manifests record interfaces,
    /// demangled once per type.
    template <class T>
    const std::string &ReadableTypeName()
    {
      static const std::string name = DemangleSymbol(TypeName<T>());
      return name;
    }
  }
  }

  /// What a scan found in one file (or search path).
  enum class CatalogFileState
  {
    /// A library with a manifest; its plugins are in the catalog.
    Described,
    /// A readable ELF file without a manifest; left alone.
    WithoutManifest,
    /// A file or directory that cannot be read, or no ELF library.
    Unreadable,
    /// A library without a manifest that the scan loaded to learn its
    /// plugins (`Catalog::Options::loadLibrariesWithoutManifest`).
    LoadedWithoutManifest,
    /// The program's own static plugins, after every search path: `path`
    /// is the program's file, `manifest` their description, with the
    /// interface versions that their manifest notes in the program record.
    StaticPlugins,
    /// A library that someone other than root and the effective user could
    /// have written or replaced, or, once the catalog has been given keys
    /// (`Catalog::AddTrustedKey`), one without a valid signature by one of
    /// them (`CatalogFileReport::distrust` says which); its plugins are not
    /// in the catalog and none of its code runs.
    Untrusted,
  };

  /// \brief What the catalog does with a library file, or a directory on
  /// the way to it, that a user other than root and the effective user
  /// owns or that its group or others may write (a directory with the
  /// sticky bit, such as /tmp, excepted).
  enum class CatalogFileTrust
  {
    /// Refuses the library: `Scan` reports it `Untrusted`, and its code
    /// never runs. The default.
    Refuse,
    /// Writes a warning and uses the library all the same.
    Warn,
    /// Checks nothing.
    Off,
  };

  /// \brief The report of one file that a scan looked at.
  struct CatalogFileReport
  {
    /// The file's path, as its search path and the names below it spell
    /// it; the search path itself for one that cannot be read.
    std::string path;
    /// What the scan made of the file.
    CatalogFileState state = CatalogFileState::Described;
    /// For a file neither `Described` nor `Untrusted`: why, as
    /// `ReadManifest` says it (a search path that cannot be read has the
    /// kind `Unreadable`), or why a library without a manifest could not
    /// be loaded.
    std::optional<ManifestError> error;
    /// For a `Described` file: its manifest. For one
    /// `LoadedWithoutManifest`: what its hook handed over, without
    /// interface versions. For `StaticPlugins`: the program's static
    /// plugins.
    std::shared_ptr<const Manifest> manifest;
    /// For an `Untrusted` file: why, as one line naming the file, directory
    /// or symbolic link at fault, its owner and its mode, such as "the
    /// directory [/srv/plugins] is writable by others (owner root, mode
    /// 0777)" or "it is signed by a key that is not trusted (key id
    /// 6113DA9774F5C926)".
    std::string distrust;
  };

  /// \brief A plugin name that a library holds while an earlier library
  /// already provides it: the catalog uses `winningLibrary`'s.
  struct ShadowedPlugin
  {
    /// The plugin name that both libraries hold.
    std::string name;
    /// The path of the library whose plugin of that name the catalog
    /// ignores.
    std::string library;
    /// The path of the library that provides the name: the one of the
    /// earlier search path, then the earlier path in byte order.
    std::string winningLibrary;
  };

  /// \brief What a scan found: one report per file, in search order, and
  /// the plugin names that earlier libraries shadow.
  struct CatalogScanReport
  {
    /// One report per file looked at, in search order.
    std::vector<CatalogFileReport> files;
    /// Each plugin name that a later library also holds, once per such
    /// library.
    std::vector<ShadowedPlugin> shadowed;
  };

  /// \brief What `Refresh` found changed since the previous scan, by
  /// library path, each list sorted, and the new scan's report.
  struct CatalogChanges
  {
    /// Library files that this scan found and the previous one did not.
    std::vector<std::string> added;
    /// Library files of the previous scan that this one no longer finds.
    std::vector<std::string> removed;
    /// Another file under the same path: its device, inode, size or
    /// modification time differs.
    std::vector<std::string> replaced;
    /// The report of the scan that `Refresh` made.
    CatalogScanReport scan;
  };

  /// \brief Knows the plugins of every library in its search paths from
  /// their manifests, and loads each library on first use.
  ///
  /// Every library is loaded from a private, sealed snapshot of its file in
  /// memory, so that a file overwritten while instances of it live does not
  /// disturb them, what was checked is what runs, and every version of a
  /// file is a distinct library to the platform. By default a library that
  /// someone other than root and the effective user could have planted or
  /// changed is refused (`Options::fileTrust`).
  /// Instances keep their library loaded, as with a `Loader`, also after
  /// the catalog has forgotten it or is gone. The program's static plugins
  /// are in the catalog too, after every library, as in a `Loader`. A
  /// catalog can watch its search paths and take changed libraries in by
  /// itself (`StartWatching`).
  ///
  /// Every operation may be called from any number of threads at once. The
  /// messages of a call are written when it has released its locks, so that
  /// a message handler may call the catalog again; their `operation` names
  /// the catalog's function that was called.
  class TOVA_PLUGIN_EXPORT Catalog
  {
  public:
    /// How a catalog scans.
    struct Options
    {
      /// Also scan the subdirectories of each search path, at any depth
      /// (directory symlinks are not followed, so no loop is possible).
      bool recursive = false;
      /// Load each library without a manifest to learn its plugins: its
      /// code runs during the scan. Its interfaces count as unversioned.
      bool loadLibrariesWithoutManifest = false;
      /// Whether a library is checked for who could have written it, by
      /// `Scan` and again, on the very bytes that then run, by every load.
      CatalogFileTrust fileTrust = CatalogFileTrust::Refuse;
      /// How long a library file must have been left alone before a
      /// watching catalog takes its change in (see `StartWatching`): long
      /// enough for the pauses of a program that writes it in pieces.
      std::chrono::milliseconds settleTime{200};
    };

    /// An empty catalog with the default `Options`: no search path yet.
    Catalog();
    /// An empty catalog that scans as `options` say.
    explicit Catalog(const Options &options);
    /// Not copyable: a catalog owns its libraries and their snapshots;
    /// share one by reference, from any number of threads.
    Catalog(const Catalog &) = delete;
    /// Not assignable, for the same reason.
    Catalog &operator=(const Catalog &) = delete;
    /// Lets go of every library; instances keep theirs until they go.
    ~Catalog();

    /// \brief Trusts the minisign public key in `publicKey` (the text of a
    /// key file written by `minisign -G`, or its base64 line alone).
    ///
    /// From the first call on, successful or not, a library is used only
    /// with a valid signature by one of the keys given, in the file
    /// `<library>.minisig` beside it: `Scan` reports any other `Untrusted`,
    /// and every load checks the signature again on the very bytes that
    /// then run. False, after a message, for a text that holds no key;
    /// the catalog then still requires signatures, by the keys it has.
    bool AddTrustedKey(const std::string &publicKey);

    /// Adds a directory to scan, after those added before (earlier search
    /// paths win when two libraries provide one plugin name).
    void AddSearchPath(const std::string &directory);

    /// Reads the manifests of the libraries (files named `*.so`) in the
    /// search paths, then describes the program's static plugins, and
    /// replaces what the catalog knows with them. Never loads a library.
    /// Libraries that were loaded and whose files are unchanged stay
    /// loaded.
    CatalogScanReport Scan();

    /// Scans again and reports what changed. A library removed or replaced
    /// is forgotten: its instances keep working on its old code, and the
    /// next instance of its plugins comes from the new file. Only the file
    /// status of an unchanged library is read, not its manifest.
    ///
    /// Then, with no lock held, moves the live handles (`CreateLive`) of
    /// the plugins whose library files changed to the new versions, on the
    /// calling thread: plugin code runs and messages are written here, and
    /// nowhere else.
    CatalogChanges Refresh();

    /// \brief Watches the search paths (every directory below them too
    /// with `Options::recursive`), and those added later, for libraries
    /// that come, go or change.
    ///
    /// Nothing changes by itself: the application takes the changes in
    /// with `TakeChanges` when `WatchDescriptor` is readable, or has a
    /// thread of the catalog do it (`WatchInThread`). True when watching
    /// already; false, after a message, when the system gives no means to
    /// watch. A directory that cannot be watched is told, and scanned in
    /// full every second instead.
    bool StartWatching();

    /// The handle to wait on while the catalog watches (on POSIX systems a
    /// descriptor, for `poll`, `epoll` or any loop that watches
    /// descriptors): readable when something changed in the search paths
    /// and again when a pending change has been quiet for
    /// `Options::settleTime`; -1 when the catalog does not watch. It
    /// belongs to the catalog: do not read or close it.
    NativeWatchHandle WatchDescriptor() const;

    /// \brief Takes in the changes seen since the last call, without
    /// waiting, and returns what they changed in the catalog, as `Refresh`
    /// does; nothing when no change has settled yet.
    ///
    /// A change is taken once its file, and its signature file with it,
    /// has been left alone for `Options::settleTime` and reads as a whole
    /// library: a file still being written is neither taken nor reported,
    /// and the version in use stays until it is finished; changes of other
    /// files delay it in nothing. So each finished change gives one
    /// reload, whether the file was written in place, in pieces, renamed
    /// over the old one or linked there. Once keys are given, a library
    /// whose signature file changed is reported as replaced. Events that
    /// were lost or cannot be placed (an overflow of the queue, a search
    /// path that went away, came back or was swapped for another
    /// directory) are told, and every search path is scanned once they
    /// have been quiet for the settle time, five settle times at most.
    /// Returns at once, with nothing, when the catalog does not watch.
    /// Calls from several threads take each change once. When a change
    /// was taken in, moves the live handles as `Refresh` does.
    CatalogChanges TakeChanges();

    /// \brief Watches (as `StartWatching`) and has a thread of the catalog
    /// wait on the descriptor, take the changes in, and call `onChanges`
    /// with each `CatalogChanges` that holds a library added, removed or
    /// replaced, outside any lock of the catalog.
    ///
    /// Called again, it replaces the function. `onChanges` may use the
    /// catalog, `StopWatching` included, but must not destroy it; an
    /// exception that it throws is written as a warning, and the watching
    /// goes on. False, after a message, when the catalog cannot watch or
    /// start the thread.
    bool WatchInThread(std::function<void(const CatalogChanges &)> onChanges);

    /// Ends the watching and the catalog's thread, waiting for the thread
    /// unless called on it; the descriptor is closed. The destructor does
    /// the same.
    void StopWatching();

    /// Names of every plugin in the catalog, sorted.
    std::set<std::string> AllPlugins() const;

    /// The plugin that `nameOrAlias` names: a plugin name first, then an
    /// alias that exactly one plugin carries; empty otherwise.
    std::string LookupPlugin(const std::string &nameOrAlias) const;

    /// Plugins that implement the interface with this readable name.
    std::set<std::string> PluginsImplementing(
        const std::string &interfaceName) const;

    /// Plugins that implement `T` in a version compatible with the one
    /// compiled into the caller.
    template <class T>
    std::set<std::string> PluginsImplementing() const
    {
      return this->PrivatePluginsCompatibleWith(detail::keys::ReadableTypeName<T>(),
                                                InterfaceVersionOf<T>());
    }

    /// What the manifest records of the plugin that `nameOrAlias` names.
    std::optional<ManifestPlugin> PluginDescription(
        const std::string &nameOrAlias) const;

    /// The path of the library that provides the plugin, empty if unknown.
    std::string LibraryOfPlugin(const std::string &nameOrAlias) const;

    /// The metadata of the library that provides the plugin.
    std::optional<ManifestMetadata> LibraryMetadata(
        const std::string &nameOrAlias) const;

    /// Whether the library that provides the plugin is loaded.
    bool IsLoaded(const std::string &nameOrAlias) const;

    /// A new instance of the plugin, loading its library on first use; an
    /// empty handle after a message.
    PluginPtr Instantiate(const std::string &nameOrAlias) const;

    /// The plugin's `T`, sharing ownership of a new instance. Empty after a
    /// one-line message when the manifest says that the plugin does not
    /// implement `T` or implements an incompatible version of it; its
    /// library is then not loaded.
    template <class T>
    std::shared_ptr<T> Create(const std::string &nameOrAlias) const
    {
      // Messages wait until every lock is released, and name this call.
      const detail::MessageScope messages("tova::plugin::Catalog::Create");
      return this->template PrivateCreate<T>(nameOrAlias, nullptr);
    }

    /// \brief A live handle to the plugin's `T`: an instance that moves to
    /// each new version of the plugin's library, with its state, when
    /// `Refresh` (or `Scan`, or `TakeChanges` of a watching catalog) takes
    /// the new file in.
    ///
    /// Defined in `tova/plugin/LivePlugin.hpp`, which a caller includes.
    /// Empty after the same messages as `Create<T>`. A handle moves only if
    /// both its running instance and the new one implement `Reloadable`;
    /// if anything fails on the way, it keeps its instance, after a
    /// message, and that version of the file is not tried again.
    template <class T>
    LivePlugin<T> CreateLive(const std::string &nameOrAlias) const;

    class Implementation;

  private:
    std::set<std::string> PrivatePluginsCompatibleWith(
        const std::string &interfaceName,
        const std::optional<InterfaceVersion> &version) const;
    /// A new instance of the plugin, seen as the interface whose key is
    /// `interfaceKey`, loading its library now if needed, after checking
    /// the plugin's version of the interface; null after a message.
    /// With `origin`, also sets it to the catalog's note of the plugin and
    /// its library's file, for a live handle to follow.
    std::shared_ptr<void> PrivateCreate(
        const std::string &nameOrAlias, const std::string &interfaceName,
        const std::optional<InterfaceVersion> &version,
        std::string_view interfaceKey,
        std::shared_ptr<const void> *origin) const;

    /// The one place where the catalog makes a typed instance.
    template <class T>
    std::shared_ptr<T> PrivateCreate(const std::string &nameOrAlias,
                                     std::shared_ptr<const void> *origin) const
    {
      return detail::SharedCast<T>(this->PrivateCreate(
          nameOrAlias, detail::keys::ReadableTypeName<T>(),
          InterfaceVersionOf<T>(), detail::keys::TypeKey<T>(), origin));
    }

    /// Moves `slot` with the changes that the catalog takes in from now
    /// on; `origin` says where its instance came from.
    void PrivateFollow(std::weak_ptr<detail::LiveSlot> slot,
                       const std::shared_ptr<const void> &origin) const;

    template <class T>
    friend class detail::LiveSlotOf;

    std::unique_ptr<Implementation> dataPtr;
  };
}

#endif
