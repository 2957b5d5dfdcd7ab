// The search for GNU unique symbols on files that no compiler writes.
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "UniqueSymbols.hpp"
#include "support/ElfHeader.hpp"
#include "support/Files.hpp"

namespace
{
  using tova::plugin::tool::UniqueSymbols;

  template <class T>
  void Append(std::string &bytes, const T &value)
  {
    bytes.append(reinterpret_cast<const char *>(&value), sizeof(value));
  }

  /// A library file with the string table `strings` and the symbols
  /// `symbols`, which `tables` section headers all name as the dynamic
  /// symbol table.
  std::string CraftedLibrary(const std::vector<Elf64_Sym> &symbols,
                             const std::string &strings, std::size_t tables)
  {
    Elf64_Ehdr header = tova::test::SharedObjectHeader(EM_X86_64);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = static_cast<Elf64_Half>(2 + tables);
    const std::size_t symbolsAt = sizeof(Elf64_Ehdr);
    const std::size_t stringsAt =
        symbolsAt + symbols.size() * sizeof(Elf64_Sym);
    header.e_shoff = stringsAt + strings.size();

    std::string bytes;
    Append(bytes, header);
    for (const Elf64_Sym &symbol : symbols)
      Append(bytes, symbol);
    bytes += strings;
    Append(bytes, Elf64_Shdr{});
    Elf64_Shdr stringTable{};
    stringTable.sh_type = SHT_STRTAB;
    stringTable.sh_offset = stringsAt;
    stringTable.sh_size = strings.size();
    Append(bytes, stringTable);
    Elf64_Shdr symbolTable{};
    symbolTable.sh_type = SHT_DYNSYM;
    symbolTable.sh_offset = symbolsAt;
    symbolTable.sh_size = symbols.size() * sizeof(Elf64_Sym);
    symbolTable.sh_link = 1;
    symbolTable.sh_entsize = sizeof(Elf64_Sym);
    for (std::size_t table = 0; table < tables; ++table)
      Append(bytes, symbolTable);
    return bytes;
  }

  /// A defined GNU unique symbol named at `name` of the string table.
  Elf64_Sym UniqueSymbol(std::uint32_t name)
  {
    Elf64_Sym symbol{};
    symbol.st_name = name;
    symbol.st_info = ELF64_ST_INFO(STB_GNU_UNIQUE, STT_OBJECT);
    symbol.st_shndx = 1;
    return symbol;
  }

  class CraftedFile : public testing::Test
  {
  protected:
    std::string Write(const std::string &bytes)
    {
      const std::string path = this->directory.Path("crafted.so");
      tova::test::WriteFile(path, bytes);
      return path;
    }

    tova::test::TemporaryDirectory directory;
  };

  // A thousand section headers that name one table of a hundred symbols
  // are a hundred findings, not a hundred thousand.
  TEST_F(CraftedFile, ReportsEachSymbolOnceHoweverManyHeadersNameItsTable)
  {
    std::string strings(1, '\0');
    std::vector<Elf64_Sym> symbols;
    for (int index = 0; index < 100; ++index)
    {
      symbols.push_back(
          UniqueSymbol(static_cast<std::uint32_t>(strings.size())));
      strings += "unique" + std::to_string(index) + '\0';
    }
    const std::vector<std::string> found =
        UniqueSymbols(this->Write(CraftedLibrary(symbols, strings, 1000)));
    ASSERT_EQ(found.size(), 100u);
    EXPECT_EQ(found.front(), "unique0");
    EXPECT_EQ(found.back(), "unique99");
  }

  // Symbols named at each byte of one long string: their names together
  // would take the square of the file's size.
  TEST_F(CraftedFile, TakesNoMoreForNamesThanTheFileHolds)
  {
    const std::string strings = '\0' + std::string(1 << 16, 'u') + '\0';
    std::vector<Elf64_Sym> symbols;
    for (std::uint32_t name = 1; name <= 2000; ++name)
      symbols.push_back(UniqueSymbol(name));
    const std::string bytes = CraftedLibrary(symbols, strings, 1);
    std::size_t total = 0;
    for (const std::string &name : UniqueSymbols(this->Write(bytes)))
      total += name.size();
    EXPECT_LE(total, bytes.size());
  }

  // The search reads through the one ELF reader: a named pipe, which a
  // plain stream would wait on for a writer, is no library.
  TEST(UniqueSymbols, FindsNoneInANamedPipeWithoutWaiting)
  {
    const tova::test::TemporaryDirectory directory;
    const std::string pipe = directory.Path("pipe.so");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(UniqueSymbols(pipe).empty());
  }
}
