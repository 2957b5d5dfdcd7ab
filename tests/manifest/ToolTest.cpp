/*
 * Runs the tova-plugin program as a child process, for its describe and check subcommands and for
 * its command-line handling, and compares standard output, standard error and exit status byte for
 * byte. Tool wraps RunProgram with the tool's path. The shared strings describe a missing library,
 * whose reason goes to standard error with a "tova-plugin: " prefix and into JSON documents
 * without its final newline. Per these tests, status 0 means no library had a finding, 1 that one
 * had a finding or could not be read, and 2 a usage error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Marker.hpp"
#include "Subprocess.hpp"

namespace
{
  using tova::test::ProgramResult;

  // RunProgram's result holds the child's output text, error text and exit status.
  ProgramResult Tool(const std::vector<std::string> &args)
  {
    return tova::test::RunProgram(TOOL_PROGRAM, args);
  }

  /// Whether the process `pid` has ended (gone, or a zombie that nobody
  /// has collected yet), waiting for it up to ten seconds.
  bool Ends(int pid)
  {
    // Polls /proc/<pid>/stat up to 1000 times, 10 ms apart, which gives the ten seconds.
    for (int tries = 0; tries < 1000; ++tries)
    {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      // A missing stat line means the process is gone.
      if (!std::getline(stat, line))
        return true;
      // The state letter follows the last ')', because the process name inside the parentheses may
      // itself hold spaces or parentheses; Z marks a zombie.
      const std::size_t name = line.rfind(')');
      if (name != std::string::npos && line.compare(name, 3, ") Z") == 0)
        return true;
      usleep(10000);
    }
    return false;
  }

  const std::string parts = MANIFEST_FIXTURE_PARTS;
  const std::string missing = "/nonexistent/libnothing.so";
  // JSON messages use this text without its final newline, hence the substr calls below.
  const std::string missingReason =
      "Cannot read the manifest of [" + missing +
      "]: No such file or directory\n";
  const std::string missingLine = "tova-plugin: " + missingReason;

  TEST(Describe, PrintsTheManifestForAPerson)
  {
    // The text output gives the path, then library metadata indented two spaces, then each plugin
    // with its aliases, interfaces and own metadata indented four. An empty value prints as
    // "x-empty:" with nothing after it.
    const ProgramResult result = Tool({"describe", parts});
    EXPECT_EQ(result.out, parts +
                              "\n"
                              "  description: Three parts, one manifest\n"
                              "  license: MIT\n"
                              "  version: 1.4.2\n"
                              "  x-empty:\n"
                              "  plugin parts::Circle\n"
                              "    alias circle\n"
                              "    alias round\n"
                              "    implements shapes::Unversioned unversioned\n"
                              "    implements shapes::Versioned 2.1\n"
                              "    author: Ada\n"
                              "  plugin parts::Square\n"
                              "    implements shapes::Unversioned unversioned\n"
                              "    author: Grace\n"
                              "    sides: 4\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  TEST(Describe, GoesOnAfterAnUnreadableLibrary)
  {
    // The unreadable library goes to standard error and is skipped. The next library is still
    // described, and status 1 records the failure.
    const ProgramResult result =
        Tool({"describe", missing, TOVA_FIXTURE_NO_PLUGINS});
    EXPECT_EQ(result.out, std::string(TOVA_FIXTURE_NO_PLUGINS) + "\n");
    EXPECT_EQ(result.err, missingLine);
    EXPECT_EQ(result.status, 1);
  }

  TEST(Describe, PrintsOneJsonDocument)
  {
    const ProgramResult result = Tool(
        {"describe", "--json", parts, missing, TOVA_FIXTURE_NO_PLUGINS});
    // TOVA_FIXTURE_NO_PLUGINS is a string literal, joined to the raw strings by literal
    // concatenation, while the other paths are std::string values joined with +. A missing version
    // is JSON null, and an unreadable library has an error object in place of metadata and
    // plugins.
    const auto expected = nlohmann::ordered_json::parse(R"({"format": 1, "libraries": [
      {"path": ")" + parts + R"(",
       "metadata": {"description": "Three parts, one manifest",
                    "license": "MIT", "version": "1.4.2", "x-empty": ""},
       "plugins": [
         {"name": "parts::Circle", "aliases": ["circle", "round"],
          "interfaces": [{"name": "shapes::Unversioned", "version": null},
                         {"name": "shapes::Versioned", "version": "2.1"}],
          "metadata": {"author": "Ada"}},
         {"name": "parts::Square", "aliases": [],
          "interfaces": [{"name": "shapes::Unversioned", "version": null}],
          "metadata": {"author": "Grace", "sides": "4"}}]},
      {"path": ")" + missing + R"(",
       "error": {"kind": "unreadable",
                 "message": ")" + missingReason.substr(0, missingReason.size() - 1) + R"("}},
      {"path": ")" TOVA_FIXTURE_NO_PLUGINS R"(", "metadata": {}, "plugins": []}
    ]})");
    // ordered_json keeps key order, so the parsed comparison checks both structure and order.
    // Comparing with dump(2) then also checks the two-space indentation and the final newline.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out), expected);
    EXPECT_EQ(result.out, expected.dump(2) + "\n");
    EXPECT_EQ(result.err, missingLine);
    EXPECT_EQ(result.status, 1);
  }

  // Text shows the bytes as they are; JSON, always valid, shows each byte
  // that is not UTF-8 as U+FFFD.
  TEST(Describe, ShowsNamesThatAreNotUtf8)
  {
    // Each escaped byte in this text is invalid as UTF-8 on its own and must reach the text output
    // unchanged.
    const std::string latin1 = MANIFEST_FIXTURE_LATIN1;
    const ProgramResult text = Tool({"describe", latin1});
    EXPECT_EQ(text.out, latin1 +
                            "\n"
                            "  description: cr\xe8me br\xfbl\xe9\n"
                            "  plugin latin1::Plugin\n"
                            "    alias caf\xe9\n"
                            "    implements shapes::Versioned 2.1\n");
    const ProgramResult json = Tool({"describe", "--json", latin1});
    const auto document = nlohmann::json::parse(json.out);
    // This is the UTF-8 encoding of U+FFFD: "cr\xe8me" comes out as "cr", then these three bytes,
    // then "me".
    const std::string replaced = "\xef\xbf\xbd";
    const auto &library = document["libraries"][0];
    EXPECT_EQ(library["metadata"]["description"],
              "cr" + replaced + "me br" + replaced + "l" + replaced);
    EXPECT_EQ(library["plugins"][0]["aliases"][0], "caf" + replaced);
    EXPECT_EQ(json.status, 0);
  }

  TEST(Describe, GivesEachErrorKindItsJsonName)
  {
    // One path per kind, in this order: a directory is unreadable, this source file is not ELF,
    // the tool itself is ELF without a manifest, and the two-values fixture is malformed. The
    // kinds come back in argument order.
    const ProgramResult result =
        Tool({"describe", "--json", "/", __FILE__, TOOL_PROGRAM,
              MANIFEST_FIXTURE_TWO_VALUES});
    const auto document = nlohmann::json::parse(result.out);
    std::vector<std::string> kinds;
    for (const auto &library : document["libraries"])
      kinds.push_back(library["error"]["kind"]);
    EXPECT_THAT(kinds, testing::ElementsAre("unreadable", "not-elf",
                                            "no-manifest",
                                            "malformed-manifest"));
  }

  // Describing runs none of the library's code; checking runs it, in a
  // child process.
  TEST(Tool, RunsTheLibraryOnlyToCheckIt)
  {
    // Describing comes first, because the marker appears only once check has run the library.
    const std::string marker = tova::test::ArmConstructorMarker();
    Tool({"describe", parts});
    Tool({"describe", "--json", parts});
    EXPECT_FALSE(tova::test::FileExists(marker));
    Tool({"check", parts});
    EXPECT_TRUE(tova::test::FileExists(marker));
  }

  TEST(Check, IsSilentOnCleanLibraries)
  {
    // Sound too: a library whose names are not UTF-8 (they reach the report
    // byte for byte), and one that starts helper processes while loading
    // (the check ends with the loading child, and the helpers with it: they
    // hold the standard error stream, which is read here to its end).
    std::vector<std::string> args{"check",
                                  parts,
                                  MANIFEST_FIXTURE_STRIPPED,
                                  MANIFEST_FIXTURE_SHAPES,
                                  MANIFEST_FIXTURE_LATIN1,
                                  MANIFEST_FIXTURE_SPAWN};
    if (*MANIFEST_FIXTURE_SHAPES_CLANG)
      args.push_back(MANIFEST_FIXTURE_SHAPES_CLANG);
    const ProgramResult result = Tool(args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  TEST(Check, ReportsOneLinePerFindingAndGoesOn)
  {
    const std::string limits = MANIFEST_FIXTURE_LIMITS;
    const std::string exits = MANIFEST_FIXTURE_EXIT;
    const std::string aborts = MANIFEST_FIXTURE_ABORT;
    const std::string unique = MANIFEST_FIXTURE_UNIQUE;
    const std::string noManifest = TOVA_FIXTURE_NO_PLUGINS;
    // The missing library is reported on standard error and checking goes on with the rest. Each
    // finding line starts with the library path, and parts adds no line.
    const ProgramResult result =
        Tool({"check", limits, exits, missing, aborts, unique, parts});
    EXPECT_EQ(result.out,
              limits + ": plugin [limits::Unsigned<3>] is only in the "
                       "manifest\n" +
                  limits + ": plugin [limits::Unsigned<3u>] is only in the "
                           "loaded library\n" +
                  exits + ": the library ended the process while loading "
                          "(exit status 3)\n" +
                  aborts + ": the library crashed while loading (signal 6: "
                           "Aborted)\n" +
                  unique + ": GNU unique symbol [_ZN6Shared4usesE] "
                           "(Shared::uses) keeps the library loaded for "
                           "ever; build it with tova_add_plugin, or compile "
                           "it with -fno-gnu-unique\n");
    EXPECT_EQ(result.err, missingLine);
    EXPECT_EQ(result.status, 1);
  }

  // A bare file name is the file in the working directory, for the manifest
  // and for the load alike, not one that the platform's search finds.
  TEST(Check, LoadsTheFileItReadByABareName)
  {
    const std::string directory = parts.substr(0, parts.rfind('/'));
    const std::string name = parts.substr(parts.rfind('/') + 1);
    // The paths reach sh as $1 to $3 ("sh" fills $0) and are quoted so spaces in them stay whole.
    // exec makes the shell's exit status the tool's.
    const ProgramResult result = tova::test::RunProgram(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" check \"$3\"", "sh",
                    directory, TOOL_PROGRAM, name});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  TEST(Check, PrintsOneJsonDocument)
  {
    const std::string limits = MANIFEST_FIXTURE_LIMITS;
    // Only the exact text is compared: one entry per library in argument order, each with its
    // findings, and an empty findings array where there is none.
    const ProgramResult result =
        Tool({"check", "--json", limits, missing, parts});
    const auto expected = nlohmann::ordered_json::parse(R"({"format": 1, "libraries": [
      {"path": ")" + limits + R"(",
       "findings": ["plugin [limits::Unsigned<3>] is only in the manifest",
                    "plugin [limits::Unsigned<3u>] is only in the loaded library"]},
      {"path": ")" + missing + R"(",
       "error": {"kind": "unreadable",
                 "message": ")" + missingReason.substr(0, missingReason.size() - 1) + R"("}},
      {"path": ")" + parts + R"(", "findings": []}
    ]})");
    EXPECT_EQ(result.out, expected.dump(2) + "\n");
    EXPECT_EQ(result.err, missingLine);
    EXPECT_EQ(result.status, 1);
  }

  // Neither the manifest nor the loader keeps aliases of a class that is
  // never registered; they are the only finding, in whichever order the
  // library's parts start up.
  TEST(Check, ReportsAliasesOfAClassThatIsNeverRegistered)
  {
    // The loop variable is a std::string copy of each literal, so + can build the expected line.
    for (const std::string library :
         {TOVA_FIXTURE_ALIASES_FIRST, TOVA_FIXTURE_ALIASES_LAST})
    {
      const ProgramResult result = Tool({"check", library});
      EXPECT_EQ(result.out, library +
                                ": alias [unregistered] is given to the class "
                                "[fixture::Unregistered], which is never "
                                "registered\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 1);
    }
  }

  // The report on the standard output stream is the program's alone: what
  // the library prints while loading goes to the standard error stream.
  TEST(Check, KeepsWhatTheLibraryPrintsOutOfItsReport)
  {
    const std::string prints = MANIFEST_FIXTURE_PRINT;
    const std::string banner = "misbehaving 1.0 loaded\n";
    // The library's banner must appear on standard error only, in both text and JSON mode.
    const ProgramResult text = Tool({"check", prints});
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, banner);
    EXPECT_EQ(text.status, 0);
    const ProgramResult json = Tool({"check", "--json", prints});
    const auto expected = nlohmann::ordered_json::parse(
        R"({"format": 1, "libraries": [{"path": ")" + prints +
        R"(", "findings": []}]})");
    // Parsing without exceptions turns stray text in the output into a discarded value, which
    // fails the comparison instead of throwing.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out, nullptr, false),
              expected);
    EXPECT_EQ(json.err, banner);
    EXPECT_EQ(json.status, 0);
  }

  TEST(Check, KillsAndReportsALibraryThatHangsWhileLoading)
  {
    const std::string hangs = MANIFEST_FIXTURE_HANG;
    // --timeout is in whole seconds, and 1 is the smallest value accepted.
    const ProgramResult result =
        Tool({"check", "--timeout", "1", hangs});
    EXPECT_EQ(result.out, hangs + ": the library hangs while loading (killed "
                                  "after 1 s)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }

  // The time limit is whole seconds, and a library that loads at once is
  // well within the shortest.
  TEST(Check, TheShortestTimeLimitLetsALibraryThatLoadsAtOnceLoad)
  {
    const ProgramResult result = Tool({"check", "--timeout", "1", parts});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  // What the library started while loading ends with the check, also when
  // it no longer holds the streams that the check's caller reads.
  TEST(Check, EndsTheProcessesThatTheLibraryStarted)
  {
    const std::string record =
        testing::TempDir() + "manifest-helpers-" + std::to_string(getpid());
    // Removing any old record first keeps ids from an earlier run from passing for this one's.
    unlink(record.c_str());
    // The variable names the file from which the two helper process ids are read below. It is
    // removed right after the run so no later test in this process sees it.
    setenv("TOVA_MANIFEST_FIXTURE_HELPERS", record.c_str(), 1);
    const ProgramResult result = Tool({"check", MANIFEST_FIXTURE_SPAWN});
    unsetenv("TOVA_MANIFEST_FIXTURE_HELPERS");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);

    std::ifstream file(record);
    int spawned = 0;
    int forked = 0;
    ASSERT_TRUE(file >> spawned >> forked) << "the helpers were not started";
    unlink(record.c_str());
    // Each helper must be gone, or a zombie, within ten seconds of the check ending.
    for (const int helper : {spawned, forked})
      EXPECT_TRUE(Ends(helper)) << "helper " << helper << " still runs";
  }

  TEST(Check, ReportsALibraryWithoutManifestOrPlugins)
  {
    const std::string noManifest = TOVA_FIXTURE_BAD_VERSION;
    const std::string noPlugins = TOVA_FIXTURE_NO_PLUGINS;
    const ProgramResult result = Tool({"check", noManifest, noPlugins});
    // A library without a manifest gets two findings, one for the missing manifest and one for
    // registering nothing; a library with an empty manifest gets only the second.
    EXPECT_EQ(result.out, noManifest + ": no manifest\n" + noManifest +
                              ": the library registers no plugin\n" +
                              noPlugins +
                              ": the library registers no plugin\n");
    EXPECT_EQ(result.status, 1);
  }

  // Whatever the libraries are or do, each JSON document parses, and tells
  // its format.
  TEST(Tool, PrintsValidJsonForEveryLibrary)
  {
    const std::vector<std::string> libraries{
        parts,
        MANIFEST_FIXTURE_LIMITS,
        MANIFEST_FIXTURE_EXIT,
        MANIFEST_FIXTURE_ABORT,
        MANIFEST_FIXTURE_PRINT,
        MANIFEST_FIXTURE_SPAWN,
        MANIFEST_FIXTURE_HANG,
        MANIFEST_FIXTURE_UNIQUE,
        MANIFEST_FIXTURE_TWO_VALUES,
        MANIFEST_FIXTURE_LATIN1,
        TOVA_FIXTURE_BAD_VERSION,
        TOVA_FIXTURE_NO_PLUGINS,
        TOVA_FIXTURE_ALIASES_FIRST,
        missing,
        "/",
        __FILE__};
    // Both commands get the same list; check also gets --timeout 1, so the hanging fixture costs
    // one second.
    for (const char *command : {"describe", "check"})
    {
      std::vector<std::string> args{command, "--json"};
      if (command == std::string("check"))
        args.insert(args.end(), {"--timeout", "1"});
      args.insert(args.end(), libraries.begin(), libraries.end());
      const ProgramResult result = Tool(args);
      const auto document =
          nlohmann::json::parse(result.out, nullptr, false);
      // Whatever failed, standard output must be one parseable document with an entry per library,
      // including the directory, the missing path and this source file.
      ASSERT_FALSE(document.is_discarded()) << command << ":\n" << result.out;
      EXPECT_EQ(document["format"], 1) << command;
      EXPECT_EQ(document["libraries"].size(), libraries.size()) << command;
    }
  }

  struct Usage
  {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };

  class ToolUsage : public testing::TestWithParam<Usage>
  {
  };

  TEST_P(ToolUsage, HasCliStatusesAndMessages)
  {
    // Usage errors exit with 2 and print the reason, followed by the hint to run with --help, on
    // standard error.
    const ProgramResult result = Tool(GetParam().args);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.status, GetParam().status);
  }

  const std::string runWithHelp = "Run with --help for more information.\n";

  // An unknown subcommand such as list is reported as a missing subcommand, and --timeout accepts
  // 1 to 86400.
  INSTANTIATE_TEST_SUITE_P(
      CommandLines, ToolUsage,
      testing::Values(
          Usage{{"--version"}, "tova-plugin 4.0.0\n", "", 0},
          Usage{{},
                "",
                "tova-plugin: A subcommand is required\n" + runWithHelp,
                2},
          Usage{{"describe"},
                "",
                "tova-plugin: PATH is required\n" + runWithHelp,
                2},
          Usage{{"check"}, "", "tova-plugin: PATH is required\n" + runWithHelp,
                2},
          Usage{{"check", "--timeout", "0", "x"},
                "",
                "tova-plugin: --timeout: Value 0 not in range 1 to 86400\n" +
                    runWithHelp,
                2},
          Usage{{"list", "x"},
                "",
                "tova-plugin: A subcommand is required\n" + runWithHelp,
                2},
          Usage{{"describe", "--xml", "x"},
                "",
                "tova-plugin: The following argument was not expected: "
                "--xml\n" +
                    runWithHelp,
                2}));

  TEST(Tool, HelpNamesTheSubcommandsAndThatCheckRunsTheLibrary)
  {
    // Help exits with 0 and goes to standard output, and check's help warns that it runs the
    // library's code.
    const ProgramResult help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::HasSubstr("describe"));
    EXPECT_THAT(help.out, testing::HasSubstr("check"));
    const ProgramResult checkHelp = Tool({"check", "--help"});
    EXPECT_EQ(checkHelp.status, 0);
    EXPECT_THAT(checkHelp.out, testing::HasSubstr("runs the library's code"));
    const ProgramResult describeHelp = Tool({"describe", "--help"});
    EXPECT_EQ(describeHelp.status, 0);
    EXPECT_THAT(describeHelp.out, testing::HasSubstr("--json"));
  }
}
