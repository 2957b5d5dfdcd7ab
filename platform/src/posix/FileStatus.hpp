#ifndef TOVA_PLUGIN_PLATFORM_POSIX_FILESTATUS_HPP_
#define TOVA_PLUGIN_PLATFORM_POSIX_FILESTATUS_HPP_

#include <sys/stat.h>

#include "platform/File.hpp"

namespace tova::plugin::platform
{
  /// The layer's account of what the system's `status` says.
  FileStatus StatusFrom(const struct stat &status);
} // namespace tova::plugin::platform

#endif
