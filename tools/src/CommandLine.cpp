/*
 * Parses the tool's command line with CLI11 into one shared `Options`, since exactly one of the
 * four subcommands (describe, check, verify, scan) runs, then hands the options to the matching
 * function. The exit status is 0 when all is well, 1 when a library has a problem, and 2 when
 * parsing fails. `Describe` and `Check` are defined here; with `--json` each gathers one entry per
 * path and prints a single document after the loop.
 */
#include "CommandLine.hpp"

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Check.hpp"
#include "Describe.hpp"
#include "Output.hpp"
#include "Scan.hpp"
#include "Verify.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    // Filled by whichever subcommand is parsed; fields of the other subcommands keep their
    // defaults.
    struct Options
    {
      std::vector<std::string> paths;
      bool json = false;
      /// How long `check` waits for a library to load.
      unsigned timeoutSeconds = 10;
      /// Whether `scan` descends into subdirectories.
      bool recursive = false;
      /// The public keys whose signatures `verify` and `scan` require.
      std::vector<std::string> keyFiles;
    };

    void AddKeyOption(CLI::App &command, Options &options)
    {
      // `allow_extra_args(false)` makes each `--key` take one file, so in "--key a.pub lib.so" the
      // word lib.so stays a PATH; more keys need the option again.
      command
          .add_option("--key", options.keyFiles,
                      "A minisign public key file; may be given again. With "
                      "any, a library needs a valid signature by one of the "
                      "keys in LIBRARY.minisig beside it.")
          ->type_name("FILE")
          ->allow_extra_args(false);
    }

    using Json = nlohmann::ordered_json;

    void PrintDocument(std::ostream &out, const Json &libraries)
    {
      // Wraps the array under one "libraries" field, so both commands print the same document
      // shape.
      PrintJson(out, {{"libraries", libraries}});
    }

    /// Writes the reason when `read` failed; true if it did.
    bool ReportUnreadable(const ReadResult &read, std::ostream &err)
    {
      const auto *error = std::get_if<ManifestError>(&read);
      if (error)
        PrintError(err, error->message);
      return error != nullptr;
    }

    int Describe(const Options &options, std::ostream &out,
                 std::ostream &err)
    {
      // A failing manifest sets status 1 but does not stop the remaining paths.
      int status = 0;
      Json libraries = Json::array();
      bool first = true;
      for (const std::string &path : options.paths)
      {
        const ReadResult read = ReadManifest(path);
        if (ReportUnreadable(read, err))
          status = 1;
        if (options.json)
          libraries.push_back(LibraryJson(path, read));
        else if (const auto *manifest = std::get_if<Manifest>(&read))
        {
          // A blank line between manifests, none before the first.
          out << (first ? "" : "\n");
          PrintManifest(out, path, *manifest);
          first = false;
        }
      }
      if (options.json)
        PrintDocument(out, libraries);
      return status;
    }

    int Check(const Options &options, std::ostream &out, std::ostream &err)
    {
      int status = 0;
      Json libraries = Json::array();
      for (const std::string &path : options.paths)
      {
        const ReadResult read = ReadManifest(path);
        const auto *error = std::get_if<ManifestError>(&read);
        // A missing manifest is not a reason to skip the load: `CheckLibrary` reports it as a
        // finding and still loads the library. Any other read error skips loading and counts as a
        // failure.
        if (error && error->kind != ManifestErrorKind::NoManifest)
        {
          ReportUnreadable(read, err);
          libraries.push_back(LibraryJson(path, read));
          status = 1;
          continue;
        }
        // The child process must not inherit unwritten output.
        out.flush();
        const std::vector<std::string> findings =
            CheckLibrary(path, std::get_if<Manifest>(&read),
                         std::chrono::seconds(options.timeoutSeconds));
        // Any finding, even for a library that loads, gives status 1.
        if (!findings.empty())
          status = 1;
        libraries.push_back({{"path", path}, {"findings", findings}});
        for (const std::string &finding : findings)
          if (!options.json)
            out << path << ": " << finding << "\n";
      }
      if (options.json)
        PrintDocument(out, libraries);
      return status;
    }

    // Every subcommand needs at least one operand and accepts `--json`; `scan` changes the operand
    // name and description.
    CLI::App *AddCommand(
        CLI::App &app, const char *name, const char *description,
        Options &options, const char *operands = "PATH",
        const char *operandsDescription = "Plugin library files.")
    {
      CLI::App *command = app.add_subcommand(name, description);
      command->add_option(operands, options.paths, operandsDescription)
          ->required();
      command->add_flag("--json", options.json,
                        "Prints one JSON document instead.");
      return command;
    }
  }

  int RunTool(int argc, const char *const *argv, std::ostream &out,
              std::ostream &err)
  {
    CLI::App app("Shows and checks the manifests of plugin libraries.",
                 "tova-plugin");
    app.set_version_flag("--version",
                         std::string("tova-plugin ") + TOVA_PLUGIN_VERSION);
    // CLI11's own errors get the tool's error prefix, like the errors it prints itself.
    app.failure_message([](const CLI::App *failed, const CLI::Error &error)
                        { return ErrorPrefix +
                                 CLI::FailureMessage::simple(failed, error); });
    // Exactly one subcommand, which the dispatch below relies on.
    app.require_subcommand(1);
    Options options;
    AddCommand(
        app, "describe",
        "Prints the manifest of each library. Never loads a library: none "
        "of its code runs.",
        options);
    AddCommand(
        app, "check",
        "Loads each library in a child process, which runs the library's "
        "code, and reports one line per finding: no manifest, a name where "
        "the manifest and the loaded library differ, a GNU unique symbol.",
        options)
        ->add_option("--timeout", options.timeoutSeconds,
                     "Seconds that a library may take to load before it is "
                     "killed and reported as hanging (default 10).")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 86400u));
    AddKeyOption(
        *AddCommand(
            app, "verify",
            "Says for each library whether a catalog would trust it, and why "
            "not: who may have written the file and every directory on the "
            "way to it and, with keys, its signature. Never loads a library.",
            options),
        options);
    CLI::App *scan = AddCommand(
        app, "scan",
        "Prints what a catalog of the directories knows: each library's "
        "plugins, shadowed names, libraries without a manifest and "
        "unreadable files. Never loads a library.",
        options, "DIRECTORY", "Directories of plugin libraries.");
    scan->add_flag("--recursive", options.recursive,
                   "Scans the subdirectories too, at any depth (directory "
                   "links are not followed).");
    AddKeyOption(*scan, options);
    try
    {
      app.parse(argc, argv);
    }
    catch (const CLI::ParseError &error)
    {
      // `app.exit` prints help, the version or the error; help and version exit with 0, and every
      // other code becomes 2.
      return app.exit(error, out, err) == 0 ? 0 : 2;
    }
    // Scan and verify take their own option structures, built here from the shared fields.
    if (app.got_subcommand("scan"))
      return ScanDirectories(
          options.paths, {options.json, options.recursive, options.keyFiles},
          out, err);
    if (app.got_subcommand("verify"))
      return VerifyLibraries(options.paths, {options.keyFiles, options.json},
                             out, err);
    // Since one subcommand is required and three are tested before, the remaining one is check.
    return app.got_subcommand("describe") ? Describe(options, out, err)
                                          : Check(options, out, err);
  }
}
