#ifndef TOVA_PLUGIN_TOOLS_CHECK_HPP_
#define TOVA_PLUGIN_TOOLS_CHECK_HPP_

#include <chrono>
#include <string>
#include <vector>

#include <tova/plugin/Manifest.hpp>
#include <tova/plugin/PluginNames.hpp>

namespace tova::plugin::tool
{
  /// The names that the library's hook hands over, loaded in this process.
  LibraryNames NamesWhenLoaded(const std::string &path);

  /// Every finding about the library at `path`, whose manifest is
  /// `manifest` (null when it has none), one line each, without the path
  /// or a line end: no manifest, a load that crashed, ended the process or
  /// did not end within `timeout`, no plugin registered, each name where
  /// the manifest and the loaded library differ, each alias given to a
  /// class that is never registered, and each GNU unique symbol. Loads the
  /// library in a child process.
  std::vector<std::string> CheckLibrary(const std::string &path,
                                        const Manifest *manifest,
                                        std::chrono::seconds timeout);
}

#endif
