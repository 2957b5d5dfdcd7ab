#include "UniqueSymbols.hpp"

#include <string_view>
#include <unordered_set>

#include "binary/BinaryFile.hpp"

namespace tova::plugin::tool
{
  std::vector<std::string> UniqueSymbols(const std::string &path)
  {
    const auto opened = detail::BinaryFile::Open(path);
    const auto *file =
        std::get_if<std::unique_ptr<detail::BinaryFile>>(&opened);
    if (!file)
      return {};
    // The names' bytes together never exceed the file's size: names that
    // overlap in the string table could otherwise take the square of it.
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    std::uint64_t budget = (*file)->Size();
    (*file)->VisitDynamicSymbols([&](const detail::DynamicSymbol &symbol) {
      if (!symbol.unique || !symbol.defined)
        return true;
      if (symbol.name.size() > budget)
        return false;
      if (seen.insert(symbol.name).second)
      {
        names.emplace_back(symbol.name);
        budget -= symbol.name.size();
      }
      return true;
    });
    return names;
  }
}
