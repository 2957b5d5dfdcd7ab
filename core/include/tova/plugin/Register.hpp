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
/// Registrations from every translation unit of a library are gathered in
/// one map, and the library exports one `TovaPluginHook` that hands it to
/// the loader. Include this header only in plugin libraries; programs
/// register their own plugins with RegisterStatic.hpp. The same sources
/// built with `tova_add_plugin(... STATIC ...)` register in the static
/// registry instead: the build puts the static form of these macros ahead
/// of every source, and this header then adds nothing.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/detail/Export.hpp>
#include <tova/plugin/detail/Hook.hpp>
#include <tova/plugin/detail/InPlaceClass.hpp>
#include <tova/plugin/detail/InfoBuilder.hpp>
#include <tova/plugin/detail/ManifestNote.hpp>

namespace tova::plugin::detail
{
  namespace registration TOVA_PLUGIN_HIDDEN
  {
    // Variables of the library rather than function-local statics: each is
    // initialised before the registrations that follow this header in every
    // translation unit, without the thread-safe guard, whose two functions
    // of the C++ runtime the dynamic loader would have to look up each time
    // the library is loaded.

    /// The records of this library; one map per library, filled while the
    /// library starts up.
    inline PluginInfoMap libraryInfoMap;

    /// Aliases given to classes that no registration of this library has
    /// named yet. They join the record when its registration comes, and a
    /// class that never gets one is no plugin: aliases alone make nothing
    /// instantiable.
    inline std::unordered_map<std::string, std::set<std::string>>
        pendingAliases;

    /// True once a registration of this library has failed; the library
    /// then hands over no records at all rather than an incomplete set.
    inline bool registrationFailed = false;

    /// The classes whose objects the loader may build in its own blocks,
    /// linked through the entries of the registrations: listing them
    /// allocates nothing.
    inline const InPlaceClass *inPlaceClasses = nullptr;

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

    /// Lists `PluginClass` among the classes built in place, in `entry`;
    /// a class with its own `operator new` keeps its objects where that
    /// puts them.
    template <class PluginClass>
    void ListInPlace(InPlaceClass &entry) noexcept
    {
      if constexpr (!AllocatesItself<PluginClass>::value)
      {
        entry = {TypeName<PluginClass>(), sizeof(PluginClass),
                 alignof(PluginClass),    &ConstructAt<PluginClass>,
                 &DestroyAt<PluginClass>, inPlaceClasses};
        inPlaceClasses = &entry;
      }
    }

    /// Runs one registration of the library's start-up. No exception may
    /// leave it: it would unwind through `dlopen`, which would keep the
    /// dynamic loader's lock for good, so a failure is recorded instead.
    template <class Registration>
    void RegisterOrRecordFailure(Registration registration) noexcept
    {
      try
      {
        registration();
      }
      catch (...)
      {
        registrationFailed = true;
      }
    }

    /// Adds the record of a registered class, merging it into an earlier
    /// one for the same class and taking the aliases given to it so far.
    inline void AddToLibrary(Info info)
    {
      PluginInfoMap &map = libraryInfoMap;
      const auto found = map.find(info.name);
      if (found != map.end())
      {
        Info &stored = found->second;
        stored.interfaces.insert(info.interfaces.begin(),
                                 info.interfaces.end());
        stored.aliases.insert(info.aliases.begin(), info.aliases.end());
        return;
      }
      auto &pending = pendingAliases;
      const auto waiting = pending.find(info.name);
      if (waiting != pending.end())
        info.aliases.insert(waiting->second.begin(), waiting->second.end());
      // Moved in rather than copied: libraries with many plugins build
      // all their records every time they are loaded. Not try_emplace:
      // its std::piecewise_construct would be a unique symbol in an
      // unoptimised library, and such a library can never be unloaded.
      std::string name = info.name;
      map.emplace(std::move(name), std::move(info));
      if (waiting != pending.end())
        pending.erase(waiting);
    }

    /// Gives `aliases` to the class named `name`, now if it is registered
    /// already, otherwise when its registration comes.
    inline void AddAliasesToLibrary(const std::string &name,
                                    std::initializer_list<const char *> aliases)
    {
      PluginInfoMap &map = libraryInfoMap;
      const auto found = map.find(name);
      if (found != map.end())
      {
        found->second.aliases.insert(aliases.begin(), aliases.end());
        return;
      }
      auto &pending = pendingAliases;
      auto waiting = pending.find(name);
      if (waiting == pending.end())
        waiting = pending.emplace(name, std::set<std::string>()).first;
      waiting->second.insert(aliases.begin(), aliases.end());
    }

    /// Adds the record of `PluginClass` to this library's map when the
    /// library starts up.
    template <class PluginClass, class... Interfaces>
    struct LibraryRegistrar
    {
      LibraryRegistrar()
      {
        RegisterOrRecordFailure(
            [] { AddToLibrary(MakeInfo<PluginClass, Interfaces...>()); });
        ListInPlace<PluginClass>(this->inPlace);
      }

      /// This registration's entry among the classes built in place; a
      /// class registered twice is listed twice, alike.
      InPlaceClass inPlace{};
    };

    /// Adds aliases to the record of `PluginClass` when the library starts
    /// up.
    template <class PluginClass>
    struct LibraryAliasRegistrar
    {
      LibraryAliasRegistrar(std::initializer_list<const char *> aliases)
      {
        CheckPluginClass<PluginClass>();
        RegisterOrRecordFailure([aliases] {
          AddAliasesToLibrary(TypeName<PluginClass>(), aliases);
        });
      }
    };
  }
}

/// \brief The entry point through which the loader reads this library's
/// records: stores the address of the library's `PluginInfoMap` in
/// `*output` (null when a registration failed) and this build's `Info`
/// version, size and alignment in the other three. The map stays the
/// library's; it may be asked any number of times.
// Weak, so that every translation unit may carry it and the library still
// exports exactly one.
extern "C" __attribute__((weak)) TOVA_PLUGIN_EXPORT void TovaPluginHook(
    const void * /*input*/, const void **output, std::int32_t *version,
    std::uint64_t *size, std::uint64_t *alignment)
{
  namespace registration = tova::plugin::detail::registration;
  // Rather no records than an incomplete set: the loader then reports
  // that this library failed to provide them.
  *output = registration::registrationFailed
                ? nullptr
                : &registration::libraryInfoMap;
  *version = tova::plugin::InfoVersion;
  *size = tova::plugin::InfoSize;
  *alignment = tova::plugin::InfoAlignment;
}

/// \brief Optional beside the hook: the classes of this library whose
/// objects the loader may build inside its own blocks (null when a
/// registration failed), and in `*version` the layout of their entries.
extern "C" __attribute__((weak)) TOVA_PLUGIN_EXPORT const
    tova::plugin::detail::InPlaceClass *
    TovaPluginInPlaceHook(std::int32_t *version)
{
  namespace registration = tova::plugin::detail::registration;
  *version = tova::plugin::detail::InPlaceClassVersion;
  return registration::registrationFailed ? nullptr
                                          : registration::inPlaceClasses;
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
      PluginClass>                                                           \
      TOVA_PLUGIN_DETAIL_UNIQUE(tovaPluginAliases)({__VA_ARGS__})

#endif
