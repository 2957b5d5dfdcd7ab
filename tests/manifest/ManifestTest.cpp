/*
 * Compares manifests read from fixture libraries, without loading them, against what the loader
 * reports once the libraries are loaded. It also checks the names, metadata and interface versions
 * the manifests record. ManifestOf reads a manifest, while NamesInManifest and NamesWhenLoaded
 * give the two sides of the comparison. Summary flattens each plugin into one line for exact
 * matching. The clang-built fixture is an empty path when that compiler is absent, and each use of
 * it tests for that first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tova/plugin/Loader.hpp>

#include "Check.hpp"
#include "Describe.hpp"
#include "ManifestSupport.hpp"
#include "Marker.hpp"
#include "fixture/Versioned.hpp"

namespace
{
  using tova::plugin::Manifest;
  using tova::plugin::ManifestInterface;
  using tova::plugin::ManifestPlugin;
  using tova::test::ArmConstructorMarker;
  using tova::test::FileExists;
  using tova::test::ManifestOf;

  struct Library
  {
    const char *label;
    const char *path;
  };

  // Shows the label instead of the path in test output.
  void PrintTo(const Library &library, std::ostream *out)
  {
    *out << library.label;
  }

  class ManifestMatchesLoader : public testing::TestWithParam<Library>
  {
  };

  // The names a manifest records are those the loader reports after
  // loading the library, byte for byte.
  TEST_P(ManifestMatchesLoader, PluginsAliasesAndInterfaces)
  {
    const std::string path = GetParam().path;
    // An empty path stands for a fixture that was not built.
    if (path.empty())
      GTEST_SKIP() << "clang++ is not installed; the shape table is built "
                      "with g++ only";
    const Manifest manifest = ManifestOf(path);
    // ManifestOf reports a read failure as the metadata entry "error", and its text is printed
    // with the failed assertion.
    ASSERT_EQ(manifest.metadata.count("error"), 0u)
        << manifest.metadata.at("error");
    EXPECT_EQ(tova::plugin::NamesInManifest(manifest),
              tova::plugin::tool::NamesWhenLoaded(path));
  }

  INSTANTIATE_TEST_SUITE_P(
      Libraries, ManifestMatchesLoader,
      testing::Values(Library{"ShapesGcc", MANIFEST_FIXTURE_SHAPES},
                      Library{"ShapesClang", MANIFEST_FIXTURE_SHAPES_CLANG},
                      Library{"ThreeParts", MANIFEST_FIXTURE_PARTS},
                      Library{"Stripped", MANIFEST_FIXTURE_STRIPPED},
                      Library{"Thousand", MANIFEST_FIXTURE_THOUSAND},
                      Library{"TwoPlugins", TOVA_FIXTURE_TWO_PLUGINS},
                      Library{"NoPlugins", TOVA_FIXTURE_NO_PLUGINS}),
      [](const auto &info) { return std::string(info.param.label); });

  // Plugin names, in the manifest's order.
  std::vector<std::string> PluginNames(const Manifest &manifest)
  {
    std::vector<std::string> names;
    for (const ManifestPlugin &plugin : manifest.plugins)
      names.push_back(plugin.name);
    return names;
  }

  TEST(Manifest, SpellsEveryShapeOfClassAsTheDemanglerDoes)
  {
    // The list is in byte order and uses the demangler's spacing, such as "> >". Because EXPECT_EQ
    // compares the vectors, the manifest must list the plugins in this order too.
    const std::vector<std::string> expected{
        "(anonymous namespace)::Hidden",
        "GlobalPlain",
        "shapes::(anonymous namespace)::HiddenInside",
        "shapes::Counted<-3, true>",
        "shapes::Counted<42, false>",
        "shapes::Outer::Nested",
        "shapes::Pair<shapes::Pair<int, double>, shapes::Pair<char, "
        "shapes::Pair<int, int> > >",
        "shapes::Pair<shapes::Plain, GlobalPlain>",
        "shapes::Plain",
        "shapes::SelfAware",
        "shapes::inner::Wrapper<(anonymous namespace)::Hidden>",
        "shapes::inner::Wrapper<shapes::Outer::Nested>",
        "tova::plugin::ProductFactory<shapes::Product, "
        "tova::plugin::Factory<shapes::Unversioned, int> >",
    };
    EXPECT_EQ(PluginNames(ManifestOf(MANIFEST_FIXTURE_SHAPES)), expected);
    // Dereferencing tests the first character: an empty path means the clang fixture was not
    // built.
    if (*MANIFEST_FIXTURE_SHAPES_CLANG)
    {
      EXPECT_EQ(PluginNames(ManifestOf(MANIFEST_FIXTURE_SHAPES_CLANG)),
                expected);
    }
  }

  // Integer template arguments of other types than int and bool carry a
  // suffix or a cast in the demangled name that the compilers leave out;
  // `tova-plugin check` reports such a difference.
  TEST(Manifest, DiffersFromTheDemanglerOnUnsignedTemplateArguments)
  {
    EXPECT_EQ(PluginNames(ManifestOf(MANIFEST_FIXTURE_LIMITS)),
              std::vector<std::string>{"limits::Unsigned<3>"});
    // The loaded name carries a u suffix that the manifest lacks: "limits::Unsigned<3u>" against
    // "limits::Unsigned<3>".
    const auto loaded =
        tova::plugin::tool::NamesWhenLoaded(MANIFEST_FIXTURE_LIMITS);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->first, "limits::Unsigned<3u>");
  }

  /// Plugin name, then "interface=version" and "alias:" and "key=value"
  /// entries, one string per plugin.
  std::vector<std::string> Summary(const Manifest &manifest)
  {
    // Each line appends interfaces, then aliases, then metadata. The expected strings therefore
    // depend on this order as well as on the manifest's order within each list.
    std::vector<std::string> lines;
    for (const ManifestPlugin &plugin : manifest.plugins)
    {
      std::string line = plugin.name;
      for (const ManifestInterface &interface : plugin.interfaces)
        line += " " + interface.name + "=" +
                tova::plugin::tool::VersionText(interface.version);
      for (const std::string &alias : plugin.aliases)
        line += " alias:" + alias;
      for (const auto &[key, value] : plugin.metadata)
        line += " " + key + "=" + value;
      lines.push_back(line);
    }
    return lines;
  }

  // Three translation units: one manifest, merged as the loader merges
  // records, with the interface versions as compiled into the plugins.
  TEST(Manifest, MergesTranslationUnitsWithMetadataAndVersions)
  {
    const Manifest manifest = ManifestOf(MANIFEST_FIXTURE_PARTS);
    // An entry with an empty value, such as x-empty, is kept rather than dropped.
    const tova::plugin::ManifestMetadata library{
        {"description", "Three parts, one manifest"},
        {"license", "MIT"},
        {"version", "1.4.2"},
        {"x-empty", ""}};
    EXPECT_EQ(manifest.metadata, library);
    // Circle carries interfaces from two units (shapes::Versioned at 2.1 and shapes::Unversioned
    // with no version) and two aliases; Square has one interface.
    EXPECT_THAT(
        Summary(manifest),
        testing::ElementsAre(
            "parts::Circle shapes::Unversioned=unversioned "
            "shapes::Versioned=2.1 alias:circle alias:round author=Ada",
            "parts::Square shapes::Unversioned=unversioned author=Grace "
            "sides=4"));
  }

  TEST(Manifest, SurvivesStrippingUnchanged)
  {
    // The stripped fixture must match the unstripped one both in library metadata and in every
    // plugin line.
    const Manifest stripped = ManifestOf(MANIFEST_FIXTURE_STRIPPED);
    EXPECT_EQ(stripped.metadata, ManifestOf(MANIFEST_FIXTURE_PARTS).metadata);
    EXPECT_EQ(Summary(stripped), Summary(ManifestOf(MANIFEST_FIXTURE_PARTS)));
  }

  TEST(Manifest, OfAThousandPlugins)
  {
    const Manifest manifest = ManifestOf(MANIFEST_FIXTURE_THOUSAND);
    // The first and last names show the order runs from 0001 to 1000, which the zero padding makes
    // the same as byte order.
    ASSERT_EQ(manifest.plugins.size(), 1000u);
    EXPECT_EQ(manifest.plugins.front().name, "bench::Shape0001");
    EXPECT_EQ(manifest.plugins.back().name, "bench::Shape1000");
  }

  TEST(Manifest, OfALibraryWithoutPluginsIsEmpty)
  {
    // A library with no plugins gives an empty manifest, not an error.
    const Manifest manifest = ManifestOf(TOVA_FIXTURE_NO_PLUGINS);
    EXPECT_TRUE(manifest.metadata.empty());
    EXPECT_TRUE(manifest.plugins.empty());
  }

  // Reading a manifest runs none of the library's code: its constructor
  // would leave the marker file.
  TEST(Manifest, IsReadWithoutRunningTheLibrary)
  {
    // The marker is armed first. ManifestOf's result is discarded, since only the marker file's
    // absence matters.
    const std::string marker = ArmConstructorMarker();
    ManifestOf(MANIFEST_FIXTURE_PARTS);
    EXPECT_FALSE(FileExists(marker));
  }
}

TEST(Parts, AClassRegisteredInTwoUnitsIsMadeAsEitherInterface)
{
  // One unit lists shapes::Versioned, the other shapes::Unversioned and the
  // aliases: the loader makes one plugin of both.
  tova::plugin::Loader loader;
  // LoadLib returns the set of plugin names it loaded, which must be exactly these two.
  EXPECT_EQ(tova::plugin::Loader::PluginNameSet(
                {"parts::Circle", "parts::Square"}),
            loader.LoadLib(MANIFEST_FIXTURE_PARTS));
  // Circle is made through shapes::Versioned by its alias and through shapes::Unversioned by its
  // name, which shows the records from both units reached one plugin.
  EXPECT_TRUE(loader.Create<shapes::Versioned>("round"));
  EXPECT_TRUE(loader.Create<shapes::Unversioned>("parts::Circle"));
  EXPECT_EQ(tova::plugin::Loader::NameSet({"circle", "round"}),
            loader.AliasesOfPlugin("parts::Circle"));
}
