// Hostile input: odd paths, files that are no usable library, a hook that
// throws, records whose functions are missing, and names that match
// nothing. Each is
// answered with its message and an empty result, and the loader goes on.

#include <gtest/gtest.h>

#include <elf.h>
#include <limits.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fixture/Shape.hpp>
#include <support/CapturedStderr.hpp>
#include <support/ElfHeader.hpp>
#include <support/LibraryState.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/Registry.hpp>
#include <tova/plugin/StaticRegistry.hpp>

namespace
{
  namespace fs = std::filesystem;
  using tova::plugin::Info;
  using tova::plugin::Loader;
  using tova::plugin::PluginPtr;
  using tova::plugin::Registry;
  using tova::plugin::StaticRegistry;
  using tova::test::IsLoaded;
  using tova::test::OpenError;
  using tova::test::StderrOf;

  // The fixture paths come from build definitions. ExpectUsable relies on onePlugin loading to
  // exactly fixture::Single, and twoPlugins is expected to yield two names.
  const std::string onePlugin = TOVA_FIXTURE_ONE_PLUGIN;
  const std::string twoPlugins = TOVA_FIXTURE_TWO_PLUGINS;

  // The path goes in verbatim, null bytes included. So LoadError("a.so", "x") gives "Error while
  // loading the library [a.so]: x\n", and a comparison against it checks that the whole path was
  // reported.
  std::string LoadError(const std::string &path, const std::string &reason)
  {
    return "Error while loading the library [" + path + "]: " + reason + "\n";
  }

  /// The loader answers a good library after a bad one.
  void ExpectUsable(Loader &loader)
  {
    EXPECT_EQ(Loader::PluginNameSet({"fixture::Single"}),
              loader.LoadLib(onePlugin));
    const auto single = loader.Instantiate("fixture::Single");
    // A failed ASSERT here returns only from ExpectUsable. The calling test goes on, and the
    // failure is still recorded.
    ASSERT_FALSE(single.IsEmpty());
    EXPECT_EQ(1.0, single->QueryInterface<fixture::Shape>()->Area());
  }

  /// Files and folders made for one test, removed with it.
  class Scratch
  {
  public:
    // Any leftover folder of the same name is removed first, so each test starts from an empty
    // root. The folder is made absolute against the current working directory.
    explicit Scratch(const std::string &name)
      : root(fs::absolute("tova-hardening-" + name))
    {
      fs::remove_all(this->root);
      fs::create_directories(this->root);
    }

    // remove_all deletes a symbolic link itself, not the file it points to, so the symlink test
    // leaves onePlugin in place.
    ~Scratch() { fs::remove_all(this->root); }

    std::string Write(const std::string &name, const std::string &content)
    {
      const fs::path path = this->root / name;
      // The temporary stream flushes and closes at the end of this statement, so the file is
      // complete before its path is returned. Binary mode stores header bytes unchanged.
      std::ofstream(path, std::ios::binary) << content;
      return path.string();
    }

    const fs::path root;
  };

  /// The header of a 64-bit shared object for a machine that is not this
  /// one, with nothing after it.
  std::string ForeignElfHeader()
  {
    Elf64_Ehdr header = tova::test::SharedObjectHeader(EM_AARCH64);
    header.e_phentsize = sizeof(Elf64_Phdr);
    // Only the sizeof(Elf64_Ehdr) header bytes, 64 of them, are returned.
    return std::string(reinterpret_cast<const char *>(&header),
                       sizeof(header));
  }

  /// A relative path longer than PATH_MAX, made of legal components.
  std::string OverlongPath()
  {
    // Each step adds 201 characters. With a PATH_MAX of 4096, 21 steps give 1 + 21 * 201 = 4222,
    // and ".so" makes 4225. Every component stays at 200 characters, so only the total length is
    // too long.
    std::string path = ".";
    while (path.size() <= PATH_MAX)
      path += "/" + std::string(200, 'x');
    return path + ".so";
  }
}

