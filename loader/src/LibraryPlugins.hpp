#ifndef TOVA_PLUGIN_LOADER_SRC_LIBRARYPLUGINS_HPP_
#define TOVA_PLUGIN_LOADER_SRC_LIBRARYPLUGINS_HPP_

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/detail/Platform.hpp>
#include <tova/plugin/detail/PluginTable.hpp>

#include "LibraryMemory.hpp"

namespace tova::plugin
{
  /// \brief What the loader reads of one plugin when its library loads:
  /// enough to name, index and make it. Its full record is built from it
  /// when first asked for, from the library's memory, which is mapped as
  /// long as the plugin is registered.
  struct PluginSource
  {
    /// The readable name, kept by its `LibraryPlugins`.
    std::string_view name;
    /// The record that the library's hook handed over, or null when the
    /// plugin was read from the library's table.
    const Info *hookRecord = nullptr;
    /// What the plugin's registration in the library's table described;
    /// no name when it came from the hook.
    detail::TableDescription description{};
    /// The plugin's aliases.
    std::set<std::string> aliases;
    /// Where the casts of its registration start in its library's `casts`,
    /// and how many there are.
    std::size_t firstCast = 0;
    std::size_t castCount = 0;
    /// How its objects are built in the loader's blocks, or null.
    const detail::InPlaceClass *inPlace = nullptr;
    /// Whether it lists the self-reference interface.
    bool wantsSelfReference = false;
    /// Whether it has a factory, a deleter and every cast.
    bool hasEveryFunction = true;
  };

  /// \brief What the loader reads of one library's plugins when it loads.
  ///
  /// Read names are reported as a load reports them, so that building a
  /// record later writes nothing.
  class TOVA_PLUGIN_HIDDEN LibraryPlugins
  {
  public:
    /// The library's table, if it exports one of this layout; null when
    /// it does not, and then the hook's records are read.
    static const detail::PluginTable *TableOf(void *handle);

    /// The plugins of a library's table, which lies in `memory`; null, with
    /// the reason in `refusal`, when what the table points at does not, or
    /// a registration describes more than `detail::MaxTableInterfaces`
    /// interfaces.
    static std::unique_ptr<LibraryPlugins> FromTable(
        const detail::PluginTable &table, const LibraryMemory &memory,
        std::string &refusal);

    /// The plugins of the records that the library's hook handed over.
    static std::unique_ptr<LibraryPlugins> FromRecords(
        const PluginInfoMap &records);

    /// Merges `again`, a later registration of the class of `first`, both
    /// of these, into `first`; a record from the hook takes nothing more.
    void Merge(const PluginSource &first, const PluginSource &again);

    /// A new record of `plugin`, one of these, under its readable names.
    Info RecordOf(const PluginSource &plugin) const;

    /// The cast of `plugin`, one of these, to the interface whose ABI name
    /// is `key`, as its table lists it; null if it lists none.
    using CastFunction = void *(*)(void *);
    CastFunction CastOf(const PluginSource &plugin, std::string_view key) const;

    /// Sized once: the loader keeps the addresses of its elements.
    std::vector<PluginSource> plugins;

  private:
    /// Appends the readable form of a plugin's ABI name to `names`.
    void AddName(std::string_view symbol);
    /// Points each plugin at its name, once every name is in `names`.
    void SettleNames();

    /// Demangles an interface's name, as a load reports it, and keeps its
    /// readable form if it demangled.
    void ReadInterfaceName(std::string_view symbol);
    /// Gives the plugins of the table the aliases of its list; the reason
    /// when part of the list lies outside `memory`, else null.
    const char *AddAliases(const detail::TableAliases *aliases,
                           const LibraryMemory &memory);
    /// Reads one registration of the table into a new source;
    /// `interfaces` is room to describe it in. False when it describes
    /// more interfaces than may be believed.
    bool AddRegistration(const detail::TablePlugin &registration,
                         std::vector<detail::TableInterface> &interfaces);
    /// Notes what the interfaces of `plugin`'s registration tell of its
    /// functions, keeps their casts, and reads their names as a load
    /// reports them.
    void NoteInterfaces(PluginSource &plugin,
                        const detail::TableInterface *interfaces,
                        std::size_t count);
    /// An interface's ABI name and its cast.
    using CastEntry = std::pair<std::string_view, CastFunction>;
    using CastRange = std::pair<const CastEntry *, const CastEntry *>;
    /// The casts of `plugin`'s own registration.
    CastRange OwnCasts(const PluginSource &plugin) const;
    /// The cast that `plugin`'s own registration lists for `key`, or null.
    CastFunction OwnCastOf(const PluginSource &plugin,
                           std::string_view key) const;
    /// Calls `visit` with `plugin` and every source merged into it.
    template <class Visit>
    void ForEachRegistration(const PluginSource &plugin, Visit visit) const;

    /// The readable names of `plugins`, one after another: one block for
    /// all of them.
    std::string names;
    /// Where each name ends in `names`, while they are added.
    std::vector<std::size_t> nameEnds;
    /// The interfaces of each source's registration, by ABI name: found
    /// without measuring a name.
    std::vector<CastEntry> casts;
    /// Sources merged into another, as (index of the first, index of the
    /// later one): a class may be registered in several translation units.
    std::vector<std::pair<std::size_t, std::size_t>> repeated;
    /// Interface names as readable, by ABI name, for the names that
    /// demangled: one demangling per name however many plugins list it.
    tsl::robin_map<std::string_view, std::string> interfaceNames;
    /// The name last kept there, compared by address.
    std::string_view lastInterfaceName;
  };
}

#endif
