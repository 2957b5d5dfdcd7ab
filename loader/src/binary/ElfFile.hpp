#ifndef TOVA_PLUGIN_LOADER_SRC_BINARY_ELFFILE_HPP_
#define TOVA_PLUGIN_LOADER_SRC_BINARY_ELFFILE_HPP_

#include <string>

#include "binary/BinaryFile.hpp"
#include "binary/FileReader.hpp"

// The ELF back end of BinaryFile; only the front calls it.
namespace tova::plugin::detail::elf
{
  /// True when `file` starts with the ELF magic.
  bool Recognises(const FileReader &file);

  /// `file`, an ELF file named `path` in messages, with its headers checked.
  BinaryFile::Opened Open(FileReader file, const std::string &path);

  /// See BinaryFile::IsTruncated.
  bool IsTruncated(const FileReader &file);

  /// See BinaryFile::MayStillBeWritten.
  bool MayStillBeWritten(const FileReader &file);
}

#endif
