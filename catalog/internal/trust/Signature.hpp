#ifndef TOVA_PLUGIN_CATALOG_SRC_SIGNATURE_HPP_
#define TOVA_PLUGIN_CATALOG_SRC_SIGNATURE_HPP_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.hpp"

namespace tova::plugin::detail
{
  /// The eight bytes by which minisign names a key.
  using KeyId = std::array<unsigned char, 8>;

  /// \brief A minisign public key: an Ed25519 key and its id.
  struct PublicKey
  {
    KeyId id;
    std::array<unsigned char, 32> key;
  };

  /// The key in `text`, which is a minisign public key file (a line
  /// "untrusted comment: ...", then the key) or the key's line alone;
  /// nothing when it is neither.
  std::optional<PublicKey> ReadPublicKey(std::string_view text);

  /// `id` as minisign prints it: up to sixteen upper-case hexadecimal
  /// digits.
  std::string KeyIdText(const KeyId &id);

  /// The most bytes that a signature file may have; minisign's are a few
  /// hundred.
  constexpr std::size_t SignatureFileLimit = 64 * 1024;

  /// The text of the signature file open at `file`, read from its start up
  /// to one byte past the limit (a longer text is no signature); nothing,
  /// with errno set, when it cannot be read.
  std::optional<std::string> ReadSignatureFile(platform::NativeFile file);

  /// What the signature file of a library says about its bytes.
  struct SignatureVerdict
  {
    enum class Kind
    {
      /// Signed by one of the keys, trusted comment included.
      Trusted,
      NoSignatureFile,
      NotASignature,
      UnknownKey,
      /// The signature is not that of these bytes by its key.
      BytesDiffer,
      /// The signature of the trusted comment does not match it.
      CommentChanged,
      /// The cryptography library could not start.
      CannotVerify,
    };

    Kind kind;
    /// The id of the key that the signature names, when it was read.
    std::optional<KeyId> key;
    /// The trusted comment, when the signature was read.
    std::string trustedComment;
  };

  /// The verdict as one line of English, lower case and without a final
  /// period, such as "it is signed by an unknown key (id 6113DA9774F5C926)".
  std::string Describe(const SignatureVerdict &verdict);

  /// Checks `signatureFile` (the text of a minisign signature file, or
  /// nothing when there is none) against `bytes` and `keys`. Both the
  /// signature of the bytes (of their BLAKE2b-512 hash, or of the bytes
  /// themselves in the legacy form) and that of the trusted comment must
  /// hold.
  SignatureVerdict VerifySignature(
      const std::vector<PublicKey> &keys, std::string_view bytes,
      const std::optional<std::string_view> &signatureFile);
}

#endif
