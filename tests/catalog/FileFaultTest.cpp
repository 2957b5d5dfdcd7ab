// Files that a catalog meets between its scan and a load: names at the
// platform's limit, files that are no longer regular, and failures that
// pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>

#include "CatalogSupport.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::CatalogFileState;
    using Greeter = catalog_fixture::Greeter;

    class FileFaultTest : public testing::Test
    {
    protected:
      FileFaultTest() { this->catalog.AddSearchPath(this->directory.Path()); }

      TemporaryDirectory directory;
      PrivateTemporaryRoot temporaryRoot;
      Catalog catalog;
    };
  }

  TEST_F(FileFaultTest, ALibraryNamedAtThePlatformsLimitLoads)
  {
    const std::string name = std::string(NAME_MAX - 3, 'g') + ".so";
    fs::copy_file(TOVA_CATALOG_GREETER_1, this->directory.Path(name));
    const auto report = this->catalog.Scan();
    ASSERT_EQ(1u, report.files.size());
    EXPECT_EQ(CatalogFileState::Described, report.files[0].state);
    const auto greeter = this->catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }
}

namespace tova::test
{
  TEST_F(FileFaultTest, ANamedPipeInPlaceOfALibraryIsRefusedWithoutWaiting)
  {
    const std::string path = this->directory.Path("greeter.so");
    Install(TOVA_CATALOG_GREETER_1, path);
    this->catalog.Scan();
    fs::remove(path);
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const std::string expected =
        "[tova::plugin::Catalog] The library [" + path +
        "] of the plugin [catalog_fixture::Hello] cannot be used: its file "
        "is not a regular file.\n";
    WithWatchdog("Create of a plugin whose file is a named pipe", [&] {
      for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(expected, StderrOf([&] {
                    EXPECT_FALSE(this->catalog.Create<Greeter>("hello"));
                  }));
    });
  }
}
