#include "LibraryPlugins.hpp"

#include <algorithm>
#include <optional>

#include <tova/plugin/EnablePluginFromThis.hpp>
#include <tova/plugin/detail/TypeName.hpp>

#include <detail/DemangleTypeName.hpp>

#include "LoaderImplementation.hpp"
#include "NameHash.hpp"
#include "platform/DynamicLibrary.hpp"

namespace tova::plugin
{
  namespace
  {
    /// The most entries read from one list of a table, which no sound
    /// library comes near: a list that runs on is read no further.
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

    /// How many distinct entries a list has, at most `MaxTableEntries`: a
    /// list that comes back to an earlier entry is counted up to there.
    /// Null when an entry lies outside the library's memory: each is
    /// checked before its successor is read.
    template <class Entry>
    std::optional<std::size_t> CountOf(const Entry *first,
                                       const LibraryMemory &memory)
    {
      bool inside = true;
      const auto next = [&](const Entry *entry) -> const Entry * {
        if (!entry)
          return nullptr;
        inside = inside && memory.Holds(entry, sizeof(Entry));
        return inside ? entry->next : nullptr;
      };
      // A slow and a fast walker meet only inside a loop; the slow one
      // treads where the fast one has checked.
      const Entry *slow = first;
      const Entry *fast = first;
      for (std::size_t steps = 0; fast && steps < MaxTableEntries; ++steps)
      {
        fast = next(next(fast));
        slow = slow->next;
        if (!fast || slow != fast)
          continue;
        // The entries before the loop, then the loop once round.
        std::size_t count = 0;
        for (slow = first; slow != fast; slow = slow->next, fast = fast->next)
          ++count;
        do
        {
          ++count;
          fast = fast->next;
        } while (fast != slow);
        return std::min(count, MaxTableEntries);
      }
      if (!inside)
        return std::nullopt;
      std::size_t count = 0;
      for (; first && count < MaxTableEntries; first = first->next)
        ++count;
      return count;
    }

