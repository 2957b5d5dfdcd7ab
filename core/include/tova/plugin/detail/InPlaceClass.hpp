#ifndef TOVA_PLUGIN_DETAIL_INPLACECLASS_HPP_
#define TOVA_PLUGIN_DETAIL_INPLACECLASS_HPP_

#include <cstddef>
#include <cstdint>

namespace tova::plugin::detail
{
  /// \brief How to build a plugin class's object inside a block that the
  /// loader allocates, so that the object, its shared count and its hold on
  /// the library take one heap block.
  ///
  /// A library lists these beside its records, through the optional
  /// `TovaPluginInPlaceHook`; a library without it, or a class it does not
  /// list, gets its objects from the record's factory as before.
  struct InPlaceClass
  {
    /// The ABI type name of the class, as its record's name.
    const char *name;
    /// The size of an object of the class.
    std::size_t size;
    /// The alignment of an object of the class.
    std::size_t alignment;
    /// Constructs an object at `where` (aligned, `size` bytes) and returns
    /// its address.
    void *(*construct)(void *where);
    /// Destroys an object that `construct` built, leaving its storage.
    void (*destroy)(void *object);
    /// The next class of the same library, or null.
    const InPlaceClass *next;
  };

  /// The layout of `InPlaceClass`; a library that reports another one is
  /// read as though it listed no class.
  constexpr std::int32_t InPlaceClassVersion = 1;

  /// The function a plugin library may export as `TovaPluginInPlaceHook`:
  /// (out: the layout version) -> the first of its classes, or null.
  using InPlaceHookFunction = const InPlaceClass *(*)(std::int32_t *);

  /// The name under which the loader looks the in-place hook up.
  constexpr const char *InPlaceHookSymbol = "TovaPluginInPlaceHook";
}

#endif
