#ifndef TOVA_PLUGIN_TOOLS_UNREGISTEREDALIASES_HPP_
#define TOVA_PLUGIN_TOOLS_UNREGISTEREDALIASES_HPP_

#include <string>
#include <vector>

namespace tova::plugin::tool
{
  /// A line for each alias that the manifest of the library at `path` gives
  /// to a class that the library never registers: neither the manifest nor
  /// the loader keeps such an alias, so nothing else tells of it. None when
  /// the manifest cannot be read.
  std::vector<std::string> UnregisteredAliases(const std::string &path);
}

#endif
