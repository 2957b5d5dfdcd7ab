/*
 * Tests minisign signature checking: `VerifySignature` takes a list of trusted public keys, a
 * library's bytes and the signature text (or none), and `Describe` turns its verdict into the
 * reason sentence compared here. Fixtures come from the directory named by `TOVA_TRUST_SIGNED`: a
 * library, its signature in the current and legacy forms, a signature by another key, and two key
 * files. Most failing cases are built by altering good fixtures: one flipped bit, a replaced
 * trusted comment, a dropped signature character, a cut trusted comment. Other tests check
 * `ReadPublicKey` on key files and bare key lines, and verify bytes reached through the checked
 * path walk and a sealed snapshot.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include <support/Files.hpp>

#include "platform/Snapshot.hpp"
#include "trust/Signature.hpp"
#include "trust/TrustedPath.hpp"

namespace tova::test
{
  namespace
  {
    namespace detail = plugin::detail;
    namespace platform = plugin::platform;
    using detail::PublicKey;
    using detail::SignatureVerdict;

    // The fixture directory; every helper joins a file name to it with "/".
    const std::string Signed = TOVA_TRUST_SIGNED;

    PublicKey KeyFrom(const std::string &file)
    {
      // A key file whose key cannot be read is reported as a non-fatal failure, and a default
      // `PublicKey` is returned so the case list still builds; that case then fails on its verdict
      // instead of throwing from `value()`.
      const std::optional<PublicKey> key =
          detail::ReadPublicKey(ContentsOf(Signed + "/" + file));
      if (!key)
        ADD_FAILURE() << file << " holds no key";
      return key.value_or(PublicKey{});
    }

    /// The key id that minisign wrote in the key file's comment.
    std::string IdShownBy(const std::string &file)
    {
      // The id ends at the first newline, so the "minisign public key " text must sit on the first
      // line; for a first line "untrusted comment: minisign public key ABC" the result is "ABC".
      const std::string text = ContentsOf(Signed + "/" + file);
      const std::string before = "minisign public key ";
      const std::size_t at = text.find(before) + before.size();
      return text.substr(at, text.find('\n') - at);
    }

    /// `signature` with its trusted comment replaced by `comment`.
    std::string WithComment(const std::string &signature,
                            const std::string &comment)
    {
      const std::string prefix = "\ntrusted comment: ";
      // Everything up to "trusted comment: " and everything from that line's newline onward is
      // kept, so only the comment text changes and the global signature line after it no longer
      // matches.
      const std::size_t at = signature.find(prefix) + prefix.size();
      return signature.substr(0, at) + comment +
             signature.substr(signature.find('\n', at));
    }

    std::string WithByteChanged(std::string bytes)
    {
      // Flips the lowest bit of the middle byte, which needs non-empty bytes; for 10 bytes this is
      // byte 5.
      bytes[bytes.size() / 2] ^= 1;
      return bytes;
    }

    // One verdict case: `signature` empty stands for a library with no signature file, `keys` are
    // the trusted keys, and `reason` is the exact `Describe` text expected.
    struct SignatureCase
    {
      const char *name;
      std::string bytes;
      std::optional<std::string> signature;
      std::vector<PublicKey> keys;
      std::string reason;
    };

    // Lets gtest print a case by its name instead of dumping the library's bytes.
    void PrintTo(const SignatureCase &signatureCase, std::ostream *out)
    {
      *out << signatureCase.name;
    }

    class SignatureTest : public testing::TestWithParam<SignatureCase>
    {
    };

    std::vector<SignatureCase> SignatureCases()
    {
      const std::string library = ContentsOf(Signed + "/library.so");
      const std::string hashed = ContentsOf(Signed + "/library.so.minisig");
      const std::string legacy = ContentsOf(Signed + "/legacy.minisig");
      // The ids are read from the key files so the expected reasons name the key without spelling
      // it out in the test.
      const std::string trustedId = IdShownBy("trusted.pub");
      const std::string otherId = IdShownBy("other.pub");
      const PublicKey trusted = KeyFrom("trusted.pub");
      const PublicKey other = KeyFrom("other.pub");
      const std::string byTrusted = "(key id " + trustedId + ")";
      // "Signed" lists the other key first, so a trusted verdict shows that a non-matching key
      // earlier in the list is passed over. "SignatureLineCut" erases the tenth character after
      // the first newline, inside the line that follows it, and "NoTrustedComment" keeps only the
      // text up to and including the newline before "trusted comment: ".
      return {
          {"Signed",
           library,
           hashed,
           {other, trusted},
           "it is signed by a trusted key " + byTrusted},
          {"SignedInTheLegacyForm",
           library,
           legacy,
           {trusted},
           "it is signed by a trusted key " + byTrusted},
          {"ByAnotherKey",
           library,
           ContentsOf(Signed + "/other.minisig"),
           {trusted},
           "it is signed by a key that is not trusted (key id " + otherId +
               ")"},
          {"OneByteChanged",
           WithByteChanged(library),
           hashed,
           {trusted},
           "its signature does not match its bytes " + byTrusted},
          {"OneByteChangedInTheLegacyForm",
           WithByteChanged(library),
           legacy,
           {trusted},
           "its signature does not match its bytes " + byTrusted},
          {"TrustedCommentChanged",
           library,
           WithComment(hashed, "tova trust test, changed"),
           {trusted},
           "the trusted comment of its signature has been changed " +
               byTrusted},
          {"NoSignatureFile",
           library,
           std::nullopt,
           {trusted},
           "it has no signature file"},
          {"KeyFileForASignature",
           library,
           ContentsOf(Signed + "/trusted.pub"),
           {trusted},
           "its signature file is not a minisign signature"},
          {"SignatureLineCut",
           library,
           std::string(hashed).erase(hashed.find('\n') + 10, 1),
           {trusted},
           "its signature file is not a minisign signature"},
          {"NoTrustedComment",
           library,
           hashed.substr(0, hashed.find("\ntrusted comment: ") + 1),
           {trusted},
           "its signature file is not a minisign signature"},
      };
    }
  }

  TEST_P(SignatureTest, GivesItsVerdict)
  {
    const SignatureCase &signatureCase = GetParam();
    // The case owns its signature; the view points into the parameter, which outlives this test
    // body, and an empty optional stays empty.
    std::optional<std::string_view> signature;
    if (signatureCase.signature)
      signature = *signatureCase.signature;
    EXPECT_EQ(detail::Describe(detail::VerifySignature(
                  signatureCase.keys, signatureCase.bytes, signature)),
              signatureCase.reason);
  }

  // Test names come from each case's name, so those names must be unique and valid gtest
  // identifiers.
  INSTANTIATE_TEST_SUITE_P(Cases, SignatureTest,
                           testing::ValuesIn(SignatureCases()),
                           [](const auto &info) { return info.param.name; });

  TEST(SignatureTest, ReadsKeysAsMinisignWritesThem)
  {
    const std::string file = ContentsOf(Signed + "/trusted.pub");
    const std::optional<PublicKey> key = detail::ReadPublicKey(file);
    ASSERT_TRUE(key);
    // The printed id must match what minisign wrote in the key file's own comment.
    EXPECT_EQ(detail::KeyIdText(key->id), IdShownBy("trusted.pub"));

    // A key that minisign showed as "minisign public key 7BB4ADE2DAD1F09".
    const std::optional<PublicKey> leadingZero = detail::ReadPublicKey(
        "RWQJH60t3kq7B7R+jmBy/u2OBL/quBgBRhb3AXjH087Wcl0hUht5dVIC");
    ASSERT_TRUE(leadingZero);
    // The expected text has fifteen hex digits, so `KeyIdText` must write no leading zero rather
    // than pad to a fixed width.
    EXPECT_EQ(detail::KeyIdText(leadingZero->id), "7BB4ADE2DAD1F09");

    // Everything after the first newline is the bare key line; read without its comment line, it
    // must give the same key bytes.
    const std::string line = file.substr(file.find('\n') + 1);
    const std::optional<PublicKey> bare = detail::ReadPublicKey(line);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->key, key->key);

    // Rejected inputs: an empty string, a comment line alone, the key line missing its first four
    // characters, and a signature file.
    for (const std::string &notAKey :
         {std::string(), std::string("untrusted comment: nothing\n"),
          line.substr(4), ContentsOf(Signed + "/library.so.minisig")})
      EXPECT_FALSE(detail::ReadPublicKey(notAKey)) << notAKey;
  }

  // As the catalog will: the signature file read beside the library along
  // the same checked walk, the library's bytes from its sealed snapshot.
  TEST(SignatureTest, VerifiesTheSealedBytesOfACheckedFile)
  {
    // Fixtures are copied into a fresh directory under /tmp that this user owns, so the walk's
    // owner and mode checks pass.
    const TemporaryDirectory directory("/tmp");
    WriteFile(directory.Path("library.so"), ContentsOf(Signed + "/library.so"));
    WriteFile(directory.Path("library.so.minisig"),
              ContentsOf(Signed + "/library.so.minisig"));
    const auto file = detail::OpenTrustedFile(directory.Path("library.so"),
                                              detail::FileAccess::Read);
    ASSERT_TRUE(std::holds_alternative<detail::TrustedFile>(file));
    const auto &library = std::get<detail::TrustedFile>(file);
    // The signature file is opened from the library's checked result, so it is found beside the
    // library's name.
    const auto signatureFile = detail::OpenTrustedFileBeside(
        library, "library.so.minisig", detail::FileAccess::Read);
    ASSERT_TRUE(std::holds_alternative<detail::TrustedFile>(signatureFile));
    const std::optional<std::string> signature = detail::ReadSignatureFile(
        std::get<detail::TrustedFile>(signatureFile).file.Get());
    ASSERT_TRUE(signature);
    // Verification runs on the snapshot copied from the checked descriptor, not on a fresh read of
    // the path.
    const auto snapshot =
        platform::SealedSnapshot::Copy(library.file.Get(), "library.so");
    ASSERT_TRUE(std::holds_alternative<platform::SealedSnapshot>(snapshot));

    const SignatureVerdict verdict = detail::VerifySignature(
        {KeyFrom("trusted.pub")},
        std::get<platform::SealedSnapshot>(snapshot).Bytes(), *signature);
    EXPECT_EQ(verdict.kind, SignatureVerdict::Kind::Trusted);
    // The trusted comment must come back exactly as the build's `TOVA_TRUST_COMMENT` gives it.
    EXPECT_EQ(verdict.trustedComment, TOVA_TRUST_COMMENT);
  }
}
