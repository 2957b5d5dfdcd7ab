#ifndef TOVA_TESTS_CATALOG_TOOLPROGRAM_HPP_
#define TOVA_TESTS_CATALOG_TOOLPROGRAM_HPP_

#include <string>
#include <vector>

#include "Subprocess.hpp"

namespace tova::test
{
  /// Runs the program tova-plugin with `args`, as a user runs it.
  inline ProgramResult Tool(const std::vector<std::string> &args)
  {
    return RunProgram(TOOL_PROGRAM, args);
  }
}

#endif
