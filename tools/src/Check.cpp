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
    // The file that the manifest came from, not one that the platform's
    // library search finds under the same name.
    const bool searched = path.find('/') == std::string::npos;
    const LoadOutcome loaded =
        LoadInChild(searched ? "./" + path : path, timeout);
    if (!loaded.names)
      findings.push_back(loaded.failure);
    else if (loaded.names->empty())
      findings.push_back("the library registers no plugin");
    if (loaded.names && manifest)
    {
      const std::vector<std::string> differences =
          NameDifferences(NamesInManifest(*manifest), *loaded.names);
      findings.insert(findings.end(), differences.begin(), differences.end());
    }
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
