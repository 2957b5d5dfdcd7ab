#ifndef TOVA_PLUGIN_REGISTER_HPP_
#define TOVA_PLUGIN_REGISTER_HPP_

/// \file
/// Registration of plugin classes in a plugin library.
///
/// \code
///   TOVA_PLUGIN_REGISTER(geo::Circle, geo::Shape, geo::Printable);
///   TOVA_PLUGIN_ALIASES(geo::Circle, "circle", "disc");
/// \endcode
///
/// Registrations from every translation unit of a library are linked into
/// one table, and the library exports one `TovaPluginHook` that hands their
/// records to the loader (and, beside it, `TovaPluginTableHook`, through
/// which a loader reads the table itself). Include this header only in plugin libraries; programs
/// register their own plugins with RegisterStatic.hpp. The same sources
/// built with `tova_add_plugin(... STATIC ...)` register in the static
/// registry instead: the build puts the static form of these macros ahead
/// of every source, and this header then adds nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/detail/Hook.hpp>
#include <tova/plugin/detail/InfoBuilder.hpp>
#include <tova/plugin/detail/ManifestNote.hpp>
#include <tova/plugin/detail/Platform.hpp>
#include <tova/plugin/detail/PluginTable.hpp>

namespace tova::plugin::detail
{
  namespace registration TOVA_PLUGIN_HIDDEN
  {
    /// This library's registrations, linked while the library starts up.
    /// Plain data, constant-initialised: the registrations that follow this
    /// header in every translation unit find it ready, and linking into it
    /// allocates nothing and cannot fail.
    inline PluginTable libraryTable{InfoVersion, InfoSize, InfoAlignment,
                                    nullptr, nullptr};

    /// Constructs a `PluginClass` object at `where`.
    template <class PluginClass>
    void *ConstructAt(void *where)
    {
      return ::new (where) PluginClass;
    }

    /// Destroys a `PluginClass` object that `ConstructAt` built.
    template <class PluginClass>
    void DestroyAt(void *object)
    {
      static_cast<PluginClass *>(object)->~PluginClass();
    }

    /// Whether `PluginClass` has an `operator new` of its own, which
    /// building it in another block would bypass.
    template <class PluginClass, class = void>
    struct AllocatesItself : std::false_type
    {
    };

    template <class PluginClass>
    struct AllocatesItself<
        PluginClass,
        std::void_t<decltype(PluginClass::operator new(std::size_t{}))>>
      : std::true_type
    {
    };

    /// How the loader may build `PluginClass` objects in its own blocks;
    /// empty for a class with its own `operator new`, whose objects stay
    /// where that puts them.
    template <class PluginClass>
    constexpr InPlaceClass InPlaceOf()
    {
      if constexpr (AllocatesItself<PluginClass>::value)
        return {};
      else
        return {sizeof(PluginClass), alignof(PluginClass),
                &ConstructAt<PluginClass>, &DestroyAt<PluginClass>};
    }

    /// The entry of `Interface` in a registration of `PluginClass`.
    template <class PluginClass, class Interface>
    TableInterface InterfaceEntry()
    {
      CheckInterface<PluginClass, Interface>();
      return {TypeName<Interface>(), &CastTo<PluginClass, Interface>};
    }

    /// The listed interfaces of a registration, and the self-reference
    /// interface when the class derives from it.
    template <class PluginClass, class... Interfaces>
    auto InterfaceEntries()
    {
      if constexpr (std::is_base_of_v<EnablePluginFromThis, PluginClass>)
        return std::array<TableInterface, sizeof...(Interfaces) + 1>{
            InterfaceEntry<PluginClass, Interfaces>()...,
            InterfaceEntry<PluginClass, EnablePluginFromThis>()};
      else
        return std::array<TableInterface, sizeof...(Interfaces)>{
            InterfaceEntry<PluginClass, Interfaces>()...};
    }

    /// Describes a registration of `PluginClass` with `Interfaces`: code,
    /// not data, so that the library's writable memory does not grow with
    /// what it describes.
    template <class PluginClass, class... Interfaces>
    std::size_t Describe(TableDescription *description,
                         TableInterface *interfaces,
                         std::size_t capacity) noexcept
    {
      *description = {TypeName<PluginClass>(), &MakeObject<PluginClass>,
                      &DeleteObject<PluginClass>, InPlaceOf<PluginClass>()};
      const auto all = InterfaceEntries<PluginClass, Interfaces...>();
      for (std::size_t i = 0; i < all.size() && i < capacity; ++i)
        interfaces[i] = all[i];
      return all.size();
    }

    /// Links one registration of `PluginClass` into the library's table
    /// when the library starts up.
    template <class PluginClass, class... Interfaces>
    struct LibraryRegistrar
    {
      LibraryRegistrar() noexcept
        : entry{&Describe<PluginClass, Interfaces...>, libraryTable.plugins}
      {
        CheckPluginClass<PluginClass>();
        libraryTable.plugins = &this->entry;
      }

      const TablePlugin entry;
    };

    /// The number of aliases a registration gives.
    constexpr std::size_t CountOf(std::initializer_list<const char *> aliases)
    {
      return aliases.size();
    }

