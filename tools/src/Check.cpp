#include "Check.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include <tova/plugin/Loader.hpp>

#include "LoadingChild.hpp"
#include "UniqueSymbols.hpp"
#include "UnregisteredAliases.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    /// The demangled form of a symbol name, or the name itself.
    std::string Readable(const std::string &symbol)
    {
      int status = 0;
      const std::unique_ptr<char, decltype(&std::free)> readable(
          abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
          &std::free);
      return status == 0 ? readable.get() : symbol;
    }

    /// Appends what loading the library in a child process shows: how the
    /// load failed, or that it registers no plugin, and each name where
    /// the manifest and the loaded library differ.
    void AddLoadFindings(const std::string &path, const Manifest *manifest,
                         std::chrono::seconds timeout,
                         std::vector<std::string> &findings)
    {
      // The file that the manifest came from, not one that the platform's
      // library search finds under the same name.
      const bool searched = path.find('/') == std::string::npos;
      const LoadOutcome loaded =
          LoadInChild(searched ? "./" + path : path, timeout);
      if (!loaded.names)
        return findings.push_back(loaded.failure);
      if (loaded.names->empty())
        findings.push_back("the library registers no plugin");
      if (!manifest)
        return;
      const std::vector<std::string> differences =
          NameDifferences(NamesInManifest(*manifest), *loaded.names);
      findings.insert(findings.end(), differences.begin(), differences.end());
    }
  }

  LibraryNames NamesWhenLoaded(const std::string &path)
  {
    Loader loader;
    return NamesOfLoadedPlugins(loader, loader.LoadLib(path));
  }

  std::vector<std::string> CheckLibrary(const std::string &path,
                                        const Manifest *manifest,
                                        std::chrono::seconds timeout)
  {
    std::vector<std::string> findings;
    if (!manifest)
      findings.push_back("no manifest");
    AddLoadFindings(path, manifest, timeout, findings);
    if (manifest)
      for (std::string &line : UnregisteredAliases(path))
        findings.push_back(std::move(line));
    for (const std::string &symbol : UniqueSymbols(path))
      findings.push_back("GNU unique symbol [" + symbol + "] (" +
                         Readable(symbol) +
                         ") keeps the library loaded for ever; build it "
                         "with tova_add_plugin, or compile it with "
                         "-fno-gnu-unique");
    return findings;
  }
}
