#ifndef TOVA_PLUGIN_CATALOG_SRC_SCANNING_UNFINISHEDLIBRARY_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SCANNING_UNFINISHEDLIBRARY_HPP_

#include <string>

namespace tova::plugin::detail
{
  /// \brief Whether the file at `path` reads as a library that is still
  /// being written: empty, shorter than an ELF header, zeros where the ELF
  /// header goes (as a linker leaves a file that it sized first), or an
  /// ELF object whose program headers, segments, section headers or
  /// sections lie past its end.
  ///
  /// A file that cannot be opened, or that is complete however wrong (no
  /// ELF file, another class), is false: the scan judges it.
  bool MayStillBeWritten(const std::string &path);

  /// \brief Whether the signature file beside the library at `library`
  /// reads as one still being written: empty, or the start of a minisign
  /// signature file that has not yet its four lines.
  ///
  /// A signature file that is missing, or complete however wrong, is false:
  /// the check of the signature judges it.
  bool SignatureMayStillBeWritten(const std::string &library);
}

#endif
