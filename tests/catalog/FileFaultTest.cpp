// Files that a catalog meets between its scan and a load: names at the
// platform's limit, files that are no longer regular, and failures that
// pass.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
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
    using plugin::CatalogFileState;
    using Greeter = catalog_fixture::Greeter;

    /// While it lives, every descriptor that the process may open is in
    /// use.
    class DescriptorsExhausted
    {
    public:
      // Lowers the soft limit to 64, then duplicates standard input until dup fails, so every
      // descriptor below the limit is held; with 10 already open, 54 copies are kept. Standard
      // input must be open, or nothing is held.
      DescriptorsExhausted()
      {
        // Kept so the destructor can put the limit back.
        getrlimit(RLIMIT_NOFILE, &this->saved);
        rlimit low = this->saved;
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int copy = dup(STDIN_FILENO); copy >= 0; copy = dup(STDIN_FILENO))
          this->copies.push_back(copy);
      }
      // Not copyable: a copy would close the same descriptors a second time.
      DescriptorsExhausted(const DescriptorsExhausted &) = delete;
      DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;
      // Gives back every held descriptor, then restores the saved limit.
      ~DescriptorsExhausted()
      {
        for (const int copy : this->copies)
          close(copy);
        setrlimit(RLIMIT_NOFILE, &this->saved);
      }

    private:
      rlimit saved{};
      std::vector<int> copies;
    };

    class FileFaultTest : public testing::Test
    {
    protected:
      // The search path is set here; each test installs its files and scans itself.
      FileFaultTest() { this->catalog.AddSearchPath(this->directory.Path()); }

      TemporaryDirectory directory;
      PrivateTemporaryRoot temporaryRoot;
      Catalog catalog;
    };
  }

  TEST_F(FileFaultTest, ALibraryNamedAtThePlatformsLimitLoads)
  {
    // NAME_MAX - 3 letters plus ".so" makes a name of exactly NAME_MAX characters: with 255, that
    // is 252 letters and the suffix.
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
    // Scanned while still a regular library, so the catalog knows the plugin before its file turns
    // into a pipe.
    this->catalog.Scan();
    fs::remove(path);
    // Opening a FIFO for reading blocks until a writer appears, so any attempt to read it would
    // hang; the watchdog below bounds that.
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const std::string expected =
        "[tova::plugin::Catalog] The library [" + path +
        "] of the plugin [catalog_fixture::Hello] cannot be used: its file "
        "is not a regular file.\n";
    WithWatchdog("Create of a plugin whose file is a named pipe", [&] {
      // Two attempts: the refusal is written again on each Create, never only once.
      for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(expected, StderrOf([&] {
                    EXPECT_FALSE(this->catalog.Create<Greeter>("hello"));
                  }));
    });
  }
}

namespace tova::test
{
  TEST_F(FileFaultTest, AFailureForLackOfResourcesIsTriedAgainOnTheNextUse)
  {
    const std::string path = this->directory.Path("greeter.so");
    Install(TOVA_CATALOG_GREETER_1, path);
    const auto unusable = [&](const std::string &why)
    { return HelloUnusable(path, why); };
    const struct
    {
      std::function<std::shared_ptr<Greeter>(Catalog &)> failingCreate;
      std::string message;
    } cases[] = {
        {[](Catalog &catalog)
         {
           // Descriptors are held only for the length of this Create and given back when the
           // lambda returns.
           const DescriptorsExhausted exhausted;
           return catalog.Create<Greeter>("hello");
         },
         unusable("its file cannot be read: Too many open files")},
    };
    // One message written, and the interface's name made, before
    // descriptors run out: the sanitizer's first check of a dynamic type
    // needs descriptors of its own.
    StderrOf([] { Catalog().Create<Greeter>("nobody"); });
    // A new catalog for each case, so one case's failure cannot carry over into the next.
    for (const auto &each : cases)
    {
      Catalog catalog;
      catalog.AddSearchPath(this->directory.Path());
      catalog.Scan();
      std::shared_ptr<Greeter> failed;
      EXPECT_EQ(each.message,
                StderrOf([&] { failed = each.failingCreate(catalog); }));
      EXPECT_FALSE(failed);
      // The file has not changed, and no refresh is needed.
      const auto greeter = catalog.Create<Greeter>("hello");
      ASSERT_TRUE(greeter);
      EXPECT_EQ(1, greeter->Build());
    }
  }
}

namespace tova::test
{
  TEST_F(FileFaultTest, ASnapshotDirectoryThatACleanerRemovedIsMadeAgain)
  {
    const std::string path = this->directory.Path("greeter.so");
    Install(TOVA_CATALOG_GREETER_1, path);
    this->catalog.Scan();
    ASSERT_TRUE(this->catalog.Create<Greeter>("hello"));
    // Empties the directory named by TMPDIR, as a cleaner of temporary files would, while the
    // catalog still expects its snapshot directory there.
    for (const auto &entry : fs::directory_iterator(std::getenv("TMPDIR")))
      fs::remove_all(entry.path());

    // A second build changes the file, so Refresh and Create must load it again into a freshly
    // made snapshot directory; Build then returns 2.
    Install(TOVA_CATALOG_GREETER_2, path);
    this->catalog.Refresh();
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ("", StderrOf([&]
                           { greeter = this->catalog.Create<Greeter>("hello"); }));
    ASSERT_TRUE(greeter);
    EXPECT_EQ(2, greeter->Build());
  }
}
