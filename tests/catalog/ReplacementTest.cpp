// Replacing libraries while instances of them live: old and new versions
// side by side, files overwritten in place, and nothing left on disk.
#include <gtest/gtest.h>

#include <catalog_fixture/Greeter.hpp>
#include <tova/plugin/Catalog.hpp>

#include "CatalogSupport.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using Greeter = catalog_fixture::Greeter;

    // Each test gets an empty plugin directory on the catalog's search path and installs greeter
    // builds into greeter.so itself. The constructor only adds the path, so each test calls Scan
    // once its files are in place.
    class ReplacementTest : public testing::Test
    {
    protected:
      ReplacementTest() { this->catalog.AddSearchPath(this->directory.Path()); }

      // An empty pointer means the catalog made no instance of "hello", which is why the tests
      // assert on the result before calling it.
      std::shared_ptr<Greeter> Create()
      {
        return this->catalog.Create<Greeter>("hello");
      }

      TemporaryDirectory directory;
      // Declared after the plugin directory: TMPDIR points elsewhere only
      // for the snapshots.
      PrivateTemporaryRoot temporaryRoot;
      // Members initialise in declaration order, so path can use directory, which is declared
      // above it. Moving path above directory would call Path on an unconstructed object.
      std::string path = this->directory.Path("greeter.so");
      // Declared last, so it is destroyed first, while the plugin directory still exists.
      Catalog catalog;
    };
  }

  TEST_F(ReplacementTest, ThreeVersionsOfOnePluginLiveSideBySide)
  {
    Install(TOVA_CATALOG_GREETER_1, this->path);
    this->catalog.Scan();
    const auto first = this->Create();
    ASSERT_TRUE(first);

    Install(TOVA_CATALOG_GREETER_2, this->path);
    // The file keeps its path, so the refresh lists it under replaced, not added or removed. The
    // catalog then reports "hello" as not loaded until the next Create loads the new file.
    const auto changes = this->catalog.Refresh();
    EXPECT_EQ(std::vector<std::string>{this->path}, changes.replaced);
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.removed.empty());
    EXPECT_FALSE(this->catalog.IsLoaded("hello"));
    const auto second = this->Create();
    ASSERT_TRUE(second);

    // Rewriting the same file in place still counts as a replacement. first, second and third then
    // hold builds 1, 2 and 3 at once.
    OverwriteInPlace(TOVA_CATALOG_GREETER_3, this->path);
    EXPECT_EQ(std::vector<std::string>{this->path},
              this->catalog.Refresh().replaced);
    const auto third = this->Create();
    ASSERT_TRUE(third);

    EXPECT_EQ(1, first->Build());
    EXPECT_EQ(2, second->Build());
    EXPECT_EQ(3, third->Build());
    EXPECT_EQ(3, this->Create()->Build());
  }

  TEST_F(ReplacementTest, AnInPlaceOverwriteLeavesLiveInstancesAlone)
  {
    Install(TOVA_CATALOG_GREETER_1, this->path);
    this->catalog.Scan();
    const auto live = this->Create();
    ASSERT_TRUE(live);
    // Without a refresh the catalog still uses the library it loaded.
    OverwriteInPlace(TOVA_CATALOG_GREETER_2, this->path);
    EXPECT_EQ(1, this->Create()->Build());
    // Even bytes that are no library leave both the existing instance and new instances at build
    // 1, because the catalog keeps the library it loaded until a refresh.
    WriteFile(this->path, "garbage");
    EXPECT_EQ(1, live->Build());
    EXPECT_EQ(1, this->Create()->Build());
  }

  TEST_F(ReplacementTest, RefreshReportsAddedRemovedAndReplacedFiles)
  {
    Install(TOVA_CATALOG_GREETER_1, this->path);
    // A second file is present only so that removing it shows up in changes.removed.
    Install(TOVA_CATALOG_LYING, this->directory.Path("gone.so"));
    this->catalog.Scan();
    const auto loaded = this->Create();
    ASSERT_TRUE(loaded);

    // Unchanged files keep their loaded library.
    const auto unchanged = this->catalog.Refresh();
    EXPECT_TRUE(unchanged.added.empty() && unchanged.removed.empty() &&
                unchanged.replaced.empty());
    EXPECT_TRUE(this->catalog.IsLoaded("hello"));

    fs::remove(this->directory.Path("gone.so"));
    Install(TOVA_CATALOG_GREETER_2, this->directory.Path("new.so"));
    Install(TOVA_CATALOG_GREETER_3, this->path);
    // Three changes in one refresh, each reported once: new.so added, gone.so removed, greeter.so
    // replaced. Create then gives build 3 from greeter.so, while loaded keeps build 1.
    const auto changes = this->catalog.Refresh();
    EXPECT_EQ(std::vector<std::string>{this->directory.Path("new.so")},
              changes.added);
    EXPECT_EQ(std::vector<std::string>{this->directory.Path("gone.so")},
              changes.removed);
    EXPECT_EQ(std::vector<std::string>{this->path}, changes.replaced);
    ASSERT_EQ(1u, changes.scan.shadowed.size());
    EXPECT_EQ(3, this->Create()->Build());
    EXPECT_EQ(1, loaded->Build());
    EXPECT_TRUE(this->catalog.PluginsImplementing("catalog_fixture::Greeter")
                    .count(std::string("catalog_fixture::Hello")));
  }

  // Snapshots live in sealed memory: the temporary directory is never
  // used, nor needed.
  TEST_F(ReplacementTest, NoSnapshotIsWrittenToDisk)
  {
    Install(TOVA_CATALOG_GREETER_1, this->path);
    std::shared_ptr<Greeter> survivor;
    {
      // This catalog is destroyed at the end of the block. survivor still answers afterwards, so
      // an instance outlives the catalog that made it.
      Catalog own;
      own.AddSearchPath(this->directory.Path());
      own.Scan();
      survivor = own.Create<Greeter>("hello");
      ASSERT_TRUE(survivor);
      EXPECT_FALSE(this->temporaryRoot.HoldsSnapshots());
    }
    EXPECT_EQ(1, survivor->Build());
    const std::string nowhere = this->directory.Path("missing");
    // Two passes: TMPDIR names a directory that does not exist, then TMPDIR is unset. Loading must
    // work either way, and the final check shows nothing created the missing directory.
    for (const char *temporaryRoot : {nowhere.c_str(), (const char *)nullptr})
    {
      if (temporaryRoot)
        setenv("TMPDIR", temporaryRoot, 1);
      else
        unsetenv("TMPDIR");
      Catalog own;
      own.AddSearchPath(this->directory.Path());
      own.Scan();
      const auto greeter = own.Create<Greeter>("hello");
      ASSERT_TRUE(greeter) << (temporaryRoot ? temporaryRoot : "unset");
      EXPECT_EQ(1, greeter->Build());
    }
    EXPECT_FALSE(fs::exists(nowhere));
  }
}
