#include "UniqueSymbols.hpp"

#include <cstring>

#include "ElfNotes.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    /// The null-terminated string at `offset` of the string table
    /// `strings`.
    std::string StringAt(const std::string &strings, std::uint64_t offset)
    {
      if (offset >= strings.size())
        return {};
      const char *start = strings.data() + offset;
      return std::string(start, strnlen(start, strings.size() - offset));
    }

    /// Appends the names of the GNU unique symbols that the symbol table
    /// `symbols` of `file` defines.
    void CollectUnique(const detail::ElfFile &file, const Elf64_Shdr &symbols,
                       std::vector<std::string> &names)
    {
      if (symbols.sh_link >= file.Sections().size())
        return;
      const std::optional<std::string> table = file.Contents(symbols);
      const std::optional<std::string> strings =
          file.Contents(file.Sections()[symbols.sh_link]);
      if (!table || !strings)
        return;
      for (std::size_t at = 0; table->size() - at >= sizeof(Elf64_Sym);
           at += sizeof(Elf64_Sym))
      {
        Elf64_Sym symbol;
        std::memcpy(&symbol, table->data() + at, sizeof(symbol));
        if (ELF64_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE &&
            symbol.st_shndx != SHN_UNDEF)
          names.push_back(StringAt(*strings, symbol.st_name));
      }
    }
  }

  std::vector<std::string> UniqueSymbols(const std::string &path)
  {
    std::vector<std::string> names;
    const auto opened = detail::ElfFile::Open(path);
    const auto *file = std::get_if<detail::ElfFile>(&opened);
    if (!file)
      return names;
    for (const Elf64_Shdr &section : file->Sections())
      if (section.sh_type == SHT_DYNSYM)
        CollectUnique(*file, section, names);
    return names;
  }
}
