// Every operation of a catalog from several threads at once, while another
// thread replaces the library and refreshes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <catalog_fixture/Counter.hpp>
#include <catalog_fixture/Greeter.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/LivePlugin.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"

namespace tova::test
{
  TEST(CatalogThreads, CreateAndQueryWhileRefreshReplacesTheLibrary)
  {
    TemporaryDirectory directory;
    const std::string path = directory.Path("greeter.so");
    const std::string builds[] = {TOVA_CATALOG_GREETER_1,
                                  TOVA_CATALOG_GREETER_2};
    Install(builds[0], path);
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();

    std::atomic<bool> replacing{true};
    std::atomic<int> wrongBuilds{0};
    std::atomic<int> created{0};
    std::vector<std::thread> users;
    for (int thread = 0; thread < 3; ++thread)
      users.emplace_back(
          [&]
          {
            // Instances outlive the refreshes that forget their library.
            std::vector<std::shared_ptr<catalog_fixture::Greeter>> alive;
            while (replacing)
            {
              auto greeter = catalog.Create<catalog_fixture::Greeter>("hello");
              if (!greeter)
                continue;
              wrongBuilds += greeter->Build() != 1 && greeter->Build() != 2;
              ++created;
              alive.push_back(std::move(greeter));
              if (alive.size() > 4)
                alive.erase(alive.begin());
              catalog.AllPlugins();
              catalog.PluginsImplementing<catalog_fixture::Greeter>();
              catalog.LibraryOfPlugin("hello");
              catalog.IsLoaded("hello");
            }
          });
    for (int cycle = 0; cycle < 20; ++cycle)
    {
      Install(builds[cycle % 2], path);
      catalog.Refresh();
      catalog.Instantiate("hello");
    }
    replacing = false;
    for (std::thread &user : users)
      user.join();
    EXPECT_EQ(0, wrongBuilds);
    EXPECT_GT(created, 0);
  }

  TEST(CatalogThreads, TheFirstUseFromManyThreadsLoadsOnce)
  {
    TemporaryDirectory directory;
    Install(TOVA_CATALOG_GREETER_3, directory.Path("greeter.so"));
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();
    const int loadedBefore = LoadedObjects();
    std::vector<std::thread> users;
    std::atomic<int> created{0};
    for (int thread = 0; thread < 4; ++thread)
      users.emplace_back(
          [&]
          {
            const auto greeter =
                catalog.Create<catalog_fixture::Greeter>("hello");
            created += greeter && greeter->Build() == 3;
          });
    for (std::thread &user : users)
      user.join();
    EXPECT_EQ(4, created);
    EXPECT_EQ(loadedBefore + 1, LoadedObjects());
  }

  // The library is replaced by renames and overwritten in place by trusted
  // builds, and replaced by a build that anyone may overwrite: every
  // instance comes from one of the trusted builds, whatever the timing.
  TEST(CatalogThreads, NoInstanceComesFromAFileThatOthersMayWrite)
  {
    TemporaryDirectory directory;
    const std::string path = directory.Path("greeter.so");
    const auto installWithMode = [&](const std::string &build, mode_t mode)
    {
      WriteFile(path + ".new", ContentsOf(build));
      chmod((path + ".new").c_str(), mode);
      fs::rename(path + ".new", path);
    };
    installWithMode(TOVA_CATALOG_GREETER_1, 0644);
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();

    // Every instance lives to the end, so that no library closes while
    // another opens: the thread sanitizer does not see the dynamic loader's
    // lock, under which both run.
    std::vector<std::shared_ptr<catalog_fixture::Greeter>> instances;
    std::vector<std::shared_ptr<catalog_fixture::Greeter>> alive[2];
    std::atomic<bool> replacing{true};
    std::atomic<int> untrustedBuilds{0};
    std::atomic<int> created{0};
    std::vector<std::thread> users;
    for (int thread = 0; thread < 2; ++thread)
      users.emplace_back(
          [&, &alive = alive[thread]]
          {
            while (replacing)
              if (auto greeter =
                      catalog.Create<catalog_fixture::Greeter>("hello"))
              {
                untrustedBuilds += greeter->Build() != 1 &&
                                   greeter->Build() != 2;
                ++created;
                alive.push_back(std::move(greeter));
              }
          });
    // A trusted build, renamed into place or written into the file, that
    // the catalog scans; then, before it loads, one that others may write,
    // which only the check of the load keeps out.
    for (int cycle = 0; cycle < 30; ++cycle)
    {
      installWithMode(TOVA_CATALOG_GREETER_1, 0644);
      if (cycle % 2 == 1)
        OverwriteInPlace(TOVA_CATALOG_GREETER_2, path);
      catalog.Refresh();
      installWithMode(TOVA_CATALOG_GREETER_3, 0666);
      if (auto greeter = catalog.Create<catalog_fixture::Greeter>("hello"))
      {
        untrustedBuilds += greeter->Build() != 1 && greeter->Build() != 2;
        instances.push_back(std::move(greeter));
      }
    }
    replacing = false;
    for (std::thread &user : users)
      user.join();
    EXPECT_EQ(0, untrustedBuilds);
    EXPECT_GT(created, 0);
  }

