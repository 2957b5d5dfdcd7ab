// Signed plugins: once given keys, the catalog runs a library only with a
// valid minisign signature by one of them, checked on the bytes that run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::CatalogFileState;
    using plugin::CatalogFileTrust;
    using Greeter = catalog_fixture::Greeter;

    // Computed once, from the public key files. The refusal texts below embed these ids.
    const std::string TrustedId = KeyIdOf(Signed("trusted.pub"));
    const std::string OtherId = KeyIdOf(Signed("other.pub"));

    /// A plugin directory holding the signed greeter and its signature.
    class SignedDirectory
    {
    public:
      // Copies the signed greeter and its .minisig into a fresh temporary directory. library and
      // signature are initialised after root, in declaration order, because each is built from the
      // one before it.
      SignedDirectory()
      {
        Install(Signed("greeter.so"), this->library);
        Install(Signed("greeter.so.minisig"), this->signature);
      }

      TemporaryDirectory root;
      std::string library = this->root.Path("greeter.so");
      std::string signature = this->library + ".minisig";
    };

    // Flips the lowest bit of one byte. bytes.at throws if offset is past the end of the file. The
    // case below uses offset 12.
    void ChangeByte(const std::string &path, std::size_t offset)
    {
      std::string bytes = ContentsOf(path);
      bytes.at(offset) ^= 0x01;
      WriteFile(path, bytes);
    }

    // Swaps "greeter 1" for "greeter 2" in the signature's trusted comment and writes the file
    // back. If the comment is not found, ASSERT_NE fails and returns from this function before
    // anything is written.
    void ChangeTrustedComment(const std::string &path)
    {
      std::string text = ContentsOf(path);
      const std::string comment = "trusted comment: greeter 1";
      const std::size_t at = text.find(comment);
      ASSERT_NE(std::string::npos, at);
      text.replace(at, comment.size(), "trusted comment: greeter 2");
      WriteFile(path, text);
    }

    // name becomes the suffix of the test's name. change alters a fresh SignedDirectory in SetUp,
    // before any catalog reads it.
    struct SignatureCase
    {
      const char *name;
      std::function<void(const SignedDirectory &)> change;
      /// Why the library is refused; empty for one that loads.
      std::string refusal;
    };

    // The first case leaves the directory alone and expects the greeter to load; each other case
    // breaks one thing. The text "{signature}" in a refusal stands for this test's signature path,
    // filled in by Refusal.
    std::vector<SignatureCase> SignatureCases()
    {
      return {
          {"SignedByATrustedKey", [](const SignedDirectory &) {}, ""},
          // In the padding of the ELF identification, which no reader looks
          // at: only the signature tells.
          {"OneByteChanged",
           [](const SignedDirectory &directory)
           { ChangeByte(directory.library, 12); },
           "its signature does not match its bytes (key id " + TrustedId +
               ")"},
          {"SignedByAnotherKey",
           [](const SignedDirectory &directory)
           { Install(Signed("other.minisig"), directory.signature); },
           "it is signed by a key that is not trusted (key id " + OtherId +
               ")"},
          {"TrustedCommentChanged",
           [](const SignedDirectory &directory)
           { ChangeTrustedComment(directory.signature); },
           "the trusted comment of its signature has been changed (key id " +
               TrustedId + ")"},
          {"NoSignatureFile",
           [](const SignedDirectory &directory)
           { std::remove(directory.signature.c_str()); },
           "it has no signature file"},
          {"SignatureFileThatIsNotOne",
           [](const SignedDirectory &directory)
           { WriteFile(directory.signature, "signed, honestly\n"); },
           "its signature file is not a minisign signature"},
          {"SignatureFileWritableByOthers",
           [](const SignedDirectory &directory)
           { chmod(directory.signature.c_str(), 0666); },
           "its signature file is refused: the file [" +
               std::string("{signature}") +
               "] is writable by others (owner {user}, mode 0666)"},
      };
    }

    // Members are constructed before SetUp runs, so each case's change applies to a directory that
    // already holds the library and its signature.
    class SignatureTest : public testing::TestWithParam<SignatureCase>
    {
    protected:
      void SetUp() override { GetParam().change(this->directory); }

      // EXPECT, not ASSERT, so a key that does not read still yields a catalog to test. The
      // catalog is returned unscanned.
      std::unique_ptr<Catalog> CatalogTrustingKey(const std::string &keyFile)
      {
        auto catalog = std::make_unique<Catalog>();
        EXPECT_TRUE(catalog->AddTrustedKey(ContentsOf(keyFile)));
        catalog->AddSearchPath(this->directory.root.Path());
        return catalog;
      }

      /// The case's refusal with the paths of this test spelled out.
      std::string Refusal() const
      {
        // Puts the signature path of this test's directory in place of "{signature}". An empty
        // refusal stays empty.
        return WithPlaceholders(GetParam().refusal,
                                {{"{signature}", this->directory.signature}});
      }

      SignedDirectory directory;
    };
  }

  // The scan writes nothing to stderr, and its report carries each case's reason in distrust. For
  // the unchanged case the file is Described and the greeter loads at build 1. For every refusal
  // the file is Untrusted, no plugin is listed, Create writes the refusal and returns null, and
  // the count of loaded objects does not change.
  TEST_P(SignatureTest, LoadsOnlyWhatATrustedKeySignedBeforeAnyCodeRuns)
  {
    const auto catalog = this->CatalogTrustingKey(Signed("trusted.pub"));
    plugin::CatalogScanReport report;
    EXPECT_EQ("", StderrOf([&] { report = catalog->Scan(); }));
    ASSERT_EQ(1u, report.files.size());
    EXPECT_EQ(this->Refusal(), report.files[0].distrust);
    // Taken right before Create, so the check at the end shows that Create loaded nothing.
    const int before = LoadedObjects();
    std::shared_ptr<Greeter> greeter;
    const std::string messages =
        StderrOf([&] { greeter = catalog->Create<Greeter>("hello"); });
    if (GetParam().refusal.empty())
    {
      EXPECT_EQ(CatalogFileState::Described, report.files[0].state);
      EXPECT_EQ("", messages);
      ASSERT_TRUE(greeter);
      EXPECT_EQ(1, greeter->Build());
      return;
    }
    EXPECT_EQ(CatalogFileState::Untrusted, report.files[0].state);
    EXPECT_TRUE(catalog->AllPlugins().empty());
    EXPECT_EQ(HelloUnusable(this->directory.library, this->Refusal()), messages);
    EXPECT_FALSE(greeter);
    EXPECT_EQ(before, LoadedObjects());
  }

  // Each case's name becomes its test name, so the names must be unique and valid in a test name.
  INSTANTIATE_TEST_SUITE_P(
      Catalog, SignatureTest, testing::ValuesIn(SignatureCases()),
      [](const testing::TestParamInfo<SignatureCase> &info)
      { return info.param.name; });

  // The scan checks the signed bytes; then an unsigned build overwrites the same file. Create
  // checks the signature again on the file it is about to load, refuses with a mismatch, and loads
  // nothing.
  TEST(CatalogSignatures, AreCheckedAgainOnTheBytesThatLoad)
  {
    // Signed at the scan, another build in place by the first use.
    SignedDirectory directory;
    Catalog catalog;
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.root.Path());
    ASSERT_EQ(CatalogFileState::Described, catalog.Scan().files.at(0).state);
    OverwriteInPlace(TOVA_CATALOG_GREETER_2, directory.library);
    const int before = LoadedObjects();
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(HelloUnusable(directory.library,
                       "its signature does not match its bytes (key id " +
                           TrustedId + ")"),
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    EXPECT_FALSE(greeter);
    EXPECT_EQ(before, LoadedObjects());
  }

  // AddTrustedKey returns false and writes a message, yet the catalog still requires signatures.
  // With no key read, the library signed by the trusted key is reported as signed by a key that is
  // not trusted.
  TEST(CatalogSignatures, AKeyThatDoesNotReadStillRequiresSignatures)
  {
    SignedDirectory directory;
    Catalog catalog;
    bool added = true;
    EXPECT_EQ("[tova::plugin::Catalog::AddTrustedKey] The key given is not a "
              "minisign public key: libraries load only with a signature by "
              "one of the keys that were read.\n",
              StderrOf([&] { added = catalog.AddTrustedKey("RWQ not a key"); }));
    EXPECT_FALSE(added);
    catalog.AddSearchPath(directory.root.Path());
    EXPECT_EQ("it is signed by a key that is not trusted (key id " +
                  TrustedId + ")",
              catalog.Scan().files.at(0).distrust);
  }

  // The directory is made writable by all, and with fileTrust Off the scan still describes the
  // library. The trusted key is added second, so a key later in the list serves as well as the
  // first.
  TEST(CatalogSignatures, AnyOfSeveralKeysServesAndFileChecksMayBeOff)
  {
    SignedDirectory directory;
    chmod(directory.root.Path().c_str(), 0777);
    Catalog::Options options;
    options.fileTrust = CatalogFileTrust::Off;
    Catalog catalog(options);
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("other.pub"))));
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.root.Path());
    EXPECT_EQ(CatalogFileState::Described, catalog.Scan().files.at(0).state);
    const std::shared_ptr<Greeter> greeter = catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }

  // Built first, signed as a later step: a refusal for the signature holds
  // only as long as neither file changes.
  TEST(CatalogSignatures, ASignatureGivenAfterTheScanCountsFromTheNextUse)
  {
    // In both cases the scan finds no valid signature: in one there is no signature file, in the
    // other the signature is by a key that is not trusted.
    const struct
    {
      const char *label;
      /// The signature file at the scan; none when empty.
      std::string signature;
      std::string refusal;
    } cases[] = {
        {"none yet", "", "it has no signature file"},
        {"by another key", Signed("other.minisig"),
         "it is signed by a key that is not trusted (key id " + OtherId + ")"},
    };
    for (const auto &each : cases)
    {
      SCOPED_TRACE(each.label);
      SignedDirectory directory;
      // The directory starts with the good signature, so it is removed first, and a case's own
      // signature is installed only when one is given.
      fs::remove(directory.signature);
      if (!each.signature.empty())
        Install(each.signature, directory.signature);
      Catalog catalog;
      ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
      catalog.AddSearchPath(directory.root.Path());
      ASSERT_EQ(each.refusal, catalog.Scan().files.at(0).distrust);
      // Create refuses with the same reason that the scan reported.
      EXPECT_EQ(HelloUnusable(directory.library, each.refusal),
                StderrOf([&] { catalog.Create<Greeter>("hello"); }));

      // The right signature arrives after the scan, and the next Create loads without a refresh,
      // so the catalog checks again at each use. The refresh that follows lists the library as
      // replaced, because its signature file changed.
      Install(Signed("greeter.so.minisig"), directory.signature);
      std::shared_ptr<Greeter> greeter;
      EXPECT_EQ("",
                StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
      ASSERT_TRUE(greeter);
      EXPECT_EQ(1, greeter->Build());
      // A refresh takes the signed library in as a change of its file.
      const plugin::CatalogChanges changes = catalog.Refresh();
      EXPECT_EQ(std::vector<std::string>{directory.library}, changes.replaced);
      EXPECT_EQ(CatalogFileState::Described, changes.scan.files.at(0).state);
    }
  }

  // Under Warn, a signature file that others may write is warned of and
  // used, at the scan and at every load alike; an unsigned library is
  // refused by both.
  TEST(CatalogSignatures, WarnGivesOneVerdictAtTheScanAndTheLoad)
  {
    // Under Warn, the signature file that others may write produces the same warning at Scan and
    // at Create, and the greeter is made all the same.
    SignedDirectory directory;
    chmod(directory.signature.c_str(), 0666);
    Catalog::Options options;
    options.fileTrust = CatalogFileTrust::Warn;
    Catalog catalog(options);
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.root.Path());
    const std::string warning =
        "[tova::plugin::Catalog] The library [" + directory.library +
        "] is not trusted, and is used all the same: the file [" +
        directory.signature + "] is writable by others (owner " + UserName() +
        ", mode 0666).\n";
    plugin::CatalogScanReport report;
    EXPECT_EQ(warning, StderrOf([&] { report = catalog.Scan(); }));
    EXPECT_EQ(CatalogFileState::Described, report.files.at(0).state);
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(warning,
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    ASSERT_TRUE(greeter);

    fs::remove(directory.signature);
    // Once the signature file is removed, the refresh writes nothing to stderr. Its report marks
    // the file Untrusted, with "it has no signature file" as the reason.
    EXPECT_EQ("", StderrOf([&] { report = catalog.Refresh().scan; }));
    EXPECT_EQ(CatalogFileState::Untrusted, report.files.at(0).state);
    EXPECT_EQ("it has no signature file", report.files.at(0).distrust);
  }
}
