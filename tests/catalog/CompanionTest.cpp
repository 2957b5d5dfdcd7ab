// Plugins whose code needs companion libraries beside them, which their run
// path ($ORIGIN) finds: the catalog loads each, checked as the plugin's own
// library is, before the plugin; and messages about a library loaded from a
// snapshot name its file, never the snapshot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>

#include "CatalogSupport.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::CatalogFileTrust;
    using Greeter = catalog_fixture::Greeter;

    const std::string Plugin = "catalog_fixture::Companioned";

    /// The plugin's companion in its run path's words, and the companion's
    /// own, one directory below.
    const std::string Core = "plugins/libcompanion-core.so";
    const std::string Base = "plugins/deep/libcompanion-base.so";

    /// A plugin directory "plugins" holding the plugin, its companion
    /// beside it and the companion's own in "plugins/deep", as built or as
    /// signed (with their signature files), modes set whatever the umask.
    class CompanionTree
    {
    public:
      explicit CompanionTree(bool signedFiles = false)
        : signedFiles(signedFiles)
      {
        fs::create_directories(this->Path("plugins/deep"));
        this->Mend();
      }

      /// Puts every file back as built, with modes that only the owner may
      /// write.
      void Mend() const
      {
        for (const char *directory : {"plugins", "plugins/deep"})
          chmod(this->Path(directory).c_str(), 0755);
        const std::pair<std::string, std::string> files[] = {
            {TOVA_CATALOG_COMPANIONED, "plugins/companioned.so"},
            {TOVA_CATALOG_COMPANION_CORE, Core},
            {TOVA_CATALOG_COMPANION_BASE, Base}};
        for (const auto &[built, name] : files)
        {
          const std::string copy = this->Path(name);
          const std::string signedCopy =
              std::string(TOVA_CATALOG_SIGNED_COMPANIONS "/") +
              fs::path(name).filename().string();
          Install(this->signedFiles ? signedCopy : built, copy);
          chmod(copy.c_str(), 0644);
          if (this->signedFiles)
            Install(signedCopy + ".minisig", copy + ".minisig");
        }
      }

      std::string Path(const std::string &name) const
      {
        return this->root.Path(name);
      }

      std::string Library() const
      {
        return this->Path("plugins/companioned.so");
      }

      /// `text` with "{tree}" and "{user}" spelled out.
      std::string Expanded(std::string text) const
      {
        return WithTreeAndUser(std::move(text), this->root.Path());
      }

    private:
      TemporaryDirectory root;
      bool signedFiles;
    };

    /// The catalog's whole message that refuses the plugin for `why`.
    std::string Unusable(const std::string &library, const std::string &why)
    {
      return "[tova::plugin::Catalog] The library [" + library +
             "] of the plugin [" + Plugin + "] cannot be used: " + why + ".\n";
    }

    std::string CompanionRefused(const std::string &companion,
                                 const std::string &why)
    {
      return "its companion library [{tree}/" + companion +
             "] cannot be used: " + why;
    }

    std::unique_ptr<Catalog> CatalogOf(const CompanionTree &tree,
                                       CatalogFileTrust trust)
    {
      Catalog::Options options;
      options.fileTrust = trust;
      auto catalog = std::make_unique<Catalog>(options);
      catalog->AddSearchPath(tree.Path("plugins"));
      // The scan's word on the companions as files of the directory is
      // not the subject here.
      StderrOf([&] { catalog->Scan(); });
      return catalog;
    }
  }

  TEST(CatalogCompanions, LoadFromWhereTheRunPathPlacesThemBesideTheLibrary)
  {
    const CompanionTree tree;
    const auto catalog = CatalogOf(tree, CatalogFileTrust::Refuse);
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ("",
              StderrOf([&] { greeter = catalog->Create<Greeter>(Plugin); }));
    ASSERT_TRUE(greeter);
    EXPECT_EQ(42, greeter->Build());
  }

  namespace
  {
    struct CompanionCase
    {
      const char *name;
      CatalogFileTrust trust;
      std::function<void(const CompanionTree &)> change;
      /// Everything written while the plugin is made, "{tree}" and
      /// "{user}" standing for the test's.
      std::string messages;
      bool loads;
    };

    const std::string CoreOpen =
        "the file [{tree}/" + Core +
        "] is writable by others (owner {user}, mode 0666)";

    std::vector<CompanionCase> CompanionCases()
    {
      const auto openCore = [](const CompanionTree &tree) {
        chmod(tree.Path(Core).c_str(), 0666);
      };
      return {
          {"WritableByOthers", CatalogFileTrust::Refuse, openCore,
           Unusable("{tree}/plugins/companioned.so",
                    CompanionRefused(Core, CoreOpen)),
           false},
          {"OfACompanionInADirectoryWritableByItsGroup",
           CatalogFileTrust::Refuse,
           [](const CompanionTree &tree) {
             chmod(tree.Path("plugins/deep").c_str(), 0775);
           },
           Unusable("{tree}/plugins/companioned.so",
                    CompanionRefused(
                        Core, CompanionRefused(
                                  Base, "the directory [{tree}/plugins/deep] "
                                        "is writable by its group (owner "
                                        "{user}, mode 0775)"))),
           false},
          {"UsedAfterAWarningWhenAsked", CatalogFileTrust::Warn, openCore,
           "[tova::plugin::Catalog] The library [{tree}/" + Core +
               "] is not trusted, and is used all the same: " + CoreOpen +
               ".\n",
           true},
          {"ThatIsNoLibrary", CatalogFileTrust::Refuse,
           [](const CompanionTree &tree) {
             WriteFile(tree.Path(Core), "no library\n");
           },
           "Error while loading the library [{tree}/" + Core + "]: {tree}/" +
               Core + ": file too short\n" +
               Unusable("{tree}/plugins/companioned.so",
                        CompanionRefused(Core, "it does not load (see the "
                                               "loader's message)")),
           false},
          // The dynamic loader would not take it for the library needed.
          {"UnderAnotherSoname", CatalogFileTrust::Refuse,
           [](const CompanionTree &tree) {
             Install(TOVA_CATALOG_COMPANION_BASE, tree.Path(Core));
           },
           Unusable("{tree}/plugins/companioned.so",
                    CompanionRefused(
                        Core, "its soname is not [libcompanion-core.so]")),
           false},
      };
    }

    class CompanionTest : public testing::TestWithParam<CompanionCase>
    {
    protected:
      void SetUp() override { GetParam().change(this->tree); }

      CompanionTree tree;
    };
  }

  TEST_P(CompanionTest, IsCheckedAsTheLibraryIsAndNamedWhenRefused)
  {
    const auto catalog = CatalogOf(this->tree, GetParam().trust);
    const int before = LoadedObjects();
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(this->tree.Expanded(GetParam().messages),
              StderrOf([&] { greeter = catalog->Create<Greeter>(Plugin); }));
    if (GetParam().loads)
    {
      ASSERT_TRUE(greeter);
      EXPECT_EQ(42, greeter->Build());
      return;
    }
    EXPECT_FALSE(greeter);
    EXPECT_EQ(before, LoadedObjects());
    // Mending the companion is enough: the refusal was not kept.
    this->tree.Mend();
    EXPECT_EQ("",
              StderrOf([&] { greeter = catalog->Create<Greeter>(Plugin); }));
    ASSERT_TRUE(greeter);
    EXPECT_EQ(42, greeter->Build());
  }

  INSTANTIATE_TEST_SUITE_P(Cases, CompanionTest,
                           testing::ValuesIn(CompanionCases()),
                           [](const auto &info) { return info.param.name; });

  TEST(CatalogCompanions, NeedSignaturesOfTheirOwnOnceKeysAreGiven)
  {
    const CompanionTree tree(true);
    const auto catalog = CatalogOf(tree, CatalogFileTrust::Refuse);
    ASSERT_TRUE(catalog->AddTrustedKey(
        ContentsOf(TOVA_CATALOG_SIGNED_COMPANIONS "/trusted.pub")));
    catalog->Scan();
    std::remove(tree.Path(Base + ".minisig").c_str());
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(
        tree.Expanded(Unusable(
            tree.Library(),
            CompanionRefused(
                Core, CompanionRefused(Base, "it has no signature file")))),
        StderrOf([&] { greeter = catalog->Create<Greeter>(Plugin); }));
    EXPECT_FALSE(greeter);
    tree.Mend();
    EXPECT_EQ("",
              StderrOf([&] { greeter = catalog->Create<Greeter>(Plugin); }));
    ASSERT_TRUE(greeter);
    EXPECT_EQ(42, greeter->Build());
  }

  // A companion that needs the library in turn: neither loads before the
  // other, and the refusal says so rather than that a file is missing.
  TEST(CatalogCompanions, ThatNeedTheLibraryInTurnRefuseItForThat)
  {
    const TemporaryDirectory directory;
    const std::string library = directory.Path("libcycled.so");
    const std::string companion =
        directory.Path("libtova-catalog-cycle-companion.so");
    Install(TOVA_CATALOG_CYCLED, library);
    Install(TOVA_CATALOG_CYCLE_COMPANION, companion);
    Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(HelloUnusable(library, "its companion library [" + companion +
                                         "] cannot be used: it needs [" +
                                         library + "], which needs it in turn"),
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    EXPECT_FALSE(greeter);
  }

  // The loader's own messages about a library that the catalog loads from a
  // snapshot name the library's file, as the catalog's messages do.
  TEST(CatalogSnapshotMessages, NameTheLibrarysFile)
  {
    const TemporaryDirectory directory;
    const std::string needsMissing = directory.Path("needs-missing.so");
    const std::string noHook = directory.Path("no-hook.so");
    Install(TOVA_FIXTURE_NEEDS_MISSING, needsMissing);
    Install(TOVA_FIXTURE_NO_HOOK, noHook);
    Catalog::Options options;
    options.loadLibrariesWithoutManifest = true;
    Catalog catalog(options);
    catalog.AddSearchPath(directory.Path());
    EXPECT_EQ("Library [" + noHook +
                  "] does not export any plugins. The symbol [TovaPluginHook] "
                  "is missing, or it is not externally visible.\n",
              StderrOf([&] { catalog.Scan(); }));
    EXPECT_EQ(
        "Error while loading the library [" + needsMissing +
            "]: libtova-fixture-dependency.so: cannot open shared "
            "object file: No such file or directory\n"
            "[tova::plugin::Catalog] The library [" +
            needsMissing +
            "] of the plugin [fixture::NeedsDependency] cannot be "
            "used: it does not load (see the loader's message).\n",
        StderrOf([&] { catalog.Instantiate("fixture::NeedsDependency"); }));
  }
}
