/*
 * Scans catalog directories without loading any library, then reports each file as text or as one
 * JSON document, with an error line for each problem file. ScanDirectories reads the key files
 * first, gives the keys and search paths to a Catalog, and runs a single Scan. FileJson,
 * ReportJson and PrintText turn that report into output. The exit status depends only on the files
 * that carry an error or are distrusted.
 */
#include "Scan.hpp"

#include <tova/plugin/Catalog.hpp>

#include "Describe.hpp"
#include "Output.hpp"
#include "Verify.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    using Json = nlohmann::ordered_json;

    Json FileJson(const CatalogFileReport &file)
    {
      // An untrusted file carries only its path and the reason for distrust, with no manifest or
      // error described.
      if (file.state == CatalogFileState::Untrusted)
        return {{"path", file.path}, {"distrust", file.distrust}};
      if (file.manifest)
        return LibraryJson(file.path, *file.manifest);
      // Past the two checks above, the report must carry an error, because it is dereferenced
      // here.
      return LibraryJson(file.path, *file.error);
    }

    /// The libraries, then a line per shadowed name. Files that are not
    /// described are left to the standard error stream, so that each
    /// problem is told once.
    void PrintText(const CatalogScanReport &report, std::ostream &out)
    {
      // The separator stays empty until the first library is printed, so blank lines appear only
      // between blocks and before the shadowed list.
      const char *separator = "";
      for (const CatalogFileReport &file : report.files)
        if (file.manifest)
        {
          out << separator;
          PrintManifest(out, file.path, *file.manifest);
          separator = "\n";
        }
      if (!report.shadowed.empty())
        out << separator;
      for (const ShadowedPlugin &shadowed : report.shadowed)
        out << "shadowed " << shadowed.name << " in " << shadowed.library
            << " by " << shadowed.winningLibrary << "\n";
    }

    Json ReportJson(const CatalogScanReport &report)
    {
      Json libraries = Json::array();
      for (const CatalogFileReport &file : report.files)
        libraries.push_back(FileJson(file));
      Json shadowed = Json::array();
      for (const ShadowedPlugin &each : report.shadowed)
        shadowed.push_back({{"name", each.name},
                            {"library", each.library},
                            {"winner", each.winningLibrary}});
      return {{"libraries", std::move(libraries)},
              {"shadowed", std::move(shadowed)}};
    }
  }

  int ScanDirectories(const std::vector<std::string> &directories,
                      const ScanOptions &options, std::ostream &out,
                      std::ostream &err)
  {
    Catalog::Options catalogOptions;
    catalogOptions.recursive = options.recursive;
    // Describes every manifest, whoever may have written the file: a scan
    // runs no library code, and says nothing yet of who may write it.
    catalogOptions.fileTrust = CatalogFileTrust::Off;
    const std::optional<std::vector<std::string>> keyTexts =
        KeyTexts(options.keyFiles, err);
    // An unreadable key file stops the scan before any catalog is built, and KeyTexts has already
    // printed why.
    if (!keyTexts)
      return 1;
    Catalog catalog(catalogOptions);
    for (const std::string &text : *keyTexts)
      catalog.AddTrustedKey(text);
    for (const std::string &directory : directories)
      catalog.AddSearchPath(directory);
    const CatalogScanReport report = catalog.Scan();
    int status = 0;
    // Each file with an error or distrust sets the status to 1, but the whole report is still
    // printed afterwards.
    for (const CatalogFileReport &file : report.files)
      if (file.error || file.state == CatalogFileState::Untrusted)
      {
        PrintError(err, file.error ? file.error->message
                                   : "the library [" + file.path +
                                         "] is not trusted: " + file.distrust);
        status = 1;
      }
    if (options.json)
      PrintJson(out, ReportJson(report));
    else
      PrintText(report, out);
    return status;
  }
}
