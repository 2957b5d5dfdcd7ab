#ifndef TOVA_PLUGIN_TOOLS_VERIFY_HPP_
#define TOVA_PLUGIN_TOOLS_VERIFY_HPP_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tova::plugin::tool
{
  /// What `verify` checks, and how it reports.
  struct VerifyOptions
  {
    /// Files of minisign public keys: with any, a library needs a valid
    /// signature by one of them.
    std::vector<std::string> keyFiles;
    /// One JSON document instead of text.
    bool json = false;
  };

  /// Says for each library whether a catalog would trust it, and why not,
  /// without loading any; returns the exit status (0 when all are
  /// trusted, 1 otherwise, or when a key file does not read).
  int VerifyLibraries(const std::vector<std::string> &paths,
                      const VerifyOptions &options, std::ostream &out,
                      std::ostream &err);

  /// The text of each key file, each holding a minisign public key;
  /// nothing, after an error line for each file that cannot be read or
  /// holds no key.
  std::optional<std::vector<std::string>> KeyTexts(
      const std::vector<std::string> &keyFiles, std::ostream &err);
}

#endif