  TEST(CatalogThreads, EveryInstanceComesFromTheSignedBuildWhileOthersReplaceIt)
  {
    // The signed first build and, under its signature, an unsigned second
    // build, put in place by rename and by writing in place in turn.
    TemporaryDirectory directory;
    const std::string path = directory.Path("greeter.so");
    Install(Signed("greeter.so"), path);
    Install(Signed("greeter.so.minisig"), path + ".minisig");
    plugin::Catalog catalog;
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();

    std::atomic<bool> replacing{true};
    std::atomic<int> unsignedBuilds{0};
    std::vector<std::thread> users;
    // One thread refreshes without pause, so that loads follow scans that
    // saw either build; the others create instances.
    users.emplace_back(
        [&]
        {
          while (replacing)
            catalog.Refresh();
        });
    // Every instance lives to the end, so that no library closes while
    // another opens: ThreadSanitizer does not see the dynamic loader's lock.
    std::vector<std::vector<std::shared_ptr<catalog_fixture::Greeter>>>
        instances(2);
    for (auto &alive : instances)
      users.emplace_back(
          [&, kept = &alive]
          {
            while (replacing)
              if (auto greeter =
                      catalog.Create<catalog_fixture::Greeter>("hello"))
              {
                unsignedBuilds += greeter->Build() != 1;
                kept->push_back(std::move(greeter));
              }
          });
    for (int cycle = 0; cycle < 10; ++cycle)
    {
      const auto replace = cycle % 2 == 0 ? Install : OverwriteInPlace;
      replace(Signed("greeter.so"), path);
      replace(TOVA_CATALOG_GREETER_2, path);
    }
    replacing = false;
    for (std::thread &user : users)
      user.join();
    EXPECT_EQ(0, unsignedBuilds);
    Install(Signed("greeter.so"), path);
    catalog.Refresh();
    const auto greeter = catalog.Create<catalog_fixture::Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }

  // Threads call through a live handle and its copies while refreshes move
  // it from build to build: every call runs whole on one instance.
  TEST(CatalogThreads, LiveHandlesAreUsedWhileRefreshesMoveThem)
  {
    TemporaryDirectory directory;
    const std::string path = directory.Path("counter.so");
    const std::string builds[] = {TOVA_CATALOG_COUNTER_1,
                                  TOVA_CATALOG_COUNTER_2};
    Install(builds[0], path);
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();
    using Counter = catalog_fixture::Counter;
    const plugin::LivePlugin<Counter> live =
        catalog.CreateLive<Counter>("counter");
    ASSERT_TRUE(live);

    // Every instance lives to the end, so that no library closes while
    // another opens: ThreadSanitizer does not see the dynamic loader's lock.
    std::vector<std::shared_ptr<Counter>> instances{live.Get()};
    std::vector<std::shared_ptr<Counter>> seen[3];
    std::atomic<bool> moving{true};
    std::atomic<int> wrongBuilds{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> users;
    for (auto &kept : seen)
      users.emplace_back(
          [&, kept = &kept]
          {
            const plugin::LivePlugin<Counter> copy = live;
            while (moving)
            {
              const int build = copy->Build();
              wrongBuilds += build != 1 && build != 2;
              live->Increment();
              ++calls;
              if (std::shared_ptr<Counter> instance = copy.Get();
                  kept->empty() || kept->back() != instance)
                kept->push_back(std::move(instance));
            }
          });
    for (int cycle = 1; cycle <= 20; ++cycle)
    {
      Install(builds[cycle % 2], path);
      catalog.Refresh();
      instances.push_back(live.Get());
    }
    moving = false;
    for (std::thread &user : users)
      user.join();
    EXPECT_EQ(0, wrongBuilds);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(1, live->Build());
    // Each refresh moved the handle.
    EXPECT_EQ(21u, std::set<std::shared_ptr<Counter>>(instances.begin(),
                                                      instances.end())
                       .size());
  }
}
