// The library suffix of POSIX systems.
#include "platform/LibrarySuffix.hpp"

namespace tova::plugin::platform
{
  std::string_view LibrarySuffix() noexcept
  {
    return ".so";
  }

  bool EndsInLibrarySuffix(std::string_view name) noexcept
  {
    const std::string_view suffix = LibrarySuffix();
    return name.size() >= suffix.size() &&
           name.substr(name.size() - suffix.size()) == suffix;
  }
} // namespace tova::plugin::platform
