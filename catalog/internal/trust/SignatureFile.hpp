#ifndef TOVA_PLUGIN_CATALOG_SRC_SIGNATUREFILE_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SIGNATUREFILE_HPP_

#include <optional>
#include <string>

#include "TrustedPath.hpp"
#include "platform/File.hpp"

namespace tova::plugin::detail
{
  /// The signature file of a library: its text, nothing when there is
  /// none, or why it cannot be used.
  struct SignatureFileText
  {
    std::optional<std::string> text;
    /// Empty unless the file is there and refused or unreadable.
    std::string fault;
    /// Why the walk refused the file, when it did.
    std::optional<PathRefusal> refusal;
  };

  /// The signature file `<name>.minisig` beside the checked library
  /// `library` (whose last name is `name`), found along the same walk and
  /// checked as it was.
  SignatureFileText ReadSignatureBeside(const TrustedFile &library,
                                        const std::string &name);

  /// The signature file at `path`, opened without any check.
  SignatureFileText ReadUncheckedSignature(const std::string &path);

  /// Every byte that `file` reads from its start; nothing, with errno set,
  /// when it cannot be read.
  std::optional<std::string> ReadWholeFile(platform::NativeFile file);
}

#endif
