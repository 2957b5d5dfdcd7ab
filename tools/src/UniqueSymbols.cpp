#include "UniqueSymbols.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "ElfNotes.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    /// The null-terminated string at `offset` of the string table
    /// `strings`.
    std::string_view StringAt(const std::string &strings, std::uint64_t offset)
    {
      if (offset >= strings.size())
        return {};
      const char *start = strings.data() + offset;
      return {start, strnlen(start, strings.size() - offset)};
    }

    /// The names of the GNU unique symbols that the symbol table
    /// `symbols` of `file` defines, each once. Their bytes together never
    /// exceed the file's size: names that overlap in the string table could
    /// otherwise take the square of it.
    std::vector<std::string> CollectUnique(const detail::ElfFile &file,
                                           const Elf64_Shdr &symbols)
    {
      std::vector<std::string> names;
      if (symbols.sh_link >= file.Sections().size())
        return names;
      const std::optional<std::string> table = file.Contents(symbols);
      const std::optional<std::string> strings =
          file.Contents(file.Sections()[symbols.sh_link]);
      if (!table || !strings)
        return names;
      std::unordered_set<std::string_view> seen;
      std::uint64_t budget = file.Size();
      for (std::size_t at = 0; table->size() - at >= sizeof(Elf64_Sym);
           at += sizeof(Elf64_Sym))
      {
        Elf64_Sym symbol;
        std::memcpy(&symbol, table->data() + at, sizeof(symbol));
        if (ELF64_ST_BIND(symbol.st_info) != STB_GNU_UNIQUE ||
            symbol.st_shndx == SHN_UNDEF)
          continue;
        const std::string_view name = StringAt(*strings, symbol.st_name);
        if (name.size() > budget)
          break;
        if (seen.insert(name).second)
        {
          names.emplace_back(name);
          budget -= name.size();
        }
      }
      return names;
    }
  }

  std::vector<std::string> UniqueSymbols(const std::string &path)
  {
    const auto opened = detail::ElfFile::Open(path);
    const auto *file = std::get_if<detail::ElfFile>(&opened);
    if (!file)
      return {};
    // A library has one dynamic symbol table; further headers that claim
    // to be one are no more than repeats.
    const auto &sections = file->Sections();
    const auto symbols = std::find_if(sections.begin(), sections.end(),
                                      [](const Elf64_Shdr &section) {
                                        return section.sh_type == SHT_DYNSYM;
                                      });
    if (symbols == sections.end())
      return {};
    return CollectUnique(*file, *symbols);
  }
}
