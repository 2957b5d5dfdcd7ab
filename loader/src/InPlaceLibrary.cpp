/*
 * Puts a library's in-place classes under one counted holder and hands back one reference per slot
 * of `types`. Each reference holds the library.
 */
#include "InPlaceLibrary.hpp"

namespace tova::plugin
{
  std::vector<InPlacePluginRef> InPlaceLibrary::PluginsOf(
      std::shared_ptr<void> library,
      const std::vector<const detail::InPlaceClass *> &types)
  {
    std::vector<InPlacePluginRef> references(types.size());
    std::size_t listed = 0;
    for (const detail::InPlaceClass *type : types)
      listed += type ? 1 : 0;
    if (listed == 0)
      return references;

    // Owned here until the first reference holds it.
    std::unique_ptr<InPlaceLibrary> owner(
        new InPlaceLibrary(std::move(library)));
    owner->plugins.reserve(listed);
    for (const detail::InPlaceClass *type : types)
    {
      if (type)
        owner->plugins.push_back({*type, owner.get()});
    }
    // The holder's count is zero until the first reference acquires it. The reserve above fixes
    // the plugins' addresses for the references.
    InPlaceLibrary *const held = owner.release();
    const InPlacePlugin *plugin = held->plugins.data();
    for (std::size_t i = 0; i < types.size(); ++i)
    {
      if (types[i])
        references[i] = InPlacePluginRef(plugin++);
    }
    return references;
  }
}