    std::function<void *(void *)> HeldCast(void *(*cast)(void *))
    {
      return cast ? std::function<void *(void *)>(cast) : nullptr;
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

  void LibraryPlugins::NoteInterfaces(
      PluginSource &plugin, const detail::TableInterface *interfaces,
      std::size_t count)
  {
    static const std::string_view selfKey =
        detail::keys::TypeKey<EnablePluginFromThis>();
    plugin.firstCast = this->casts.size();
    for (std::size_t i = 0; i < count; ++i)
    {
      const detail::TableInterface &interface = interfaces[i];
      if (!interface.name)
        continue;
      const std::string_view name(interface.name);
      plugin.hasEveryFunction = plugin.hasEveryFunction && interface.cast;
      plugin.wantsSelfReference = plugin.wantsSelfReference || name == selfKey;
      this->ReadInterfaceName(name);
      this->casts.emplace_back(name, interface.cast);
    }
    plugin.castCount = this->casts.size() - plugin.firstCast;
  }

  bool LibraryPlugins::AddRegistration(
      const detail::TablePlugin &registration,
      std::vector<detail::TableInterface> &interfaces)
  {
    detail::TableDescription description{};
    const std::size_t count =
        detail::DescribeRegistration(registration, description, interfaces);
    if (count > interfaces.size())
      return false;
    if (!description.name)
      return true;
    PluginSource &plugin = this->plugins.emplace_back();
    this->AddName(description.name);
    plugin.description = description;
    if (IsUsable(plugin.description.inPlace))
      plugin.inPlace = &plugin.description.inPlace;
    plugin.hasEveryFunction = description.factory && description.deleter;
    this->NoteInterfaces(plugin, interfaces.data(), count);
    return true;
  }

  const char *LibraryPlugins::AddAliases(const detail::TableAliases *aliases,
                                         const LibraryMemory &memory)
  {
    const std::optional<std::size_t> listed = CountOf(aliases, memory);
    if (!listed)
      return "a list of aliases lies outside the library's memory";
    // The first source of each class, by ABI name.
    tsl::robin_map<std::string_view, std::size_t, NameHash> byName;
    for (std::size_t i = 0; i < this->plugins.size(); ++i)
      byName.try_emplace(this->plugins[i].description.name, i);
    // Aliases alone make nothing instantiable: those of a class that no
    // registration names are dropped.
    for (std::size_t seen = 0; seen < *listed; ++seen, aliases = aliases->next)
    {
      const auto found =
          aliases->name ? byName.find(aliases->name) : byName.end();
      if (found == byName.end())
        continue;
      // The count is believed only as far as the library's memory goes.
      if (!memory.Holds(aliases->aliases, sizeof(const char *),
                        aliases->aliasCount))
        return "the aliases of a class lie outside the library's memory";
      for (std::size_t i = 0; i < aliases->aliasCount; ++i)
      {
        const char *const alias = aliases->aliases[i];
        if (!alias)
          continue;
        if (!memory.HoldsString(alias))
          return "an alias lies outside the library's memory";
        this->plugins[found->second].aliases.insert(alias);
      }
    }
    return nullptr;
  }

  void LibraryPlugins::Merge(const PluginSource &first,
                             const PluginSource &again)
  {
    if (!first.description.name || !again.description.name)
      return;
    const auto index = [this](const PluginSource &plugin) {
      return static_cast<std::size_t>(&plugin - this->plugins.data());
    };
    PluginSource &merged = this->plugins[index(first)];
    this->repeated.emplace_back(index(first), index(again));
    merged.hasEveryFunction = merged.hasEveryFunction && again.hasEveryFunction;
    merged.wantsSelfReference =
        merged.wantsSelfReference || again.wantsSelfReference;
    if (!merged.inPlace && again.inPlace)
      merged.inPlace = &again.description.inPlace;
  }

  const detail::PluginTable *LibraryPlugins::TableOf(void *handle)
  {
    void *const symbol =
        platform::SymbolOf(handle, detail::PluginTableHookSymbol);
    if (!symbol)
      return nullptr;
    std::int32_t version = detail::PluginTableVersion;
    const detail::PluginTable *const table =
        reinterpret_cast<detail::PluginTableHookFunction>(symbol)(&version);
    return version == detail::PluginTableVersion ? table : nullptr;
  }

  std::unique_ptr<LibraryPlugins> LibraryPlugins::FromTable(
      const detail::PluginTable &table, const LibraryMemory &memory,
      std::string &refusal)
  {
    const std::optional<std::size_t> count = CountOf(table.plugins, memory);
    if (!count)
    {
      refusal = "a registration lies outside the library's memory";
      return nullptr;
    }
    auto library = std::make_unique<LibraryPlugins>();
    library->plugins.reserve(*count);
    library->nameEnds.reserve(*count);
    library->casts.reserve(*count);
    // Most names lose a character or two in their readable form.
    library->names.reserve(*count * 24);
    // One source per registration: a class registered again is merged
    // into its first source when its plugins are entered.
    std::vector<detail::TableInterface> interfaces;
    const detail::TablePlugin *registration = table.plugins;
    for (std::size_t seen = 0; seen < *count;
         ++seen, registration = registration->next)
    {
      if (registration->describe &&
          !library->AddRegistration(*registration, interfaces))
      {
        refusal = "a registration describes more than " +
                  std::to_string(detail::MaxTableInterfaces) + " interfaces";
        return nullptr;
      }
    }
    const char *const outside =
        table.aliases ? library->AddAliases(table.aliases, memory) : nullptr;
    if (outside)
    {
      refusal = outside;
      return nullptr;
    }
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

  template <class Visit>
  void LibraryPlugins::ForEachRegistration(const PluginSource &plugin,
                                           Visit visit) const
  {
    visit(plugin);
    const auto index = static_cast<std::size_t>(&plugin - this->plugins.data());
    for (const auto &[first, again] : this->repeated)
    {
      if (first == index)
        visit(this->plugins[again]);
    }
  }

  LibraryPlugins::CastRange LibraryPlugins::OwnCasts(
      const PluginSource &plugin) const
  {
    const CastEntry *const first = this->casts.data() + plugin.firstCast;
    return {first, first + plugin.castCount};
  }

  LibraryPlugins::CastFunction LibraryPlugins::OwnCastOf(
      const PluginSource &plugin, std::string_view key) const
  {
    const auto [first, last] = this->OwnCasts(plugin);
    for (const CastEntry *cast = first; cast != last; ++cast)
    {
      if (cast->first == key)
        return cast->second;
    }
    return nullptr;
  }

  LibraryPlugins::CastFunction LibraryPlugins::CastOf(
      const PluginSource &plugin, std::string_view key) const
  {
    if (const CastFunction cast = this->OwnCastOf(plugin, key))
      return cast;
    CastFunction found = nullptr;
    if (!this->repeated.empty())
      this->ForEachRegistration(plugin, [&](const PluginSource &source) {
        found = found ? found : this->OwnCastOf(source, key);
      });
    return found;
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
      if (plugin.description.factory)
        record.factory = plugin.description.factory;
      if (plugin.description.deleter)
        record.deleter = plugin.description.deleter;
      this->ForEachRegistration(plugin, [&](const PluginSource &source) {
        const auto [first, last] = this->OwnCasts(source);
        for (const CastEntry *cast = first; cast != last; ++cast)
          record.interfaces.emplace(std::string(cast->first),
                                    HeldCast(cast->second));
      });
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
