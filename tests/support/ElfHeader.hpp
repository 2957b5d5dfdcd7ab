#ifndef TOVA_TESTS_SUPPORT_ELFHEADER_HPP_
#define TOVA_TESTS_SUPPORT_ELFHEADER_HPP_

#include <elf.h>

#include <algorithm>

namespace tova::test
{
  /// The ELF header of a little-endian 64-bit shared object for `machine`,
  /// announcing no program or section headers yet.
  inline Elf64_Ehdr SharedObjectHeader(Elf64_Half machine)
  {
    Elf64_Ehdr header{};
    std::copy(ELFMAG, ELFMAG + SELFMAG, header.e_ident);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    return header;
  }
}

#endif
