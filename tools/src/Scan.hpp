#ifndef TOVA_PLUGIN_TOOLS_SCAN_HPP_
#define TOVA_PLUGIN_TOOLS_SCAN_HPP_

#include <ostream>
#include <string>
#include <vector>

namespace tova::plugin::tool
{
  /// How `scan` reports, and what it scans.
  struct ScanOptions
  {
    /// One JSON document instead of text.
    bool json = false;
    /// Subdirectories too, as `Catalog::Options::recursive`.
    bool recursive = false;
    /// Files of the public keys whose signatures the catalog requires.
    std::vector<std::string> keyFiles;
  };

  /// Prints what a catalog of `directories` knows, without loading any
  /// library; returns the exit status (1 when a file is not described, or a
  /// key file does not read).
  int ScanDirectories(const std::vector<std::string> &directories,
                      const ScanOptions &options, std::ostream &out,
                      std::ostream &err);
}

#endif
