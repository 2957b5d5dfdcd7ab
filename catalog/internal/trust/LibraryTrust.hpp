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

// The one verdict on a library, which the scan, every load and
// `tova-plugin verify` all ask for.
namespace tova::plugin::detail
{
  /// Whether the walk refused the file for who may have written it or a
  /// directory on the way, rather than for what it is.
  bool IsDistrust(const PathRefusal &refusal);

  /// A library's file, opened as a `CatalogTrust` asks, and, where
  /// signatures are required, the text of the signature file beside its
  /// name (nothing when it has none) or why that cannot be used.
  struct OpenedLibrary
  {
    /// Invalid when the library cannot be used; `refusal` says why.
    Descriptor file;
    std::optional<PathRefusal> refusal;
    /// Under `CatalogFileTrust::Warn`: why who may have written the library
    /// or its signature file is not trusted, which is let pass after a
    /// warning; empty otherwise.
    std::string warning;
    SignatureFileText signature;
  };

  /// Opens the library at `path` as `trust.files` asks (along the checked
  /// walk, or as it is), for reading or only to examine, with its signature
  /// file where `trust` requires one.
  OpenedLibrary OpenLibrary(const std::string &path, const CatalogTrust &trust,
                            FileAccess access = FileAccess::Read);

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
    /// See `OpenedLibrary::warning`.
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

  /// The verdict on `bytes`, read from `library` (a sealed copy of them, for
  /// a load), which `OpenLibrary` opened.
  LibraryVerdict JudgeBytes(const CatalogTrust &trust,
                            const OpenedLibrary &library,
                            std::string_view bytes);

  /// The verdict on the library at `path` as it is now, its bytes read
  /// where a signature is to be checked. Without one, the file is opened
  /// as `access` asks: only examined, or also refused when it cannot be
  /// read.
  LibraryVerdict JudgeLibrary(const std::string &path,
                              const CatalogTrust &trust,
                              FileAccess access = FileAccess::Examine);
}

#endif
