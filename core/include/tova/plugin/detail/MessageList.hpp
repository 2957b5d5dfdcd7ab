// Every message the libraries write, one line per kind: its name in
// `MessageKind`, its severity in `MessageSeverity` (Error: the call that
// wrote it failed; Warning: the call went on), the function that writes it
// (fully qualified) and its text, in which each `{}` stands for one
// argument, in order. Each text is one
// literal, however long, so that it reads and searches as it is written.
//
// To add a kind, add one line at the end (the kinds before it keep their
// values) and write the message with
// `detail::WriteMessage<MessageKind::Name>(arguments...)`, which checks the
// number of arguments at compile time.
//
// Included with TOVA_PLUGIN_MESSAGE defined, once for each use of the list:
// no include guard, on purpose.
#ifdef TOVA_PLUGIN_MESSAGE
// clang-format off
TOVA_PLUGIN_MESSAGE(LibraryNotOpened, Error, "tova::plugin::Loader::LoadLib", "Error while loading the library [{}]: {}\n")
TOVA_PLUGIN_MESSAGE(HookMissing, Error, "tova::plugin::Loader::LoadLib", "Library [{}] does not export any plugins. The symbol [{}] is missing, or it is not externally visible.\n")
TOVA_PLUGIN_MESSAGE(IncompatibleVersion, Error, "tova::plugin::Loader::LoadLib", "The library [{}] is using an incompatible version [{}] of the tova::plugin Info API. The version in this library is [{}].\n")
TOVA_PLUGIN_MESSAGE(InconsistentLayout, Error, "tova::plugin::Loader::LoadLib", "The plugin::Info size or alignment are not consistent with the expected values for the library [{}]:\n -- size: expected {} | received {}\n -- alignment: expected {} | received {}\n -- We will not be able to safely load plugins from that library.\n")
TOVA_PLUGIN_MESSAGE(RecordsNotProvided, Error, "tova::plugin::Loader::LoadLib", "The library [{}] failed to provide tova::plugin Info for unknown reasons. Please report this error as a bug!\n")
TOVA_PLUGIN_MESSAGE(DemanglingFailed, Warning, "tova::plugin::DemangleSymbol", "[Demangle] Failed to demangle the symbol name [{}]. Error code: {}\n")
TOVA_PLUGIN_MESSAGE(UnknownName, Error, "tova::plugin::Loader::LookupPlugin", "[tova::plugin::Loader::LookupPlugin] Failed to get info for [{}]. Could not find a plugin with that name or alias.\n")
TOVA_PLUGIN_MESSAGE(AmbiguousAlias, Error, "tova::plugin::Registry::LookupPlugin", "[tova::plugin::Registry::LookupPlugin] Failed to resolve the alias [{}] because it refers to multiple plugins:\n{}")
TOVA_PLUGIN_MESSAGE(InstanceMissing, Error, "tova::plugin::PluginWithDlHandle::~PluginWithDlHandle", "We have a nullptr plugin instance inside of a PluginWithDlHandle. This should not be possible! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(DeleterMissing, Warning, "tova::plugin::PluginWithDlHandle::~PluginWithDlHandle", "This plugin instance ({}) was not given a deleter. This should never happen! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(StaticPluginGivenLibrary, Warning, "tova::plugin::Plugin::PrivateCreateStaticPluginInstance", "Trying to create a plugin from a static plugin, but a shared library handle was provided. This should never happen! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(LibraryHandleMissing, Error, "tova::plugin::Plugin::PrivateCreatePluginInstance", "Received Info for [{}], but we were not provided a shared library handle. This should never happen! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(CopySourceMissing, Error, "tova::plugin::Plugin::PrivateCopyPluginInstance", "Received a nullptr _other in the constructor which uses `const Plugin::Implementation*`. This should not be possible! Please report this bug.\n")
TOVA_PLUGIN_MESSAGE(CopyInfoMissing, Error, "tova::plugin::Plugin::PrivateCopyPluginInstance", "[Plugin::Implementation::Copy(_info, _instance)] A Plugin has been copied from its info and instance, but the info was null even though the instance was valid. This should never happen! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(LoadedRecordMissing, Error, "tova::plugin::Loader::PrivateGetInfoForFilePlugin", "[tova::Loader::PrivateGetInfoForFilePlugin] A resolved name [{}] could not be found in the registry of loaded plugins. This should not be possible! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(StaticRecordMissing, Error, "tova::plugin::Loader::PrivateGetInfoForStaticPlugin", "[tova::Loader::PrivateGetInfoForStaticPlugin] A resolved name [{}] could not be found in the static plugin registry. This should not be possible! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(PluginLibraryMissing, Error, "tova::plugin::Loader::PrivateGetPluginDlHandlePtr", "[tova::Loader::PrivateGetInfo] A resolved name [{}] could not be found in the PluginToDlHandleMap. This should not be possible! Please report this bug!\n")
TOVA_PLUGIN_MESSAGE(InterfaceNotImplemented, Error, "tova::plugin::Loader::Create", "[tova::plugin::Loader::Create] The plugin [{}] does not implement the interface [{}].\n")
TOVA_PLUGIN_MESSAGE(CatalogUnknownName, Error, "tova::plugin::Catalog::Instantiate", "[tova::plugin::Catalog] No plugin in the catalog has the name or alias [{}].\n")
TOVA_PLUGIN_MESSAGE(CatalogAmbiguousAlias, Error, "tova::plugin::Catalog::Instantiate", "[tova::plugin::Catalog] The alias [{}] refers to several plugins:\n{}")
TOVA_PLUGIN_MESSAGE(CatalogInterfaceMissing, Error, "tova::plugin::Catalog::Create", "[tova::plugin::Catalog::Create] The plugin [{}] does not implement [{}] (version {} in this application).\n")
TOVA_PLUGIN_MESSAGE(CatalogInterfaceIncompatible, Error, "tova::plugin::Catalog::Create", "[tova::plugin::Catalog::Create] The plugin [{}] was built with version {} of [{}], which does not serve version {} in this application.\n")
TOVA_PLUGIN_MESSAGE(CatalogLibraryUnusable, Error, "tova::plugin::Catalog::Instantiate", "[tova::plugin::Catalog] The library [{}] of the plugin [{}] cannot be used: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogLibraryUntrustedUsed, Warning, "tova::plugin::Catalog::Instantiate", "[tova::plugin::Catalog] The library [{}] is not trusted, and is used all the same: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogSnapshotInFile, Warning, "tova::plugin::Catalog::Instantiate", "[tova::plugin::Catalog] The library [{}] is loaded from a snapshot in the temporary directory, since the system refuses sealed memory files: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogKeyUnreadable, Error, "tova::plugin::Catalog::AddTrustedKey", "[tova::plugin::Catalog::AddTrustedKey] The key given is not a minisign public key: libraries load only with a signature by one of the keys that were read.\n")
TOVA_PLUGIN_MESSAGE(CatalogWatchUnavailable, Error, "tova::plugin::Catalog::StartWatching", "[tova::plugin::Catalog] The search paths cannot be watched: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogDirectoryUnwatched, Warning, "tova::plugin::Catalog::StartWatching", "[tova::plugin::Catalog] The directory [{}] cannot be watched: {}; every search path is scanned each second instead.\n")
TOVA_PLUGIN_MESSAGE(CatalogWatchOverflow, Warning, "tova::plugin::Catalog::TakeChanges", "[tova::plugin::Catalog] Changes came faster than they were taken in, and some were lost: every search path is scanned once all is quiet.\n")
TOVA_PLUGIN_MESSAGE(CatalogSearchPathGone, Warning, "tova::plugin::Catalog::TakeChanges", "[tova::plugin::Catalog] The search path [{}] went away: every search path is scanned, and it is watched again when it comes back.\n")
TOVA_PLUGIN_MESSAGE(CatalogSearchPathAppeared, Warning, "tova::plugin::Catalog::TakeChanges", "[tova::plugin::Catalog] The search path [{}] has appeared: it is watched, and every search path is scanned.\n")
TOVA_PLUGIN_MESSAGE(CatalogLiveNotMade, Warning, "tova::plugin::Catalog::Refresh", "[tova::plugin::Catalog] The live instances of the plugin [{}] keep running on the old version of the library [{}]: no instance of the new version could be made (see the message before).\n")
TOVA_PLUGIN_MESSAGE(CatalogLiveNotReloadable, Warning, "tova::plugin::Catalog::Refresh", "[tova::plugin::Catalog] A live instance of the plugin [{}] keeps running on the old version of the library [{}]: the new version does not implement tova::plugin::Reloadable.\n")
TOVA_PLUGIN_MESSAGE(CatalogLiveStateNotGiven, Warning, "tova::plugin::Catalog::Refresh", "[tova::plugin::Catalog] A live instance of the plugin [{}] keeps running on the old version of the library [{}]: giving its state threw: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogLiveStateRefused, Warning, "tova::plugin::Catalog::Refresh", "[tova::plugin::Catalog] A live instance of the plugin [{}] keeps running on the old version of the library [{}]: the new version threw on taking its state: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogLiveNotConstructed, Warning, "tova::plugin::Catalog::Refresh", "[tova::plugin::Catalog] A live instance of the plugin [{}] keeps running on the old version of the library [{}]: making an instance of the new version threw: {}.\n")
TOVA_PLUGIN_MESSAGE(CatalogWatchFunctionThrew, Warning, "tova::plugin::Catalog::WatchInThread", "[tova::plugin::Catalog] The function given to WatchInThread threw {}; the catalog goes on watching.\n")
TOVA_PLUGIN_MESSAGE(TableRefused, Error, "tova::plugin::Loader::LoadLib", "The library [{}] has a plugin table that cannot be read safely: {}. None of its plugins are loaded.\n")
// clang-format on
#endif
