#ifndef TOVA_PLUGIN_CATALOG_SRC_LIBRARYTRUST_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_LIBRARYTRUST_HPP_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tova/plugin/Catalog.hpp>

#include "Signature.hpp"
#include "SignatureFile.hpp"
#include "TrustedPath.hpp"

namespace tova::plugin
{
  /// \brief What a library must show before its code runs: who may have
  /// written it, and, once keys were given, whose signature it bears.
  struct TOVA_PLUGIN_HIDDEN CatalogTrust
  {
    CatalogFileTrust files = CatalogFileTrust::Refuse;
    /// Set by the first key given, even one that did not read.
    bool signaturesRequired = false;
    std::vector<detail::PublicKey> keys;
  };
}

// The trust gate: the one verdict on a library, which the scan, every load
// and `tova-plugin verify` all ask for.
namespace tova::plugin::detail
{
  /// Whether the walk refused the file for who may have written it or a
  /// directory on the way, rather than for what it is.
  bool IsDistrust(const PathRefusal &refusal);

  /// \brief Whether a library may be used, and why not.
  struct LibraryVerdict
  {
    /// What a refusal stands on.
    enum class Ground
    {
      None,
      /// The file cannot be reached or read, or is no regular file.
      Unreadable,
      /// Someone else may have written the file or a directory on the way.
      Writers,
      /// Its signature, or its signature file.
      Signature,
    };

    /// Why the library may not be used, as one line; empty when it may.
    std::string refusal;
    Ground ground = Ground::None;
    /// Under `CatalogFileTrust::Warn`: why who may have written the library
    /// or its signature file is not trusted, which is let pass after a
    /// warning; empty otherwise.
    std::string warning;
    /// What the signature says, where one was required and could be read.
    std::optional<SignatureVerdict> signature;

    /// Whether the library is refused for who may have written it or for
    /// its signature, rather than for a file that cannot be read.
    bool Distrust() const
    {
      return this->ground == Ground::Writers ||
             this->ground == Ground::Signature;
    }
  };

  /// Which bytes the gate judges a library's signature on.
  enum class SignatureCheck
  {
    /// The file's, read now from the checked descriptor.
    OnFile,
    /// Those that will be loaded, a snapshot that the caller makes from
    /// the checked descriptor and hands to `JudgeBytes`.
    OnSnapshot,
  };

  /// \brief A library through the gate: its file, walked to once and
  /// opened once, and the verdict on it.
  struct CheckedLibrary
  {
    /// The checked descriptor, open for reading (or only to examine, as
    /// asked); invalid when the library cannot be used for who may have
    /// written it or for what its file is (`refusal` says why).
    platform::FileHandle file;
    std::optional<PathRefusal> refusal;
    /// Who may have written the library and, once judged, its signature.
    LibraryVerdict verdict;
    /// Where signatures are required: the text of the signature file
    /// beside the library's name (nothing when it has none) or why that
    /// cannot be used.
    SignatureFileText signature;
  };

  /// The gate: walks to the library at `path` as `trust.files` asks (along
  /// the checked walk, or as it is), opens it once, and judges who may have
  /// written it and, with `SignatureCheck::OnFile`, its signature on the
  /// bytes read from the checked descriptor. `FileAccess::Examine` serves
  /// a caller that reads nothing of the file (a scan that knows the file
  /// unchanged): the file is opened only to examine it, which costs less,
  /// unless the gate reads it to judge its signature.
  CheckedLibrary CheckLibrary(const std::string &path,
                              const CatalogTrust &trust, SignatureCheck check,
                              FileAccess access = FileAccess::Read);

  /// The verdict on `bytes`, read from the checked descriptor of `library`
  /// (a sealed copy of them, for a load), where `trust` requires a
  /// signature; `library`'s verdict otherwise.
  LibraryVerdict JudgeBytes(const CatalogTrust &trust,
                            const CheckedLibrary &library,
                            std::string_view bytes);
}

#endif
