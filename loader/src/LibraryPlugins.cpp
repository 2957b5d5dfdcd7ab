#include "LibraryPlugins.hpp"

#include <dlfcn.h>

#include <tova/plugin/EnablePluginFromThis.hpp>
#include <tova/plugin/detail/TypeName.hpp>

#include <detail/DemangleTypeName.hpp>

#include "LoaderImplementation.hpp"
#include "NameHash.hpp"

namespace tova::plugin
{
  namespace
  {
    /// The most entries read from one list of a table: a list that loops,
    /// or runs on through memory, is read no further.
    constexpr std::size_t MaxTableEntries = std::size_t{1} << 20;

    /// Appends the readable form of an ABI type name to `readable`,
    /// reported as `DemangleSymbol` reports one that does not demangle.
    void AppendReadableName(std::string_view symbol, std::string &readable)
    {
      if (!detail::AppendPlainTypeName(symbol, readable))
        readable += DemangleSymbol(std::string(symbol));
    }

    /// Whether the library's entry describes a class that the loader can
    /// build in its blocks: a pooled block is aligned to 16.
    bool IsUsable(const detail::InPlaceClass &type)
    {
      const std::size_t alignment = type.alignment;
      return type.construct && type.destroy && type.size > 0 &&
             alignment > 0 && alignment <= 16 &&
             (alignment & (alignment - 1)) == 0;
    }

    template <class Entry>
    std::size_t CountOf(const Entry *first)
    {
      std::size_t count = 0;
      for (; first && count < MaxTableEntries; first = first->next)
        ++count;
      return count;
    }

    template <class Cast>
    std::function<void *(void *)> HeldCast(Cast cast)
    {
      return cast ? std::function<void *(void *)>(cast) : nullptr;
    }

    /// The cast that `registration` lists for `key`, or null.
    LibraryPlugins::CastFunction FindCast(
        const detail::TablePlugin &registration, std::string_view key)
    {
      for (std::size_t i = 0; i < registration.interfaceCount; ++i)
      {
        const detail::TableInterface &interface = registration.interfaces[i];
        if (interface.name && key == interface.name)
          return interface.cast;
      }
      return nullptr;
    }
  }

  void LibraryPlugins::AddName(std::string_view symbol)
  {
    AppendReadableName(symbol, this->names);
    this->nameEnds.push_back(this->names.size());
  }

  void LibraryPlugins::SettleNames()
  {
    std::size_t start = 0;
    for (std::size_t i = 0; i < this->plugins.size(); ++i)
    {
      const std::size_t end = this->nameEnds[i];
      this->plugins[i].name =
          std::string_view(this->names).substr(start, end - start);
      start = end;
    }
    this->nameEnds = {};
  }

  void LibraryPlugins::ReadInterfaceName(std::string_view symbol)
  {
    // Registrations of one library mostly share their interfaces' names.
    if ((symbol.data() == this->lastInterfaceName.data() &&
         symbol.size() == this->lastInterfaceName.size()) ||
        this->interfaceNames.count(symbol) != 0)
      return;
    std::string readable;
    AppendReadableName(symbol, readable);
    // Only names that demangled are kept, so a name that does not is
    // reported for every plugin that lists it.
    if (readable == symbol)
      return;
    this->interfaceNames.emplace(symbol, std::move(readable));
    this->lastInterfaceName = symbol;
  }

  void LibraryPlugins::NoteRegistration(
      PluginSource &plugin, const detail::TablePlugin &registration)
  {
    static const std::string_view selfKey =
        detail::keys::TypeKey<EnablePluginFromThis>();
    const bool first = plugin.registration == &registration;
    if (first)
      plugin.firstCast = this->casts.size();
    if (!registration.factory || !registration.deleter)
      plugin.hasEveryFunction = false;
    for (std::size_t i = 0; i < registration.interfaceCount; ++i)
    {
      const detail::TableInterface &interface = registration.interfaces[i];
      if (!interface.name)
        continue;
      const std::string_view name(interface.name);
      plugin.hasEveryFunction = plugin.hasEveryFunction && interface.cast;
      plugin.wantsSelfReference = plugin.wantsSelfReference || name == selfKey;
      this->ReadInterfaceName(name);
      if (first)
        this->casts.emplace_back(name, interface.cast);
    }
    if (first)
      plugin.castCount = this->casts.size() - plugin.firstCast;
  }

  void LibraryPlugins::AddAliases(const detail::TableAliases *aliases)
  {
    // The first source of each class, by ABI name.
    tsl::robin_map<std::string_view, std::size_t, NameHash> byName;
    for (std::size_t i = 0; i < this->plugins.size(); ++i)
      byName.try_emplace(this->plugins[i].registration->name, i);
    // Aliases alone make nothing instantiable: those of a class that no
    // registration names are dropped.
    for (std::size_t seen = 0, listed = CountOf(aliases); seen < listed;
         ++seen, aliases = aliases->next)
    {
      const auto found =
          aliases->name ? byName.find(aliases->name) : byName.end();
      if (found == byName.end())
        continue;
      for (std::size_t i = 0; i < aliases->aliasCount; ++i)
      {
        if (aliases->aliases[i])
          this->plugins[found->second].aliases.insert(aliases->aliases[i]);
      }
    }
  }

