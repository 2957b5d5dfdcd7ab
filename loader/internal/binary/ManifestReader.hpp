#ifndef TOVA_PLUGIN_LOADER_SRC_BINARY_MANIFESTREADER_HPP_
#define TOVA_PLUGIN_LOADER_SRC_BINARY_MANIFESTREADER_HPP_

#include <string>
#include <variant>

#include <tova/plugin/Manifest.hpp>

namespace tova::plugin::detail
{
  /// The manifest of the library at `path`, read from its notes without
  /// loading it, or why it cannot be read: `tova::plugin::ReadManifest`.
  std::variant<Manifest, ManifestError> ReadManifest(const std::string &path);

  /// The same of the library already open as `descriptor` (as the catalog's
  /// trust gate opened it), which the caller keeps open; `path` names it in
  /// messages.
  std::variant<Manifest, ManifestError> ReadManifest(int descriptor,
                                                     const std::string &path);
}

#endif
