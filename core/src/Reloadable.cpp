#include <tova/plugin/Reloadable.hpp>

namespace tova::plugin
{
  // The key function: the type's information and virtual table live here
  // alone, so that a cast finds the same type in every library.
  Reloadable::~Reloadable() = default;
}
