// `tova-plugin verify` and `scan --key`: the catalog's verdict on each
// library, without loading any, run as a user runs the program.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"
#include "ToolProgram.hpp"

namespace tova::test
{
  namespace
  {
    /// The signed greeter with its signature, and an unsigned copy.
    class VerifyTool : public testing::Test
    {
    protected:
      VerifyTool()
      {
        // Both paths get the same library bytes, so the only thing the tool can tell them apart by
        // is the `.minisig` file beside `signed.so`.
        Install(Signed("greeter.so"), this->signedLibrary);
        Install(Signed("greeter.so.minisig"), this->signedLibrary + ".minisig");
        Install(Signed("greeter.so"), this->unsignedLibrary);
      }

      // Declared before the paths because members are built in declaration order, and the
      // initializers below call `Path` on it.
      TemporaryDirectory directory;
      std::string signedLibrary = this->directory.Path("signed.so");
      std::string unsignedLibrary = this->directory.Path("unsigned.so");
      std::string trustedKey = Signed("trusted.pub");
      // Taken from the trusted key itself, so the expected messages need no key id written out by
      // hand.
      std::string trustedId = KeyIdOf(this->trustedKey);
    };
  }

  TEST_F(VerifyTool, SaysOfEachLibraryWhetherItIsTrustedAndWhyNot)
  {
    const ProgramResult result = Tool({"verify", "--key", this->trustedKey,
                                       this->signedLibrary,
                                       this->unsignedLibrary});
    EXPECT_EQ(this->signedLibrary +
                  ": trusted: it is signed by a trusted key (key id " +
                  this->trustedId + ")\n" + this->unsignedLibrary +
                  ": not trusted: it has no signature file\n",
              result.out);
    EXPECT_EQ("", result.err);
    // One untrusted library makes the status 1; the second run, with the unsigned library first,
    // shows the status does not come from the last library alone.
    EXPECT_EQ(1, result.status);
    // Whatever comes after it.
    EXPECT_EQ(1, Tool({"verify", "--key", this->trustedKey,
                       this->unsignedLibrary, this->signedLibrary})
                     .status);
  }

  TEST_F(VerifyTool, WithoutKeysChecksWhoMayHaveWrittenTheFile)
  {
    // With no `--key` the unsigned library passes with status 0, so only who may write it is
    // judged; opening its directory to everyone with mode 0777 then turns the verdict.
    EXPECT_EQ(0, Tool({"verify", this->unsignedLibrary}).status);
    chmod(this->directory.Path().c_str(), 0777);
    const ProgramResult result = Tool({"verify", this->unsignedLibrary});
    EXPECT_EQ(this->unsignedLibrary + ": not trusted: the directory [" +
                  this->directory.Path() +
                  "] is writable by others (owner " + UserName() +
                  ", mode 0777)\n",
              result.out);
    EXPECT_EQ(1, result.status);
  }

  TEST_F(VerifyTool, PrintsOneJsonDocument)
  {
    // Two keys, one of which signed nothing here: the signed library is still trusted, since one
    // matching key is enough.
    const ProgramResult result =
        Tool({"verify", "--json", "--key", Signed("other.pub"), "--key",
              this->trustedKey, this->signedLibrary, this->unsignedLibrary});
    using Json = nlohmann::json;
    // `key` holds the id of the signing key for a trusted library and null otherwise.
    const Json expected = {
        {"format", 1},
        {"libraries",
         {{{"path", this->signedLibrary},
           {"trusted", true},
           {"reason", "it is signed by a trusted key (key id " +
                          this->trustedId + ")"},
           {"key", this->trustedId}},
          {{"path", this->unsignedLibrary},
           {"trusted", false},
           {"reason", "it has no signature file"},
           {"key", nullptr}}}}};
    EXPECT_EQ(expected,
              nlohmann::json::parse(result.out));
    EXPECT_EQ(1, result.status);
    // The status follows the same rule as plain text: 0 once every given library is trusted.
    EXPECT_EQ(0, Tool({"verify", "--json", "--key", this->trustedKey,
                       this->signedLibrary})
                     .status);
  }

  TEST_F(VerifyTool, AKeyFileThatDoesNotReadChecksNothing)
  {
    const std::string missing = this->directory.Path("missing.pub");
    const std::string notAKey = this->signedLibrary + ".minisig";
    // The signature file is passed as a key: it exists but holds no public key, unlike `missing`,
    // which does not exist at all.
    const ProgramResult result = Tool(
        {"verify", "--key", missing, "--key", notAKey, this->signedLibrary});
    // With no key read, no library is judged; both key errors are told, in the order the keys were
    // given.
    EXPECT_EQ("", result.out);
    EXPECT_EQ("tova-plugin: cannot read the key file [" + missing +
                  "]: No such file or directory\ntova-plugin: the file [" +
                  notAKey + "] holds no minisign public key\n",
              result.err);
    EXPECT_EQ(1, result.status);
  }

  TEST_F(VerifyTool, ScanWithAKeyTellsEachLibraryThatIsNotSigned)
  {
    // Scan reports on standard error, not standard output, and the signed library's message names
    // the id of the key in its signature, though that key was not given.
    const ProgramResult result =
        Tool({"scan", "--key", Signed("other.pub"), this->directory.Path()});
    EXPECT_EQ("", result.out);
    EXPECT_EQ("tova-plugin: the library [" + this->signedLibrary +
                  "] is not trusted: it is signed by a key that is not "
                  "trusted (key id " +
                  this->trustedId + ")\ntova-plugin: the library [" +
                  this->unsignedLibrary +
                  "] is not trusted: it has no signature file\n",
              result.err);
    EXPECT_EQ(1, result.status);
    const auto document = nlohmann::json::parse(
        Tool({"scan", "--json", "--key", this->trustedKey,
              this->directory.Path()})
            .out);
    // With the trusted key both libraries are listed: the signed one first with its metadata, the
    // unsigned one with only its path and why it is distrusted.
    ASSERT_EQ(2u, document["libraries"].size());
    EXPECT_EQ("1", document["libraries"][0]["metadata"]["build"]);
    EXPECT_EQ((nlohmann::json{{"path", this->unsignedLibrary},
                              {"distrust", "it has no signature file"}}),
              document["libraries"][1]);
  }
}
