/*
 * Decides whether a library file may be loaded. OpenLibrary reaches the file either through the
 * checked walk, which tests every path component's owner and mode, or directly when file trust is
 * Off, or when it is Warn and the walk found only distrust. Where signatures are required it also
 * reads the `.minisig` file beside the library. CheckLibrary turns a path refusal into a verdict
 * with its ground, then judges the file's bytes through JudgeBytes unless the check is OnSnapshot,
 * where a caller judges bytes later with the same function. Distrust that Warn lets through
 * travels in the verdict's warning.
 */
#include "trust/LibraryTrust.hpp"

#include <cerrno>
#include <cstring>

namespace tova::plugin::detail
{
  namespace
  {
    using Ground = LibraryVerdict::Ground;

    // Everything after the last slash, or the whole path when there is none: "a/b/x.so" gives
    // "x.so".
    std::string BaseName(const std::string &path)
    {
      const auto slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    /// Opens the library at `path` as it is, never waiting on a pipe, with
    /// its signature file where `trust` requires one.
    CheckedLibrary OpenUnchecked(const std::string &path,
                                 const CatalogTrust &trust, std::string warning)
    {
      // The verdict starts with no refusal but keeps the Warn-mode warning, so it reaches
      // JudgeBytes and the caller.
      CheckedLibrary library{
          platform::OpenForReading(path),
          std::nullopt,
          {{}, Ground::None, std::move(warning), std::nullopt},
          {}};
      std::optional<platform::FileStatus> status;
      if (library.file)
        status = platform::StatusOf(library.file.Get());
      // A failed open leaves `status` empty, so the refusal records errno from whichever of the
      // open or the status read failed.
      if (!status)
        library.refusal =
            PathRefusal{PathRefusal::Kind::Unreachable, path, {}, errno};
      else if (status->type != platform::FileType::Regular)
        library.refusal =
            PathRefusal{PathRefusal::Kind::NotRegularFile, path, *status, 0};
      // A refused library has its handle dropped, so callers see no file; only an accepted one
      // gets its signature read.
      if (library.refusal)
        library.file = platform::FileHandle();
      else if (trust.signaturesRequired)
        library.signature = ReadUncheckedSignature(path + ".minisig");
      return library;
    }

    /// The signature file beside the checked library at `path`. Under
    /// `CatalogFileTrust::Warn`, one that others may have written is read
    /// all the same after setting `warning`: scan and load judge alike.
    SignatureFileText SignatureBeside(const TrustedFile &library,
                                      const std::string &path,
                                      const CatalogTrust &trust,
                                      std::string &warning)
    {
      // The signature is opened relative to the already checked library, by base name, so the path
      // is not walked again from its root.
      SignatureFileText signature =
          ReadSignatureBeside(library, BaseName(path));
      // Only an owner or writer refusal under Warn is retried; a missing file, any other refusal,
      // or any other mode returns the result as it is.
      if (trust.files != CatalogFileTrust::Warn || !signature.refusal ||
          !IsDistrust(*signature.refusal))
        return signature;
      warning = Describe(*signature.refusal);
      return ReadUncheckedSignature(path + ".minisig");
    }

    /// Walks to the library at `path` and opens it, with its signature
    /// file, as `trust` asks.
    CheckedLibrary OpenLibrary(const std::string &path,
                               const CatalogTrust &trust, FileAccess access)
    {
      // With checks off the path is opened directly and no warning is set.
      if (trust.files == CatalogFileTrust::Off)
        return OpenUnchecked(path, trust, {});
      auto walked = OpenTrustedFile(path, access);
      if (auto *checked = std::get_if<TrustedFile>(&walked))
      {
        CheckedLibrary library{std::move(checked->file), std::nullopt, {}, {}};
        if (trust.signaturesRequired)
          library.signature =
              SignatureBeside(*checked, path, trust, library.verdict.warning);
        return library;
      }
      // The TrustedFile case has returned, so the variant holds a refusal here.
      PathRefusal &refusal = std::get<PathRefusal>(walked);
      // Under Warn, distrust becomes a warning and the file is opened anyway; unreachable or
      // wrong-type refusals are kept.
      if (trust.files == CatalogFileTrust::Warn && IsDistrust(refusal))
        return OpenUnchecked(path, trust, Describe(refusal));
      return {platform::FileHandle(), std::move(refusal), {}, {}};
    }
  }

  // Unreachable, not-regular, not-directory and too-many-links refusals are not distrust; only
  // owner and write-permission ones are.
  bool IsDistrust(const PathRefusal &refusal)
  {
    using Kind = PathRefusal::Kind;
    return refusal.kind == Kind::OwnedByOther ||
           refusal.kind == Kind::WritableByGroup ||
           refusal.kind == Kind::WritableByOthers;
  }

  LibraryVerdict JudgeBytes(const CatalogTrust &trust,
                            const CheckedLibrary &library,
                            std::string_view bytes)
  {
    LibraryVerdict verdict = library.verdict;
    // A verdict already refused, or signatures not required, comes back unchanged.
    if (!trust.signaturesRequired || !verdict.refusal.empty())
      return verdict;
    // A signature file that could not be read or was refused skips verification: its fault text
    // becomes the refusal and `signature` stays empty. An absent file has no fault and verifies to
    // NoSignatureFile.
    if (library.signature.fault.empty())
    {
      verdict.signature =
          VerifySignature(trust.keys, bytes, library.signature.text);
      if (verdict.signature->kind == SignatureVerdict::Kind::Trusted)
        return verdict;
    }
    verdict.refusal = verdict.signature ? Describe(*verdict.signature)
                                        : library.signature.fault;
    verdict.ground = Ground::Signature;
    return verdict;
  }

  CheckedLibrary CheckLibrary(const std::string &path,
                              const CatalogTrust &trust, SignatureCheck check,
                              FileAccess access)
  {
    // When the signature is checked on the file, its bytes are read from this handle, so it is
    // opened for reading whatever access the caller asked.
    const bool readsSignedBytes =
        check == SignatureCheck::OnFile && trust.signaturesRequired;
    CheckedLibrary library =
        OpenLibrary(path, trust, readsSignedBytes ? FileAccess::Read : access);
    if (library.refusal)
    {
      library.verdict.refusal = Describe(*library.refusal);
      library.verdict.ground =
          IsDistrust(*library.refusal) ? Ground::Writers : Ground::Unreadable;
    }
    // OnSnapshot stops here with the signature text read but not yet verified.
    if (!library.file || !trust.signaturesRequired ||
        check == SignatureCheck::OnSnapshot)
      return library;
    // A read failure replaces the verdict as Unreadable but carries the warning over.
    const std::optional<std::string> bytes = ReadWholeFile(library.file.Get());
    if (!bytes)
      library.verdict = {
          std::string("its file cannot be read: ") + std::strerror(errno),
          Ground::Unreadable, std::move(library.verdict.warning), std::nullopt};
    else
      library.verdict = JudgeBytes(trust, library, *bytes);
    return library;
  }
}