TEST(BadLibraryPath, IsReportedInThePlatformsWordsAndChangesNothing)
{
  Scratch scratch("bad-path");
  std::vector<std::string> paths = {
      OverlongPath(),
      (scratch.root / "no such dir \xc3\xa9\xff/lib \xe2\x98\x83.so").string(),
      "   ",
      TOVA_FIXTURE_NEEDS_MISSING,
      scratch.Write("aarch64.so", ForeignElfHeader()),
#ifdef TOVA_HARDENING_I386
      TOVA_HARDENING_I386,
#endif
  };

  for (const std::string &path : paths)
  {
    // The trace is cut to 80 characters to keep the overlong path readable in failures.
    SCOPED_TRACE(path.substr(0, 80));
    // A fresh loader for each path makes the empty AllPlugins() reflect only this failed load.
    Loader loader;
    // The sentinel proves that LoadLib returned an empty set rather than leaving the variable
    // alone.
    Loader::PluginNameSet names{"sentinel"};
    EXPECT_EQ(LoadError(path, OpenError(path)),
              StderrOf([&] { names = loader.LoadLib(path); }));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(loader.AllPlugins().empty());
    EXPECT_FALSE(IsLoaded(path));
    // A failed load leaves no entry behind, so there is nothing to forget.
    EXPECT_FALSE(loader.ForgetLibrary(path));
    // The same loader must still load a good library after the failure.
    ExpectUsable(loader);
  }
}

TEST(BadLibraryPath, ANullByteInsideIsRefusedRatherThanCutShort)
{
  // The platform would read the path up to the null byte only, and so
  // open, or forget, a library that the caller did not name.
  const std::string path = onePlugin + std::string(1, '\0') + ".other";
  // The path keeps its null byte, so it is onePlugin.size() + 7 characters long.
  Loader loader;
  Loader::PluginNameSet names{"sentinel"};
  EXPECT_EQ(LoadError(path, "the path contains a null byte"),
            StderrOf([&] { names = loader.LoadLib(path); }));
  EXPECT_TRUE(names.empty());
  // Had the path been cut at the null byte, onePlugin would now be loaded.
  EXPECT_FALSE(IsLoaded(onePlugin));

  ExpectUsable(loader);
  // onePlugin is loaded now, so a truncated path would forget it. The lookup after this checks
  // that it is still known.
  EXPECT_FALSE(loader.ForgetLibrary(path));
  EXPECT_EQ("fixture::Single", loader.LookupPlugin("fixture::Single"));
}

TEST(OddLibraryPath, BlanksAndNonAsciiBytesNameALibraryLikeAnyOther)
{
  Scratch scratch("odd-path");
  // The \xff byte is not valid UTF-8, and std::filesystem on POSIX passes the bytes through
  // unchanged.
  const fs::path folder = scratch.root / "with blanks \xc3\xa9 \xff";
  fs::create_directories(folder);
  const std::string path = (folder / "lib one \xe2\x98\x83.so").string();
  // A copy is a distinct file, which is why onePlugin stays unloaded below.
  fs::copy_file(onePlugin, path);

  Loader loader;
  EXPECT_EQ(Loader::PluginNameSet({"fixture::Single"}), loader.LoadLib(path));
  PluginPtr single = loader.Instantiate("fixture::Single");
  ASSERT_FALSE(single.IsEmpty());
  EXPECT_EQ(1.0, single->QueryInterface<fixture::Shape>()->Area());
  // Forgetting succeeds, but the live instance keeps the library open until the handle is cleared.
  EXPECT_TRUE(loader.ForgetLibrary(path));
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_FALSE(IsLoaded(onePlugin));
  single = PluginPtr();
  EXPECT_FALSE(IsLoaded(path));
}

