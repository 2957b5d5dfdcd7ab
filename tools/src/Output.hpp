#ifndef TOVA_PLUGIN_TOOLS_OUTPUT_HPP_
#define TOVA_PLUGIN_TOOLS_OUTPUT_HPP_

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

// What every subcommand writes alike: error lines and JSON documents.
namespace tova::plugin::tool
{
  /// The start of the program's own error lines, as command-line programs
  /// start theirs.
  constexpr const char *ErrorPrefix = "tova-plugin: ";

  /// Writes `reason` as one error line.
  void PrintError(std::ostream &err, const std::string &reason);

  /// The version of the JSON documents' format, which each document
  /// carries as "format" so that scripts can tell what they read.
  constexpr int JsonFormat = 1;

  /// Writes the members of `body` as one document, after "format", with a
  /// line end. Bytes of its strings that are not UTF-8 become U+FFFD, so
  /// that the output is always valid JSON.
  void PrintJson(std::ostream &out, const nlohmann::ordered_json &body);
}

#endif
