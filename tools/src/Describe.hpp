#ifndef TOVA_PLUGIN_TOOLS_DESCRIBE_HPP_
#define TOVA_PLUGIN_TOOLS_DESCRIBE_HPP_

#include <ostream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include <tova/plugin/Manifest.hpp>

namespace tova::plugin::tool
{
  using ReadResult = std::variant<Manifest, ManifestError>;

  /// The short name of an error kind, as JSON reports give it
  /// ("no-manifest").
  std::string ErrorKindName(ManifestErrorKind kind);

  /// "2.1", or "unversioned".
  std::string VersionText(const std::optional<InterfaceVersion> &version);

  /// Writes `manifest` of the library at `path` for a person.
  void PrintManifest(std::ostream &out, const std::string &path,
                     const Manifest &manifest);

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

  /// The JSON object of one library: its manifest, or its error.
  nlohmann::ordered_json LibraryJson(const std::string &path,
                                     const ReadResult &read);
}

#endif