TEST(OddLibraryPath, ASymbolicLinkOpensTheFileItPointsTo)
{
  Scratch scratch("symlink");
  const std::string link = (scratch.root / "link.so").string();
  // The target is made absolute, because a relative target would resolve against the link's
  // folder.
  fs::create_symlink(fs::absolute(onePlugin), link);

  Loader loader;
  EXPECT_EQ(Loader::PluginNameSet({"fixture::Single"}), loader.LoadLib(link));
  EXPECT_TRUE(IsLoaded(onePlugin));
  // Through either name it is one library with one handle.
  EXPECT_EQ(Loader::PluginNameSet({"fixture::Single"}),
            loader.LoadLib(onePlugin));
  EXPECT_FALSE(loader.Instantiate("fixture::Single").IsEmpty());
  // The instance on the line above is a temporary already destroyed, so forgetting closes the
  // library. The single entry is gone, so the link name finds nothing.
  EXPECT_TRUE(loader.ForgetLibrary(onePlugin));
  EXPECT_FALSE(IsLoaded(onePlugin));
  EXPECT_FALSE(loader.ForgetLibrary(link));
}

TEST(ThrowingHook, TheExceptionLeavesLoadLibAndTheLoaderStaysAsItWas)
{
  const std::string path = TOVA_FIXTURE_THROWING_HOOK;
  Loader loader;
  // Loading a good library first gives the throwing load existing entries it must leave untouched.
  ASSERT_FALSE(loader.LoadLib(twoPlugins).empty());
  const Loader::NameSet before = loader.AllPlugins();
  // The exception is the only report; nothing is written.
  EXPECT_EQ("", StderrOf([&] {
              EXPECT_THROW(loader.LoadLib(path), std::runtime_error);
            }));
  EXPECT_EQ(before, loader.AllPlugins());
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_FALSE(loader.ForgetLibrary(path));
  ExpectUsable(loader);
}

TEST(EmptyFunctionInRecord, InstantiateThrowsAndTheLoaderStaysUsable)
{
  const std::string path = TOVA_HARDENING_EMPTY_FUNCTIONS;
  Loader loader;
  // All three names are listed, although two records lack a function.
  EXPECT_EQ(Loader::PluginNameSet({"fixture::Sound", "fixture::NoFactory",
                                   "fixture::EmptyCast"}),
            loader.LoadLib(path));

  for (const char *name : {"fixture::NoFactory", "fixture::EmptyCast"})
  {
    SCOPED_TRACE(name);
    EXPECT_EQ("", StderrOf([&] {
                // Calling an empty std::function throws std::bad_function_call, and both ways of
                // making an instance pass it on.
                EXPECT_THROW(loader.Instantiate(name), std::bad_function_call);
                EXPECT_THROW(loader.Create<fixture::Shape>(name),
                             std::bad_function_call);
              }));
    // The name still resolves after the throw, so a failed instantiation removes no entry.
    EXPECT_EQ(name, loader.LookupPlugin(name));
  }

  PluginPtr sound = loader.Instantiate("fixture::Sound");
  ASSERT_FALSE(sound.IsEmpty());
  EXPECT_EQ(2.0, sound->QueryInterface<fixture::Shape>()->Area());
  // The library stays loaded after being forgotten until the last instance, sound, is released.
  EXPECT_TRUE(loader.ForgetLibrary(path));
  EXPECT_TRUE(IsLoaded(path));
  sound = PluginPtr();
  // An instance half made before its cast function threw kept no library
  // reference behind.
  EXPECT_FALSE(IsLoaded(path));
  ExpectUsable(loader);
}

namespace
{
  /// Names that match nothing: empty, only a null byte, and known names
  /// with a null byte before or after them.
  const std::vector<std::string> unknownNames = {
      "",
      std::string(1, '\0'),
      std::string("circle\0", 7),
      std::string("\0circle", 7),
      std::string("fixture::Circle\0x", 17),
  };

