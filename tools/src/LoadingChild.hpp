#ifndef TOVA_PLUGIN_TOOLS_LOADINGCHILD_HPP_
#define TOVA_PLUGIN_TOOLS_LOADINGCHILD_HPP_

#include <chrono>
#include <optional>
#include <string>

#include <tova/plugin/PluginNames.hpp>

namespace tova::plugin::tool
{
  /// What the child process that loads a library reports.
  struct LoadOutcome
  {
    /// The names, when the child ended normally after loading.
    std::optional<LibraryNames> names;
    /// How the child ended otherwise.
    std::string failure;
  };

  /// Loads the library at `path` in a child process, so that a library that
  /// crashes, ends the process or hangs cannot take this one along. The
  /// child runs in a process group of its own, which is killed when the
  /// child has ended or after `timeout`, with whatever the library started
  /// in it; what the library prints goes to the standard error stream.
  LoadOutcome LoadInChild(const std::string &path,
                          std::chrono::seconds timeout);
}

#endif
