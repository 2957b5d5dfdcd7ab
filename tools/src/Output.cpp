/*
 * Writes the tool's error lines and its JSON documents, each document led by the version of its
 * format.
 */
#include "Output.hpp"

namespace tova::plugin::tool
{
  void PrintError(std::ostream &err, const std::string &reason)
  {
    err << ErrorPrefix << reason << "\n";
  }

  void PrintJson(std::ostream &out, const nlohmann::ordered_json &body)
  {
    nlohmann::ordered_json document{{"format", JsonFormat}};
    // A body member named "format" replaces the version in place, and ordered_json keeps that
    // member first in the output.
    for (const auto &[key, value] : body.items())
      document[key] = value;
    out << document.dump(2, ' ', false,
                         nlohmann::ordered_json::error_handler_t::replace)
        << "\n";
  }
}
