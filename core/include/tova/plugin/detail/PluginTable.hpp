#ifndef TOVA_PLUGIN_DETAIL_PLUGINTABLE_HPP_
#define TOVA_PLUGIN_DETAIL_PLUGINTABLE_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tova/plugin/detail/InPlaceClass.hpp>
#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin::detail
{
  /// One interface of a registered class: its ABI type name, as the
  /// records key interfaces, and the cast to it.
  struct TableInterface
  {
    /// The interface's ABI type name.
    const char *name;
    /// The address of the interface within an object of the class.
    void *(*cast)(void *object);
  };

  /// What one registration tells of its class.
  struct TableDescription
  {
    /// The ABI type name of the class, as its record's name.
    const char *name;
    /// Makes a new object of the class and returns its address.
    void *(*factory)();
    /// Destroys an object that `factory` made.
    void (*deleter)(void *object);
    /// How the loader may build the class's objects in its own blocks.
    InPlaceClass inPlace;
  };

  /// Describes one registration: fills `*description`, writes up to
  /// `capacity` of its interfaces to `interfaces`, and returns how many it
  /// has.
  using DescribeFunction = std::size_t (*)(TableDescription *description,
                                           TableInterface *interfaces,
                                           std::size_t capacity);

  /// \brief One registration of a plugin class in a library's table.
  ///
  /// A library lists its registrations this way beside its records,
  /// through the optional `TovaPluginTableHook`. Each is code that
  /// describes its class when asked, so that the library's writable memory
  /// grows by two pointers per registration, and neither the library's
  /// start-up nor the loader allocates or copies a record. A class
  /// registered more than once has one entry per registration.
  struct TablePlugin
  {
    /// Describes the registration.
    DescribeFunction describe;
    /// The library's next registration, or null.
    const TablePlugin *next;
  };

  /// The most interfaces that one registration may describe, far more than
  /// any class has: a registration that claims more is not believed.
  constexpr std::size_t MaxTableInterfaces = 4096;

  /// Asks `registration` for its description and all of its interfaces,
  /// which go to `interfaces`, grown as needed so that one vector serves a
  /// whole table; returns how many there are. A count above
  /// `MaxTableInterfaces` is returned as it is, with no room made for it:
  /// the caller takes no interface of such a registration. Hidden: each
  /// library keeps its own copy and never binds to another's.
  inline TOVA_PLUGIN_HIDDEN std::size_t DescribeRegistration(
      const TablePlugin &registration, TableDescription &description,
      std::vector<TableInterface> &interfaces)
  {
    // Most classes list a few interfaces; the rest are asked for again.
    if (interfaces.size() < 8)
      interfaces.resize(8);
    const std::size_t count = registration.describe(
        &description, interfaces.data(), interfaces.size());
    if (count <= interfaces.size() || count > MaxTableInterfaces)
      return count;
    interfaces.resize(count);
    return std::min(count, registration.describe(&description,
                                                 interfaces.data(), count));
  }

  /// Aliases given to a class, by name; they count only if the class is
  /// registered in the same library.
  struct TableAliases
  {
    /// The ABI type name of the class.
    const char *name;
    /// The aliases given.
    const char *const *aliases;
    /// The number of `aliases`.
    std::size_t aliasCount;
    /// The library's next list of aliases, or null.
    const TableAliases *next;
  };

  /// \brief A library's table: the `Info` layout of its build, which the
  /// loader checks as it checks the hook's, and the heads of its lists,
  /// filled while the library starts up.
  struct PluginTable
  {
    /// The version of the `Info` record in the library's build.
    std::int32_t infoVersion;
    /// The size of the record in the library's build.
    std::uint64_t infoSize;
    /// The alignment of the record in the library's build.
    std::uint64_t infoAlignment;
    /// The library's last registration, or null.
    const TablePlugin *plugins;
    /// The library's last list of aliases, or null.
    const TableAliases *aliases;
  };

  /// The layout of the table and its entries; a loader reads a table of
  /// another layout as though the library had none.
  constexpr std::int32_t PluginTableVersion = 1;

  /// The function a plugin library may export as `TovaPluginTableHook`:
  /// (out: the layout version) -> the library's table, or null.
  using PluginTableHookFunction = const PluginTable *(*)(std::int32_t *);

  /// The name under which the loader looks the table hook up.
  constexpr const char *PluginTableHookSymbol = "TovaPluginTableHook";
}

#endif
