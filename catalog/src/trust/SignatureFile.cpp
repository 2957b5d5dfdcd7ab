/*
 * Reads the signature file beside a library, and whole library files, into memory. A missing
 * signature file (ENOENT) gives a SignatureFileText with neither text nor fault, which
 * verification reports as no signature file; any other failure gives a fault message, plus the
 * path refusal when the checked walk refused the file.
 */
#include "trust/SignatureFile.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "trust/Signature.hpp"

namespace tova::plugin::detail
{
  namespace
  {
    SignatureFileText Unreadable(int error)
    {
      return {std::nullopt,
              std::string("its signature file cannot be read: ") +
                  std::strerror(error),
              std::nullopt};
    }

    SignatureFileText ReadOpen(platform::NativeFile file)
    {
      // errno is read right after the failed read, before other calls can change it.
      std::optional<std::string> text = ReadSignatureFile(file);
      if (!text)
        return Unreadable(errno);
      return {std::move(text), {}, std::nullopt};
    }
  }

  SignatureFileText ReadSignatureBeside(const TrustedFile &library,
                                        const std::string &name)
  {
    auto opened =
        OpenTrustedFileBeside(library, name + ".minisig", FileAccess::Read);
    if (auto *checked = std::get_if<TrustedFile>(&opened))
      return ReadOpen(checked->file.Get());
    const auto &refusal = std::get<PathRefusal>(opened);
    // A signature file that simply does not exist is no fault, so it gets an empty result.
    if (refusal.kind == PathRefusal::Kind::Unreachable &&
        refusal.error == ENOENT)
      return {};
    return {std::nullopt, "its signature file is refused: " + Describe(refusal),
            refusal};
  }

  SignatureFileText ReadUncheckedSignature(const std::string &path)
  {
    // Never waiting on a pipe planted under the name.
    const platform::FileHandle file = platform::OpenForReading(path);
    if (file)
      return ReadOpen(file.Get());
    // errno still comes from the failed open.
    if (errno == ENOENT)
      return {};
    return Unreadable(errno);
  }

  std::optional<std::string> ReadWholeFile(platform::NativeFile file)
  {
    std::string bytes;
    char buffer[64 * 1024];
    // Reads 64 KiB chunks at growing offsets until a short read: a 150000-byte file takes 65536,
    // 65536, then 18928 bytes. An exact multiple costs one more read returning 0.
    for (std::uint64_t offset = 0;;)
    {
      const std::optional<std::size_t> read =
          platform::ReadAt(file, buffer, sizeof(buffer), offset);
      // Any read failure discards everything read so far.
      if (!read)
        return std::nullopt;
      bytes.append(buffer, *read);
      if (*read < sizeof(buffer))
        return bytes;
      offset += *read;
    }
  }
}