  void LibraryPlugins::Merge(const PluginSource &first,
                             const PluginSource &again)
  {
    if (first.registration && again.registration)
      this->AddRegistration(
          this->plugins[static_cast<std::size_t>(&first - this->plugins.data())],
          *again.registration);
  }

  void LibraryPlugins::AddRegistration(PluginSource &plugin,
                                       const detail::TablePlugin &registration)
  {
    this->repeated.emplace_back(
        static_cast<std::size_t>(&plugin - this->plugins.data()),
        &registration);
    this->NoteRegistration(plugin, registration);
    if (!plugin.inPlace && IsUsable(registration.inPlace))
      plugin.inPlace = &registration.inPlace;
  }

  const detail::PluginTable *LibraryPlugins::TableOf(void *handle)
  {
    void *const symbol = dlsym(handle, detail::PluginTableHookSymbol);
    if (!symbol)
      return nullptr;
    std::int32_t version = detail::PluginTableVersion;
    const detail::PluginTable *const table =
        reinterpret_cast<detail::PluginTableHookFunction>(symbol)(&version);
    return version == detail::PluginTableVersion ? table : nullptr;
  }

  std::unique_ptr<LibraryPlugins> LibraryPlugins::FromTable(
      const detail::PluginTable &table)
  {
    auto library = std::make_unique<LibraryPlugins>();
    const std::size_t count = CountOf(table.plugins);
    library->plugins.reserve(count);
    library->nameEnds.reserve(count);
    library->casts.reserve(count);
    // Most names lose a character or two in their readable form.
    library->names.reserve(count * 24);
    // One source per registration: a class registered again is merged
    // into its first source when its plugins are entered.
    const detail::TablePlugin *registration = table.plugins;
    for (std::size_t seen = 0; seen < count;
         ++seen, registration = registration->next)
    {
      if (!registration->name)
        continue;
      PluginSource &plugin = library->plugins.emplace_back();
      library->AddName(registration->name);
      plugin.registration = registration;
      if (IsUsable(registration->inPlace))
        plugin.inPlace = &registration->inPlace;
      library->NoteRegistration(plugin, *registration);
    }
    if (table.aliases)
      library->AddAliases(table.aliases);
    library->SettleNames();
    return library;
  }

  std::unique_ptr<LibraryPlugins> LibraryPlugins::FromRecords(
      const PluginInfoMap &records)
  {
    auto library = std::make_unique<LibraryPlugins>();
    // Counted by walking the nodes, which is all of the map that is read.
    const auto count = static_cast<std::size_t>(
        std::distance(records.begin(), records.end()));
    library->plugins.reserve(count);
    library->nameEnds.reserve(count);
    for (const auto &entry : records)
    {
      const Info &record = entry.second;
      PluginSource &plugin = library->plugins.emplace_back();
      library->AddName(record.name);
      plugin.hookRecord = &record;
      plugin.aliases = record.aliases;
      plugin.wantsSelfReference = detail::ListsSelfReference(record);
      plugin.hasEveryFunction = detail::HasEveryFunction(record);
      for (const auto &interface : record.interfaces)
        library->ReadInterfaceName(interface.first);
    }
    library->SettleNames();
    return library;
  }

  LibraryPlugins::CastFunction LibraryPlugins::CastOf(
      const PluginSource &plugin, std::string_view key) const
  {
    const auto first = this->casts.begin() +
                       static_cast<std::ptrdiff_t>(plugin.firstCast);
    for (auto cast = first;
         cast != first + static_cast<std::ptrdiff_t>(plugin.castCount); ++cast)
    {
      if (cast->first == key)
        return cast->second;
    }
    if (this->repeated.empty())
      return nullptr;
    const auto index = static_cast<std::size_t>(&plugin - this->plugins.data());
    for (const auto &[owner, registration] : this->repeated)
    {
      if (owner != index)
        continue;
      if (const CastFunction cast = FindCast(*registration, key))
        return cast;
    }
    return nullptr;
  }

  Info LibraryPlugins::RecordOf(const PluginSource &plugin) const
  {
    Info record;
    record.name = std::string(plugin.name);
    record.aliases = plugin.aliases;
    if (const Info *const hookRecord = plugin.hookRecord)
    {
      record.interfaces = hookRecord->interfaces;
      record.demangledInterfaces = hookRecord->demangledInterfaces;
      record.factory = hookRecord->factory;
      record.deleter = hookRecord->deleter;
    }
    else
    {
      const auto addInterfaces = [&](const detail::TablePlugin &from) {
        for (std::size_t i = 0; i < from.interfaceCount; ++i)
        {
          const detail::TableInterface &interface = from.interfaces[i];
          if (interface.name)
            record.interfaces.emplace(interface.name,
                                      HeldCast(interface.cast));
        }
      };
      const detail::TablePlugin &first = *plugin.registration;
      if (first.factory)
        record.factory = first.factory;
      if (first.deleter)
        record.deleter = first.deleter;
      addInterfaces(first);
      const auto index =
          static_cast<std::size_t>(&plugin - this->plugins.data());
      for (const auto &[owner, registration] : this->repeated)
      {
        if (owner == index)
          addInterfaces(*registration);
      }
    }
    for (const auto &interface : record.interfaces)
    {
      const auto found = this->interfaceNames.find(interface.first);
      record.demangledInterfaces.insert(
          found == this->interfaceNames.end() ? interface.first
                                              : found->second);
    }
    return record;
  }
}
