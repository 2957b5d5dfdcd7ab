// `tova-plugin scan`, run as a user runs it.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CatalogSupport.hpp"
#include "ToolProgram.hpp"

namespace tova::test
{
  namespace
  {
    /// Two builds of one plugin, a library without manifest and garbage.
    class ScanTool : public testing::Test
    {
    protected:
      // Greeter builds 1 and 2 carry the same plugin, bare.so is a library without a manifest, and
      // bad.so is text, not ELF.
      ScanTool()
      {
        Install(TOVA_CATALOG_GREETER_1, this->Path("a.so"));
        Install(TOVA_CATALOG_GREETER_2, this->Path("b.so"));
        Install(TOVA_FIXTURE_BAD_VERSION, this->Path("bare.so"));
        WriteFile(this->Path("bad.so"), "garbage");
      }

      std::string Path(const std::string &name) const
      {
        return this->directory.Path(name);
      }

      TemporaryDirectory directory;
    };

    // The block the text scan prints for one described library; it ends in a newline, so blocks of
    // several libraries are joined with one more newline between them.
    std::string Library(const std::string &path, int build)
    {
      return path + "\n  build: " + std::to_string(build) +
             "\n  plugin catalog_fixture::Hello\n    alias hello\n"
             "    implements catalog_fixture::Greeter 1.2\n";
    }
  }

  TEST_F(ScanTool, PrintsWhatTheCatalogKnowsForAPerson)
  {
    // a.so is described before b.so, then one line says that a.so's Hello shadows b.so's.
    const ProgramResult result = Tool({"scan", this->directory.Path()});
    const std::string cannot = "Cannot read the manifest of [";
    // Each problem once: the files that are not described only on the
    // standard error stream.
    EXPECT_EQ(Library(this->Path("a.so"), 1) + "\n" +
                  Library(this->Path("b.so"), 2) +
                  "\nshadowed catalog_fixture::Hello in " + this->Path("b.so") +
                  " by " + this->Path("a.so") + "\n",
              result.out);
    // bad.so and bare.so go only to stderr, each prefixed by the program name, and these problems
    // make the status 1.
    EXPECT_EQ("tova-plugin: " + cannot + this->Path("bad.so") +
                  "]: not an ELF file\ntova-plugin: " + cannot +
                  this->Path("bare.so") + "]: the file has no manifest\n",
              result.err);
    EXPECT_EQ(1, result.status);
  }

  TEST_F(ScanTool, PrintsOneJsonDocument)
  {
    const std::string missing = this->Path("missing");
    // The missing path is a second directory argument: it does not stop the scan but adds an entry
    // of its own.
    const ProgramResult result =
        Tool({"scan", "--json", this->directory.Path(), missing});
    const auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(1, document["format"]);
    // Five entries, in this order: a.so, b.so, bad.so, bare.so and the missing directory, each
    // problem as an error with a kind and a message.
    ASSERT_EQ(5u, document["libraries"].size());
    EXPECT_EQ("1", document["libraries"][0]["metadata"]["build"]);
    EXPECT_EQ("1.2", document["libraries"][1]["plugins"][0]["interfaces"][0]
                                          ["version"]);
    EXPECT_EQ((nlohmann::json{{"kind", "not-elf"},
                              {"message", "Cannot read the manifest of [" +
                                              this->Path("bad.so") +
                                              "]: not an ELF file"}}),
              document["libraries"][2]["error"]);
    EXPECT_EQ("no-manifest", document["libraries"][3]["error"]["kind"]);
    EXPECT_EQ((nlohmann::json{{"kind", "unreadable"},
                              {"message", "Cannot read the directory [" +
                                              missing +
                                              "]: No such file or directory"}}),
              document["libraries"][4]["error"]);
    // The shadowed list holds one object naming the plugin, the hidden library and the winning
    // one.
    EXPECT_EQ((nlohmann::json::array({{{"name", "catalog_fixture::Hello"},
                                       {"library", this->Path("b.so")},
                                       {"winner", this->Path("a.so")}}})),
              document["shadowed"]);
    EXPECT_EQ(1, result.status);
  }

  TEST(ScanToolNames, AFileNameThatIsNotUtf8GivesValidJson)
  {
    TemporaryDirectory directory;
    // The byte 0xE9 alone is not valid UTF-8: the text output keeps it raw, while the JSON path
    // carries the replacement character's three bytes in its place.
    const std::string latin1 = directory.Path("caf\xe9.so");
    Install(TOVA_CATALOG_GREETER_3, latin1);
    const ProgramResult text = Tool({"scan", directory.Path()});
    EXPECT_EQ(Library(latin1, 3), text.out);
    const ProgramResult json = Tool({"scan", "--json", directory.Path()});
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(directory.Path("caf\xef\xbf\xbd.so"),
              document["libraries"][0]["path"]);
    EXPECT_EQ(0, json.status);
  }

  TEST(ScanToolOptions, RecursiveScansSubdirectoriesToo)
  {
    TemporaryDirectory directory;
    const std::string nested = directory.Path("nested");
    ASSERT_EQ(0, mkdir(nested.c_str(), 0700));
    Install(TOVA_CATALOG_GREETER_3, nested + "/deep.so");
    const ProgramResult flat = Tool({"scan", directory.Path()});
    // Without --recursive the nested library is not seen; finding nothing still gives status 0.
    EXPECT_EQ("", flat.out);
    EXPECT_EQ(0, flat.status);
    const ProgramResult recursive =
        Tool({"scan", "--recursive", directory.Path()});
    EXPECT_EQ(Library(nested + "/deep.so", 3), recursive.out);
    EXPECT_EQ("", recursive.err);
    EXPECT_EQ(0, recursive.status);
  }

  TEST(ScanToolUsage, ADirectoryIsRequiredAndACleanDirectoryIsSuccess)
  {
    // No directory given: status 2, apart from the 1 that reports problems found in a scan.
    EXPECT_EQ(2, Tool({"scan"}).status);
    TemporaryDirectory directory;
    Install(TOVA_CATALOG_GREETER_3, directory.Path("only.so"));
    const ProgramResult result = Tool({"scan", directory.Path()});
    EXPECT_EQ(Library(directory.Path("only.so"), 3), result.out);
    EXPECT_EQ("", result.err);
    // One library, no problems: nothing on stderr and status 0.
    EXPECT_EQ(0, result.status);
  }
}
