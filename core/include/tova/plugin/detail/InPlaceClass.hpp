#ifndef TOVA_PLUGIN_DETAIL_INPLACECLASS_HPP_
#define TOVA_PLUGIN_DETAIL_INPLACECLASS_HPP_

#include <cstddef>

namespace tova::plugin::detail
{
  /// \brief How to build a plugin class's object inside a block that the
  /// loader allocates, so that the object, its shared count and its hold on
  /// the library take one heap block.
  ///
  /// A library lists it with each registration in its plugin table (see
  /// PluginTable.hpp); a class it leaves empty (size 0), and a library
  /// without the table, get their objects from the factory as before.
  struct InPlaceClass
  {
    /// The size of an object of the class; 0 when the class keeps its
    /// objects where its own `operator new` puts them.
    std::size_t size;
    /// The alignment of an object of the class.
    std::size_t alignment;
    /// Constructs an object at `where` (aligned, `size` bytes) and returns
    /// its address.
    void *(*construct)(void *where);
    /// Destroys an object that `construct` built, leaving its storage.
    void (*destroy)(void *object);
  };
}

#endif
