#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <support/Files.hpp>

#include "trust/LibraryTrust.hpp"

namespace tova::test
{
  namespace
  {
    namespace detail = plugin::detail;
    using Ground = detail::LibraryVerdict::Ground;

    const std::string Signed = TOVA_TRUST_SIGNED;

    /// The trusted key's id, as minisign wrote it in the key file.
    std::string TrustedKeyId()
    {
      // The key id is the text after "minisign public key " up to the file's first newline, so
      // that phrase must be on the first line.
      const std::string text = ContentsOf(Signed + "/trusted.pub");
      const std::string before = "minisign public key ";
      const std::size_t at = text.find(before) + before.size();
      return text.substr(at, text.find('\n') - at);
    }

    /// The signed library with its signature in a private directory, and
    /// a trust that requires the trusted key.
    class LibraryGateTest : public testing::Test
    {
    protected:
      LibraryGateTest()
      {
        // The library and its ".minisig" sit side by side under one name in the test's own
        // directory.
        WriteFile(this->library, ContentsOf(Signed + "/library.so"));
        WriteFile(this->library + ".minisig",
                  ContentsOf(Signed + "/library.so.minisig"));
      }

      /// Another build under the library's name, as an update puts it.
      void Replace() const
      {
        const std::string other = this->directory.Path("other.so");
        WriteFile(other, ContentsOf(TOVA_TRUST_IDENTITY_2));
        // rename replaces the entry at the path while any descriptor opened earlier still refers
        // to the old file.
        ASSERT_EQ(std::rename(other.c_str(), this->library.c_str()), 0);
      }

      TemporaryDirectory directory;
      const std::string library = this->directory.Path("library.so");
      // Its key list holds the one key parsed from the fixture's trusted.pub.
      const plugin::CatalogTrust trust{
          plugin::CatalogFileTrust::Refuse,
          true,
          {*detail::ReadPublicKey(ContentsOf(Signed + "/trusted.pub"))}};
    };

    TEST_F(LibraryGateTest, HandsOverTheDescriptorWhoseBytesItJudged)
    {
      const detail::CheckedLibrary checked = detail::CheckLibrary(
          this->library, this->trust, detail::SignatureCheck::OnFile);
      // Replaced after the check, so the bytes read from the descriptor must be those judged, not
      // those now at the path.
      this->Replace();
      EXPECT_EQ(checked.verdict.refusal, "");
      ASSERT_TRUE(checked.verdict.signature);
      EXPECT_EQ(checked.verdict.signature->kind,
                detail::SignatureVerdict::Kind::Trusted);
      ASSERT_TRUE(checked.file);
      EXPECT_EQ(detail::ReadWholeFile(checked.file.Get()),
                ContentsOf(Signed + "/library.so"));
    }

    TEST_F(LibraryGateTest, LeavesTheSignatureToTheBytesThatWillBeLoaded)
    {
      const detail::CheckedLibrary checked = detail::CheckLibrary(
          this->library, this->trust, detail::SignatureCheck::OnSnapshot);
      EXPECT_EQ(checked.verdict.refusal, "");
      // With OnSnapshot no signature verdict is given yet, but the descriptor is still handed
      // over.
      EXPECT_FALSE(checked.verdict.signature);
      ASSERT_TRUE(checked.file);

      // Judging another build's bytes against the signature kept for library.so refuses on the
      // ground of the signature and names the trusted key's id.
      const detail::LibraryVerdict other = detail::JudgeBytes(
          this->trust, checked, ContentsOf(TOVA_TRUST_IDENTITY_2));
      EXPECT_EQ(other.ground, Ground::Signature);
      EXPECT_EQ(other.refusal,
                "its signature does not match its bytes (key id " +
                    TrustedKeyId() + ")");
    }

    TEST_F(LibraryGateTest, RefusesAFileThatCannotBeReadWithoutDescriptor)
    {
      const detail::CheckedLibrary checked =
          detail::CheckLibrary(this->directory.Path("missing.so"), this->trust,
                               detail::SignatureCheck::OnFile);
      EXPECT_FALSE(checked.file);
      EXPECT_EQ(checked.verdict.ground, Ground::Unreadable);
      // The reason puts the path in brackets, followed by the system's error text.
      EXPECT_EQ(checked.verdict.refusal,
                "the path [" + this->directory.Path("missing.so") +
                    "] cannot be opened: No such file or directory");
    }
  }
}
