#ifndef TOVA_PLUGIN_PLATFORM_LIBRARYSUFFIX_HPP_
#define TOVA_PLUGIN_PLATFORM_LIBRARYSUFFIX_HPP_

#include <string_view>

namespace tova::plugin::platform
{
  /// The ending of a dynamic library's file name on this system: the files
  /// of a plugin directory that the catalog takes for libraries.
  std::string_view LibrarySuffix() noexcept;

  /// Whether `name` ends in the library suffix.
  bool EndsInLibrarySuffix(std::string_view name) noexcept;
} // namespace tova::plugin::platform

#endif