    /// Links aliases of `PluginClass` into the library's table when the
    /// library starts up.
    template <class PluginClass, std::size_t Count>
    struct LibraryAliasRegistrar
    {
      explicit LibraryAliasRegistrar(
          std::initializer_list<const char *> given) noexcept
        : entry{TypeName<PluginClass>(), aliases.data(), Count,
                libraryTable.aliases}
      {
        CheckPluginClass<PluginClass>();
        std::size_t at = 0;
        for (const char *alias : given)
          this->aliases[at++] = alias;
        libraryTable.aliases = &this->entry;
      }

      std::array<const char *, Count> aliases{};
      const TableAliases entry;
    };

    /// Adds what `registration` describes to `records`, merging it into an
    /// earlier record of the same class.
    inline void AddRecord(PluginInfoMap &records,
                          const TablePlugin &registration)
    {
      TableDescription description{};
      std::vector<TableInterface> interfaces;
      const std::size_t count =
          DescribeRegistration(registration, description, interfaces);
      if (!description.name || count > interfaces.size())
        return;
      auto found = records.find(description.name);
      if (found == records.end())
      {
        Info record = MakeRecord(description.name, description.factory,
                                 description.deleter);
        // Not try_emplace: its std::piecewise_construct would be a unique
        // symbol in an unoptimised library, and such a library can never
        // be unloaded.
        std::string name = record.name;
        found = records.emplace(std::move(name), std::move(record)).first;
      }
      for (std::size_t i = 0; i < count; ++i)
        AddCast(found->second, interfaces[i].name, interfaces[i].cast);
    }

    /// The records of this library, built from its table the first time
    /// the hook asks: start-up builds nothing that a loader reading the
    /// table would not use.
    struct LibraryRecords
    {
      LibraryRecords() noexcept
      {
        try
        {
          for (auto *plugin = libraryTable.plugins; plugin;
               plugin = plugin->next)
            AddRecord(this->records, *plugin);
          // Aliases alone make nothing instantiable: those of a class that
          // no registration names are dropped.
          for (auto *aliases = libraryTable.aliases; aliases;
               aliases = aliases->next)
          {
            const auto found = this->records.find(aliases->name);
            if (found != this->records.end())
              found->second.aliases.insert(
                  aliases->aliases, aliases->aliases + aliases->aliasCount);
          }
          this->complete = true;
        }
        catch (...)
        {
          // Rather no records than an incomplete set.
          this->records.clear();
        }
      }

      PluginInfoMap records;
      bool complete = false;
    };
  }
}

/// \brief The entry point through which the loader reads this library's
/// records: stores the address of the library's `PluginInfoMap` in
/// `*output` (null when its records could not be built) and this build's
/// `Info` version, size and alignment in the other three. The map stays the
/// library's; it may be asked any number of times.
// Every translation unit may carry it, and the library still exports
// exactly one.
extern "C" TOVA_PLUGIN_DETAIL_ONE_DEFINITION TOVA_PLUGIN_EXPORT void
TovaPluginHook(const void * /*input*/, const void **output,
               std::int32_t *version, std::uint64_t *size,
               std::uint64_t *alignment)
{
  // Built once, by the first call from any thread.
  static const tova::plugin::detail::registration::LibraryRecords records;
  // Rather no records than an incomplete set: the loader then reports
  // that this library failed to provide them.
  *output = records.complete ? &records.records : nullptr;
  *version = tova::plugin::InfoVersion;
  *size = tova::plugin::InfoSize;
  *alignment = tova::plugin::InfoAlignment;
}

/// \brief Optional beside the hook: this library's registrations as plain
/// data, which a loader reads in place, and in `*version` their layout.
extern "C" TOVA_PLUGIN_DETAIL_ONE_DEFINITION TOVA_PLUGIN_EXPORT const tova::
    plugin::detail::PluginTable *
    TovaPluginTableHook(std::int32_t *version)
{
  *version = tova::plugin::detail::PluginTableVersion;
  return &tova::plugin::detail::registration::libraryTable;
}

/// \ingroup macros
/// Registers a plugin class, followed by the interfaces it implements.
#define TOVA_PLUGIN_REGISTER(...)                                       \
  TOVA_PLUGIN_DETAIL_PLUGIN_NOTE(__VA_ARGS__);                          \
  static const ::tova::plugin::detail::registration::LibraryRegistrar< \
      __VA_ARGS__>                                                      \
      TOVA_PLUGIN_DETAIL_UNIQUE(tovaPluginRegistrar)

/// \ingroup macros
/// Gives a registered plugin class further names to be looked up by.
#define TOVA_PLUGIN_ALIASES(PluginClass, ...)                                \
  TOVA_PLUGIN_DETAIL_ALIASES_NOTE(PluginClass, __VA_ARGS__);                  \
  static const ::tova::plugin::detail::registration::LibraryAliasRegistrar< \
      PluginClass,                                                           \
      ::tova::plugin::detail::registration::CountOf({__VA_ARGS__})>          \
      TOVA_PLUGIN_DETAIL_UNIQUE(tovaPluginAliases)({__VA_ARGS__})

#endif
