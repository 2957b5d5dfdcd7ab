/*
 * Forwards manifest reading to the binary reader, returning manifest or error.
 */
#include <tova/plugin/Manifest.hpp>

#include "binary/ManifestReader.hpp"

namespace tova::plugin
{
  std::variant<Manifest, ManifestError> ReadManifest(const std::string &path)
  {
    return detail::ReadManifest(path);
  }
}