  // The name is inserted raw, so for "circle\0" (7 bytes) the expected message carries the null
  // byte too.
  std::string LookupMessage(const std::string &name)
  {
    return "[tova::plugin::Loader::LookupPlugin] Failed to get info for [" +
           name + "]. Could not find a plugin with that name or alias.\n";
  }
}

TEST(UnknownName, EveryLoaderLookupAnswersEmpty)
{
  Loader loader;
  ASSERT_EQ(2u, loader.LoadLib(twoPlugins).size());
  // The report is compared after every probe to show that unknown names change nothing.
  const std::string report = loader.PrettyStr();

  for (const std::string &name : unknownNames)
  {
    // PrintToString escapes the null bytes so the trace is readable.
    SCOPED_TRACE(testing::PrintToString(name));
    std::string resolved = "sentinel";
    // Only LookupPlugin and ForgetLibraryOfPlugin write a message. The calls in the block below
    // must stay silent.
    EXPECT_EQ(LookupMessage(name),
              StderrOf([&] { resolved = loader.LookupPlugin(name); }));
    EXPECT_EQ("", resolved);
    bool forgotten = true;
    EXPECT_EQ(LookupMessage(name),
              StderrOf([&] { forgotten = loader.ForgetLibraryOfPlugin(name); }));
    EXPECT_FALSE(forgotten);

    EXPECT_EQ("", StderrOf([&] {
                EXPECT_TRUE(loader.Instantiate(name).IsEmpty());
                EXPECT_TRUE(loader.AliasesOfPlugin(name).empty());
                EXPECT_TRUE(loader.PluginsWithAlias(name).empty());
                EXPECT_TRUE(loader.PluginsImplementing(name, true).empty());
                EXPECT_TRUE(loader.PluginsImplementing(name, false).empty());
                EXPECT_FALSE(loader.ForgetLibrary(name));
              }));
    EXPECT_EQ(report, loader.PrettyStr());
  }
  // The alias "circle" still resolves, so no null-wrapped variant matched or removed it.
  EXPECT_FALSE(loader.Instantiate("circle").IsEmpty());
}

TEST(UnknownName, EveryRegistryLookupAnswersEmptyAndSilently)
{
  Info circle;
  circle.name = "Circle";
  circle.aliases = {"circle", "round"};
  circle.interfaces["N7fixture5ShapeE"] = [](void *object) { return object; };
  circle.demangledInterfaces = {"fixture::Shape"};
  Registry registry;
  ASSERT_TRUE(registry.AddInfo(circle));
  circle.name = typeid(fixture::Shape).name();
  StaticRegistry &staticRegistry = StaticRegistry::GetInstance();
  ASSERT_TRUE(staticRegistry.AddInfo(circle));

  // The cast gives the initializer list a single pointer type, so the same probes run on both
  // registries.
  for (Registry *each : {&registry, static_cast<Registry *>(&staticRegistry)})
  {
    const std::string report = each->PrettyStr();
    for (const std::string &name : unknownNames)
    {
      SCOPED_TRACE(testing::PrintToString(name));
      EXPECT_EQ("", StderrOf([&] {
                  EXPECT_EQ(nullptr, each->GetInfo(name));
                  EXPECT_EQ("", each->LookupPlugin(name));
                  EXPECT_TRUE(each->AliasesOfPlugin(name).empty());
                  EXPECT_TRUE(each->PluginsWithAlias(name).empty());
                  EXPECT_TRUE(each->PluginsImplementing(name, true).empty());
                  EXPECT_TRUE(each->PluginsImplementing(name, false).empty());
                  // Forgetting an unknown name must leave the report unchanged.
                  each->ForgetInfo(name);
                }));
      EXPECT_EQ(report, each->PrettyStr());
    }
    // The alias "round" still finds exactly one plugin in each registry, so nothing was forgotten.
    EXPECT_EQ(1u, each->PluginsWithAlias("round").size());
  }
}
