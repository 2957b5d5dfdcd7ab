#ifndef TOVA_PLUGIN_CATALOG_SRC_DESCRIPTOR_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_DESCRIPTOR_HPP_

#include "platform/File.hpp"

namespace tova::plugin::detail
{
  /// The owning file handle of the platform layer, under the name that the
  /// watcher's descriptors still use.
  using Descriptor = platform::FileHandle;
}

#endif
