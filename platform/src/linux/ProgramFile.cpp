// The running program's file, through Linux's /proc.
#include "platform/DynamicLibrary.hpp"

namespace tova::plugin::platform
{
  std::string ProgramFile()
  {
    return "/proc/self/exe";
  }
} // namespace tova::plugin::platform
