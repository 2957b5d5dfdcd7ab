/*
 * Parses and verifies detached Ed25519 signature files with libsodium. A file has four lines: an
 * untrusted comment, a base64 signature tagged with two algorithm letters and a key id, a trusted
 * comment, and a base64 signature over the first signature's payload followed by the trusted
 * comment. VerifySignature picks the trusted key whose id matches, checks the file bytes (hashed
 * with BLAKE2b-512 for "ED", raw for "Ed"), then the comment signature, and reports the first
 * failing step as a SignatureVerdict kind. Public keys use the same tagged base64 form with a
 * 32-byte payload, and libsodium is started once, on first verification.
 */
#include "trust/Signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tova::plugin::detail
{
  namespace
  {
    using Kind = SignatureVerdict::Kind;
    using Ed25519Signature = std::array<unsigned char, 64>;

    // The trusted prefix includes its space, which is cut from the comment; the untrusted one is
    // matched without one.
    constexpr std::string_view UntrustedPrefix = "untrusted comment:";
    constexpr std::string_view TrustedPrefix = "trusted comment: ";

    /// The lines of `text`, without their line ends ("\n" or "\r\n").
    std::vector<std::string_view> Lines(std::string_view text)
    {
      // "a\r\nb\n" gives "a" and "b": a final newline adds no empty line, but blank lines inside
      // are kept. The views point into `text`, which must outlive them.
      std::vector<std::string_view> lines;
      while (!text.empty())
      {
        // With no newline left, `find` gives npos and `min` makes the last line run to the end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        lines.push_back(line);
        // `end + 1` passes the size on a last line without newline; `min` stops at the end so the
        // loop ends.
        text.remove_prefix(std::min(end + 1, text.size()));
      }
      return lines;
    }

    bool StartsWith(std::string_view text, std::string_view prefix)
    {
      // `substr` clamps, so a text shorter than the prefix compares as itself and fails.
      return text.substr(0, prefix.size()) == prefix;
    }

    std::string_view Trimmed(std::string_view text)
    {
      const std::size_t first = text.find_first_not_of(" \t");
      if (first == std::string_view::npos)
        return {};
      // Spaces and tabs are cut at both ends; a line of only blanks gives an empty view.
      return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }

    /// Decodes `text` (standard base64) into exactly `Size` bytes.
    template <std::size_t Size>
    std::optional<std::array<unsigned char, Size>> Decoded(
        std::string_view text)
    {
      std::array<unsigned char, Size> bytes;
      std::size_t size = 0;
      const char *end = nullptr;
      // The ignore set is null, so decoding stops at the first character outside base64; the `end`
      // test then rejects any trailing text, and output beyond `Size` bytes makes the call itself
      // fail.
      if (sodium_base642bin(bytes.data(), bytes.size(), text.data(),
                            text.size(), nullptr, &size, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
          size != Size || end != text.data() + text.size())
        return std::nullopt;
      return bytes;
    }

    /// Two letters naming the algorithm, then the key id, then the rest.
    template <std::size_t Size>
    struct Tagged
    {
      char algorithm[2];
      KeyId id;
      std::array<unsigned char, Size> payload;
    };

    template <std::size_t Size>
    std::optional<Tagged<Size>> DecodedTagged(std::string_view text)
    {
      // The decoded layout is two algorithm letters, the key id, then the payload, each copied out
      // in that order below.
      const auto bytes = Decoded<2 + sizeof(KeyId) + Size>(text);
      if (!bytes)
        return std::nullopt;
      Tagged<Size> tagged;
      std::copy_n(bytes->begin(), 2, tagged.algorithm);
      std::copy_n(bytes->begin() + 2, tagged.id.size(), tagged.id.begin());
      std::copy_n(bytes->begin() + 2 + tagged.id.size(), Size,
                  tagged.payload.begin());
      return tagged;
    }

    bool Verifies(const Ed25519Signature &signature, std::string_view message,
                  const PublicKey &key)
    {
      return crypto_sign_verify_detached(
                 signature.data(),
                 reinterpret_cast<const unsigned char *>(message.data()),
                 message.size(), key.key.data()) == 0;
    }

    /// What the signature signs: the BLAKE2b-512 hash of the bytes ("ED"),
    /// or in the legacy form ("Ed") the bytes themselves.
    bool SignsBytes(const Tagged<64> &signature, std::string_view bytes,
                    const PublicKey &key)
    {
      // Parsing accepts only 'D' or 'd' as the second letter, so anything other than 'd' here is
      // the hashed form.
      if (signature.algorithm[1] == 'd')
        return Verifies(signature.payload, bytes, key);
      // `crypto_generichash_BYTES_MAX` is 64 bytes, so this unkeyed hash is BLAKE2b-512.
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char *>(bytes.data()),
                         bytes.size(), nullptr, 0);
      return Verifies(
          signature.payload,
          std::string_view(reinterpret_cast<char *>(hash.data()), hash.size()),
          key);
    }

    /// The parts of a signature file.
    struct SignatureFile
    {
      Tagged<64> signature;
      std::string_view trustedComment;
      Ed25519Signature commentSignature;
    };

    std::optional<SignatureFile> ParseSignatureFile(std::string_view text)
    {
      // Oversized text is refused before any splitting or decoding.
      if (text.size() > SignatureFileLimit)
        return std::nullopt;
      std::vector<std::string_view> lines = Lines(text);
      // Trailing blank lines are dropped so a file ending in extra newlines still counts exactly
      // four lines.
      while (!lines.empty() && lines.back().empty())
        lines.pop_back();
      if (lines.size() != 4 || !StartsWith(lines[0], UntrustedPrefix) ||
          !StartsWith(lines[2], TrustedPrefix))
        return std::nullopt;
      const auto signature = DecodedTagged<64>(lines[1]);
      const auto commentSignature = Decoded<64>(lines[3]);
      if (!signature || !commentSignature || signature->algorithm[0] != 'E' ||
          (signature->algorithm[1] != 'D' && signature->algorithm[1] != 'd'))
        return std::nullopt;
      // `trustedComment` points into `text`; VerifySignature copies it into the verdict before
      // `text` can go.
      return SignatureFile{*signature, lines[2].substr(TrustedPrefix.size()),
                           *commentSignature};
    }

    /// The trusted comment is signed with the signature before it.
    bool SignsComment(const SignatureFile &file, const PublicKey &key)
    {
      // The signed message is the 64 payload bytes of the file signature followed by the comment
      // text.
      std::string message(file.signature.payload.begin(),
                          file.signature.payload.end());
      message += file.trustedComment;
      return Verifies(file.commentSignature, message, key);
    }

    bool CryptographyStarted()
    {
      // A function-local static runs `sodium_init` once, even across threads; a failure is kept
      // and never retried.
      static const bool started = sodium_init() >= 0;
      return started;
    }
  }

  std::optional<std::string> ReadSignatureFile(platform::NativeFile file)
  {
    // One byte past the limit is asked for, so an oversized file can come back longer than the
    // limit and be refused by the parser rather than cut to fit.
    std::string text(SignatureFileLimit + 1, '\0');
    const std::optional<std::size_t> size =
        platform::ReadAt(file, text.data(), text.size(), 0);
    if (!size)
      return std::nullopt;
    text.resize(*size);
    return text;
  }

  std::optional<PublicKey> ReadPublicKey(std::string_view text)
  {
    const std::vector<std::string_view> lines = Lines(text);
    // An untrusted-comment first line puts the key on the second line; otherwise a bare base64
    // line is taken as the key.
    const std::size_t keyLine =
        !lines.empty() && StartsWith(lines[0], UntrustedPrefix) ? 1 : 0;
    if (lines.size() <= keyLine)
      return std::nullopt;
    const auto key = DecodedTagged<32>(Trimmed(lines[keyLine]));
    // Only "Ed" is accepted for keys, while signatures may also be "ED".
    if (!key || key->algorithm[0] != 'E' || key->algorithm[1] != 'd')
      return std::nullopt;
    return PublicKey{key->id, key->payload};
  }

  std::string KeyIdText(const KeyId &id)
  {
    // minisign prints the id as a little-endian number, without leading
    // zeros.
    std::uint64_t number = 0;
    // The last byte is read first so the first byte ends least significant: id bytes 01 02 then
    // zeros give 0x0201, printed "201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte)
      number = number << 8 | *byte;
    // Sixteen hex digits plus the terminator fit any 64-bit value.
    char text[17];
    std::snprintf(text, sizeof(text), "%" PRIX64, number);
    return text;
  }

  std::string Describe(const SignatureVerdict &verdict)
  {
    // Verdicts without a key id get no key suffix.
    const std::string key =
        verdict.key ? "(key id " + KeyIdText(*verdict.key) + ")" : "";
    switch (verdict.kind)
    {
    case Kind::Trusted:
      return "it is signed by a trusted key " + key;
    case Kind::NoSignatureFile:
      return "it has no signature file";
    case Kind::NotASignature:
      return "its signature file is not a minisign signature";
    case Kind::UnknownKey:
      return "it is signed by a key that is not trusted " + key;
    case Kind::BytesDiffer:
      return "its signature does not match its bytes " + key;
    case Kind::CommentChanged:
      return "the trusted comment of its signature has been changed " + key;
    case Kind::CannotVerify:
      return "signatures cannot be checked: libsodium does not start";
    }
    return {};
  }

  SignatureVerdict VerifySignature(
      const std::vector<PublicKey> &keys, std::string_view bytes,
      const std::optional<std::string_view> &signatureFile)
  {
    // The checks run in order: libsodium, file present, format, known key, bytes, comment; the
    // first failure is the answer.
    if (!CryptographyStarted())
      return {Kind::CannotVerify, std::nullopt, {}};
    if (!signatureFile)
      return {Kind::NoSignatureFile, std::nullopt, {}};
    const std::optional<SignatureFile> file =
        ParseSignatureFile(*signatureFile);
    if (!file)
      return {Kind::NotASignature, std::nullopt, {}};
    // From here the verdict carries the key id and trusted comment, even when the key turns out
    // unknown.
    SignatureVerdict verdict{Kind::UnknownKey, file->signature.id,
                             std::string(file->trustedComment)};
    // Only the first key with a matching id is tried; a second key sharing the id is never
    // checked.
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const PublicKey &candidate) {
          return candidate.id == file->signature.id;
        });
    if (key == keys.end())
      return verdict;
    if (!SignsBytes(file->signature, bytes, *key))
      verdict.kind = Kind::BytesDiffer;
    else if (!SignsComment(*file, *key))
      verdict.kind = Kind::CommentChanged;
    else
      verdict.kind = Kind::Trusted;
    return verdict;
  }
}
