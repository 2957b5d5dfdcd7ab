/*
 * Tests how a loader forgets libraries, by path (ForgetLibrary) or by any plugin name or alias
 * (ForgetLibraryOfPlugin), and the report that PrettyStr gives. Forgetting removes the library's
 * plugins from the registry at once. The library itself is unmapped during the call, or only when
 * the last live instance from it is released. Paths this loader never loaded give false and write
 * nothing. When two libraries register the same class name, the first one registered keeps the
 * name until it is forgotten.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include <fixture/Shape.hpp>
#include <support/CapturedStderr.hpp>
#include <support/LibraryState.hpp>
#include <support/Reports.hpp>
#include <tova/plugin/Loader.hpp>

using tova::plugin::Loader;
using tova::plugin::PluginPtr;
using tova::test::IsLoaded;
using tova::test::StderrOf;

namespace
{
  const std::string twoPlugins = TOVA_FIXTURE_TWO_PLUGINS;
  const std::string threePlugins = TOVA_FIXTURE_THREE_PLUGINS;
  const std::string onePlugin = TOVA_FIXTURE_ONE_PLUGIN;
  const std::string otherCircle = TOVA_FIXTURE_OTHER_CIRCLE;

  // Each empty registry report is this text after its header line, for both the loaded and the
  // static registry.
  const std::string emptyRegistry = tova::test::EmptyRegistryReport();
}

TEST(ForgetLibrary, WithoutInstancesClosesTheLibraryDuringTheCall)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  EXPECT_TRUE(loader.ForgetLibrary(twoPlugins));
  EXPECT_FALSE(IsLoaded(twoPlugins));
  EXPECT_TRUE(loader.AllPlugins().empty());
  EXPECT_TRUE(loader.InterfacesImplemented().empty());
  EXPECT_EQ("Loaded plugins registry: \n" + emptyRegistry +
                "Static plugins registry: \n" + emptyRegistry,
            loader.PrettyStr());
  // Once forgotten, the path is unknown to the loader, so a second call gives false.
  EXPECT_FALSE(loader.ForgetLibrary(twoPlugins));
}

TEST(ForgetLibrary, ALiveInstanceKeepsWorkingAndClosesTheLibraryLast)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  PluginPtr circle = loader.Instantiate("circle");
  // The live instance keeps the library mapped while the registry is already empty.
  EXPECT_TRUE(loader.ForgetLibrary(twoPlugins));
  EXPECT_TRUE(IsLoaded(twoPlugins));
  EXPECT_TRUE(loader.AllPlugins().empty());
  EXPECT_DOUBLE_EQ(3.0, circle->QueryInterface<fixture::Shape>()->Area());
  EXPECT_EQ("fixture::Circle", *circle->Name());
  // Assigning an empty handle releases the last instance, which closes the library.
  circle = PluginPtr();
  EXPECT_FALSE(IsLoaded(twoPlugins));
}

TEST(ForgetLibrary, ReloadingWhileAnInstanceLivesRegistersThePluginsAgain)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  PluginPtr square = loader.Instantiate("square");
  ASSERT_TRUE(loader.ForgetLibrary(twoPlugins));
  // The library is still mapped, yet reloading registers both plugins again.
  EXPECT_EQ(2u, loader.LoadLib(twoPlugins).size());
  EXPECT_FALSE(loader.Instantiate("circle").IsEmpty());

  square = PluginPtr();
  // Now the reload's reference, not the instance, holds the library open until the second forget.
  EXPECT_TRUE(IsLoaded(twoPlugins));
  EXPECT_TRUE(loader.ForgetLibrary(twoPlugins));
  EXPECT_FALSE(IsLoaded(twoPlugins));
}

TEST(ForgetLibrary, PathsThisLoaderDidNotLoadChangeNothing)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  Loader other;
  other.LoadLib(onePlugin);

  EXPECT_EQ("", StderrOf([&] {
              // A path that does not exist, a library that nobody has loaded, one loaded only by
              // another loader, and the empty path.
              EXPECT_FALSE(loader.ForgetLibrary("./tova-never-loaded.so"));
              EXPECT_FALSE(loader.ForgetLibrary(threePlugins));
              EXPECT_FALSE(loader.ForgetLibrary(onePlugin));
              EXPECT_FALSE(loader.ForgetLibrary(""));
            }));

  EXPECT_FALSE(IsLoaded(threePlugins));
  EXPECT_TRUE(IsLoaded(onePlugin));
  // Forgetting on one loader never disturbs another loader's registry.
  EXPECT_EQ("fixture::Single", other.LookupPlugin("fixture::Single"));
  EXPECT_EQ(2u, loader.AllPlugins().size());
}

TEST(ForgetLibrary, KnowsALibraryThatHandedOverNothingWhileItStaysLoaded)
{
  // Neither registers a plugin, yet the loader loaded each: forgetting it
  // says so once, while the test's own handle keeps it loaded.
  for (const std::string path :
       {TOVA_FIXTURE_NO_HOOK, TOVA_FIXTURE_NULL_OUTPUT})
  {
    SCOPED_TRACE(path);
    // The test's own handle keeps the library mapped after the loader refuses it, so the loader
    // still tracks the path: forgetting gives true once and then false.
    void *const held = dlopen(path.c_str(), RTLD_LAZY);
    ASSERT_NE(nullptr, held);
    {
      Loader loader;
      // The message is compared where each refusal is.
      StderrOf([&] { EXPECT_TRUE(loader.LoadLib(path).empty()); });
      EXPECT_TRUE(loader.ForgetLibrary(path));
      EXPECT_FALSE(loader.ForgetLibrary(path));
    }
    dlclose(held);
    // After the test's handle closes the library it is unmapped, so neither the refused load nor
    // the forget kept a reference.
    EXPECT_FALSE(IsLoaded(path));
  }
}

TEST(ForgetLibraryOfPlugin, AnAliasForgetsTheWholeLibrary)
{
  Loader loader;
  loader.LoadLib(threePlugins);
  loader.LoadLib(onePlugin);
  // The alias resolves to a plugin in threePlugins, and that whole library goes, with every plugin
  // it registered.
  EXPECT_TRUE(loader.ForgetLibraryOfPlugin("round"));
  EXPECT_EQ(Loader::NameSet({"fixture::Single"}), loader.AllPlugins());
  EXPECT_FALSE(IsLoaded(threePlugins));
  EXPECT_TRUE(IsLoaded(onePlugin));
}

TEST(ForgetLibraryOfPlugin, AnUnknownNameIsReportedAndChangesNothing)
{
  Loader loader;
  loader.LoadLib(onePlugin);
  // The message comes from the name lookup inside ForgetLibraryOfPlugin.
  EXPECT_EQ("[tova::plugin::Loader::LookupPlugin] Failed to get info for "
            "[fixture::Hexagon]. Could not find a plugin with that name or "
            "alias.\n",
            StderrOf([&] {
              EXPECT_FALSE(loader.ForgetLibraryOfPlugin("fixture::Hexagon"));
            }));
  EXPECT_EQ(1u, loader.AllPlugins().size());
}

TEST(ForgetLibraryOfPlugin, ANameThatResolvesNowhereNeverMeansAnUnnamedPlugin)
{
  const std::string unnamed = TOVA_FIXTURE_UNNAMED;
  Loader loader;
  // Both write messages that other tests compare.
  StderrOf([&] {
    // This fixture registers a plugin whose name is empty, so a failed lookup that yields "" must
    // not be taken as that plugin.
    EXPECT_EQ(Loader::PluginNameSet({""}), loader.LoadLib(unnamed));
    EXPECT_FALSE(loader.ForgetLibraryOfPlugin("fixture::Hexagon"));
  });
  EXPECT_EQ(Loader::NameSet({""}), loader.AllPlugins());
  EXPECT_TRUE(IsLoaded(unnamed));
}

// fixture::Circle comes from two libraries: the first library's record (and
// code) stays registered until the first library is forgotten; the second
// library's record never registers, so nothing keeps that library open.
TEST(DuplicateName, TheFirstLibraryKeepsTheNameUntilItIsForgotten)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  EXPECT_EQ(Loader::PluginNameSet({"fixture::Circle"}),
            loader.LoadLib(otherCircle));
  // The duplicate record is not registered, so the second library is closed at once and this
  // loader does not know its path.
  EXPECT_FALSE(IsLoaded(otherCircle));
  EXPECT_FALSE(loader.ForgetLibrary(otherCircle));
  EXPECT_DOUBLE_EQ(
      3.0, loader.Instantiate("fixture::Circle")
               ->QueryInterface<fixture::Shape>()->Area());

  // While an instance holds the second library open, forgetting it still
  // leaves the first library's record alone.
  {
    Loader other;
    other.LoadLib(otherCircle);
    const PluginPtr keeper = other.Instantiate("circle");
    loader.LoadLib(otherCircle);
    // This time the other loader's instance keeps the library mapped, so the path is tracked and
    // forgetting it succeeds, yet "circle" still resolves to the first library's record (area
    // 3.0).
    EXPECT_TRUE(loader.ForgetLibrary(otherCircle));
    EXPECT_DOUBLE_EQ(
        3.0, loader.Instantiate("circle")->QueryInterface<fixture::Shape>()
                 ->Area());
  }
  // Destroying keeper and other releases the last hold on the second library.
  EXPECT_FALSE(IsLoaded(otherCircle));

  // Forgetting the first library takes the name with it.
  EXPECT_TRUE(loader.ForgetLibrary(twoPlugins));
  EXPECT_FALSE(IsLoaded(twoPlugins));
  EXPECT_TRUE(loader.AllPlugins().empty());

  EXPECT_EQ(Loader::PluginNameSet({"fixture::Circle"}),
            loader.LoadLib(otherCircle));
  // With the first library gone, the second library's record takes the name, and its area is 30.0.
  EXPECT_DOUBLE_EQ(
      30.0, loader.Instantiate("circle")->QueryInterface<fixture::Shape>()
                ->Area());
}

TEST(LoaderReport, FramesBothRegistryReports)
{
  Loader loader;
  EXPECT_EQ("Loaded plugins registry: \n" + emptyRegistry +
                "Static plugins registry: \n" + emptyRegistry,
            loader.PrettyStr());

  loader.LoadLib(onePlugin);
  // After one plugin is loaded, both registries are framed as in the empty case; forgetting that
  // plugin restores the empty report.
  EXPECT_EQ(tova::test::OnePluginLoaderReport(), loader.PrettyStr());

  loader.ForgetLibraryOfPlugin("fixture::Single");
  EXPECT_EQ("Loaded plugins registry: \n" + emptyRegistry +
                "Static plugins registry: \n" + emptyRegistry,
            loader.PrettyStr());
}
