// The program's static plugins in a catalog. This program links the
// greeter's sources built as a static plugin (tova_add_plugin(... STATIC
// ...), build 30, with its manifest notes), and registers one plugin of
// its own without notes.
#include <gtest/gtest.h>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/RegisterStatic.hpp>

#include "CatalogSupport.hpp"

namespace catalog_fixture
{
  // Defined in the program; build 40 tells its instances apart from the linked greeter's, which
  // report 30.
  class Plain : public Greeter
  {
  public:
    int Build() const override { return 40; }
  };
}

// Registered without manifest notes, so Plain has no recorded Greeter version; the second test
// relies on that.
TOVA_PLUGIN_REGISTER_STATIC(catalog_fixture::Plain, catalog_fixture::Greeter);

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::CatalogFileState;
    using Greeter = catalog_fixture::Greeter;

    const std::string hello = "catalog_fixture::Hello";
    const std::string plain = "catalog_fixture::Plain";
    // The running executable's path, read through the /proc link; the catalog is expected to give
    // it as the library of the static plugins.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
  }

  TEST(StaticPluginTest, TheLoaderReachesTheStaticBuildOfLibrarySources)
  {
    plugin::Loader loader;
    const auto greeter = loader.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(30, greeter->Build());
  }

  TEST(StaticPluginTest, TheCatalogKnowsThemWithTheirVersions)
  {
    Catalog catalog;
    // With no search path, Scan sees only the program: one file, in the StaticPlugins state, with
    // the build note 30.
    const auto report = catalog.Scan();
    ASSERT_EQ(1u, report.files.size());
    const plugin::CatalogFileReport &file = report.files[0];
    EXPECT_EQ(program, file.path);
    EXPECT_EQ(CatalogFileState::StaticPlugins, file.state);
    EXPECT_FALSE(file.error);
    ASSERT_TRUE(file.manifest);
    EXPECT_EQ((plugin::ManifestMetadata{{"build", "30"}}),
              file.manifest->metadata);

    EXPECT_EQ((std::set<std::string>{hello, plain}), catalog.AllPlugins());
    EXPECT_EQ(program, catalog.LibraryOfPlugin("hello"));
    EXPECT_TRUE(catalog.IsLoaded("hello"));
    // Matched by interface name alone, both plugins are listed; the typed query below lists fewer.
    EXPECT_EQ((std::set<std::string>{hello, plain}),
              catalog.PluginsImplementing("catalog_fixture::Greeter"));
    // The plugin registered without notes has no recorded version.
    EXPECT_EQ(std::set<std::string>{hello},
              catalog.PluginsImplementing<Greeter>());

    const auto greeter = catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(30, greeter->Build());
    std::shared_ptr<Greeter> refused;
    // Plain has no recorded version, so it cannot serve Greeter 1.2: Create writes one line to
    // stderr and returns null.
    EXPECT_EQ("[tova::plugin::Catalog::Create] The plugin [" + plain +
                  "] was built with version unversioned of "
                  "[catalog_fixture::Greeter], which does not serve version "
                  "1.2 in this application.\n",
              StderrOf([&] { refused = catalog.Create<Greeter>(plain); }));
    EXPECT_FALSE(refused);
    // Instantiate makes the plugin that Create refused, and QueryInterface still reaches Plain's
    // build 40 through it.
    const plugin::PluginPtr instance = catalog.Instantiate(plain);
    ASSERT_TRUE(instance);
    EXPECT_EQ(40, instance->QueryInterface<Greeter>()->Build());
  }

  TEST(StaticPluginTest, LibrariesOfTheSearchPathsWinNamesAndAliases)
  {
    TemporaryDirectory directory;
    // The search path's library, greeter build 1, comes first in the report; the program follows
    // as the second file.
    Install(TOVA_CATALOG_GREETER_1, directory.Path("hello.so"));
    Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    const auto report = catalog.Scan();
    ASSERT_EQ(2u, report.files.size());
    EXPECT_EQ(CatalogFileState::StaticPlugins, report.files[1].state);
    // Both hold Hello: the search path wins, so the program's copy is reported as shadowed and
    // Create by alias yields build 1.
    ASSERT_EQ(1u, report.shadowed.size());
    EXPECT_EQ(hello, report.shadowed[0].name);
    EXPECT_EQ(program, report.shadowed[0].library);
    EXPECT_EQ(directory.Path("hello.so"), report.shadowed[0].winningLibrary);
    const auto greeter = catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());

    // Another plugin with the alias: the library's, not an ambiguity.
    fs::remove(directory.Path("hello.so"));
    Install(TOVA_CATALOG_GREETER_HI, directory.Path("hi.so"));
    catalog.Refresh();
    // Hi takes the alias from the search path, while the program's Hello, no longer shadowed,
    // stays reachable by its full name.
    EXPECT_EQ("catalog_fixture::Hi", catalog.LookupPlugin("hello"));
    EXPECT_EQ(hello, catalog.LookupPlugin(hello));
  }
}
