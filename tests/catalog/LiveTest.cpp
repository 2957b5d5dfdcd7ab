// Live handles: instances that move to each new version of their library
// with their state when the catalog refreshes, and keep their instance,
// after a message, when anything on the way fails.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <catalog_fixture/Counter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/LivePlugin.hpp>
#include <tova/plugin/Messages.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::LivePlugin;
    using Counter = catalog_fixture::Counter;

    const std::string plugin = "catalog_fixture::Tally";

    /// The beginning of every message about a live instance that stays.
    std::string Kept(const std::string &path)
    {
      return "[tova::plugin::Catalog] A live instance of the plugin [" +
             plugin + "] keeps running on the old version of the library [" +
             path + "]: ";
    }

    /// What `Create` writes of the build made against version 2.0.
    const std::string incompatible =
        "[tova::plugin::Catalog::Create] The plugin [" + plugin +
        "] was built with version 2.0 of [catalog_fixture::Counter], which "
        "does not serve version 1.0 in this application.\n";

    std::string NotMade(const std::string &path)
    {
      return "[tova::plugin::Catalog] The live instances of the plugin [" +
             plugin + "] keep running on the old version of the library [" +
             path + "]: no instance of the new version could be made (see "
                    "the message before).\n";
    }

    class LiveTest : public testing::Test
    {
    protected:
      LiveTest()
      {
        this->catalog.AddSearchPath(this->directory.Path());
        Install(TOVA_CATALOG_COUNTER_1, this->path);
        this->catalog.Scan();
      }

      /// Refreshes; what it wrote.
      std::string Refresh()
      {
        return StderrOf([this] { this->catalog.Refresh(); });
      }

      TemporaryDirectory directory;
      std::string path = this->directory.Path("counter.so");
      Catalog catalog;
    };
  }

  TEST_F(LiveTest, TheStateMovesToEachNewVersionOfTheLibrary)
  {
    LivePlugin<Counter> live = this->catalog.CreateLive<Counter>("counter");
    ASSERT_TRUE(live);
    const LivePlugin<Counter> copy = live;
    live->Increment();
    EXPECT_EQ(2, live->Increment());

    Install(TOVA_CATALOG_COUNTER_2, this->path);
    EXPECT_EQ("", this->Refresh());
    EXPECT_EQ(2, live->Build());
    EXPECT_EQ(3, live->Increment());
    // Copies share the handle, and the next instances come from the new
    // file as before.
    EXPECT_EQ(2, copy->Build());
    EXPECT_EQ(4, copy->Increment());
    EXPECT_EQ(2, this->catalog.Create<Counter>("counter")->Build());

    // The third build writes its state in another format; an overwrite in
    // place is a new version too.
    OverwriteInPlace(TOVA_CATALOG_COUNTER_3, this->path);
    EXPECT_EQ("", this->Refresh());
    EXPECT_EQ(3, live->Build());
    EXPECT_EQ(5, live->Increment());
    // A refresh that finds nothing new leaves the instance alone.
    const std::shared_ptr<Counter> before = live.Get();
    EXPECT_EQ("", this->Refresh());
    EXPECT_EQ(before, live.Get());
  }

  TEST_F(LiveTest, AUseUnderWayKeepsItsInstanceAndTheOldCodeGoesAfterIt)
  {
    const int loadedBefore = LoadedObjects();
    const auto live = this->catalog.CreateLive<Counter>("counter");
    live->Increment();
    std::shared_ptr<Counter> inUse = live.Get();

    Install(TOVA_CATALOG_COUNTER_2, this->path);
    this->catalog.Refresh();
    EXPECT_EQ(loadedBefore + 2, LoadedObjects());
    EXPECT_EQ(1, inUse->Build());
    EXPECT_EQ(2, live->Build());
    // The old instance no longer counts for the handle.
    inUse->Increment();
    EXPECT_EQ(2, live->Increment());
    EXPECT_EQ(loadedBefore + 2, LoadedObjects());
    inUse.reset();
    EXPECT_EQ(loadedBefore + 1, LoadedObjects());
  }

  namespace
  {
    /// A new build that a live handle of the first build cannot move to,
    /// and what the refresh that finds it writes.
    struct FailedMove
    {
      const char *label;
      std::string newBuild;
      std::string messages;
      /// The new file's mode, when not the usual.
      mode_t mode = 0644;
    };
  }

  TEST_F(LiveTest, AFailedMoveKeepsTheInstanceAndIsNotTriedAgainUntilTheFileChanges)
  {
    const std::string kept = Kept(this->path);
    const FailedMove cases[] = {
        {"refuses the state", TOVA_CATALOG_COUNTER_REFUSING,
         kept + "the new version threw on taking its state: no state taken "
                "in build 4.\n"},
        {"throws no std::exception", TOVA_CATALOG_COUNTER_THROWING_INT,
         kept + "the new version threw on taking its state: an exception "
                "that is not a std::exception.\n"},
        {"constructor throws", TOVA_CATALOG_COUNTER_UNMADE,
         kept + "making an instance of the new version threw: no instance "
                "made in build 10.\n"},
        {"not reloadable", TOVA_CATALOG_COUNTER_PLAIN,
         kept + "the new version does not implement "
                "tova::plugin::Reloadable.\n"},
        {"another major version of the interface",
         TOVA_CATALOG_COUNTER_MAJOR_AHEAD,
         incompatible + NotMade(this->path)},
        {"plugin gone", TOVA_CATALOG_GREETER_1,
         "[tova::plugin::Catalog] No plugin in the catalog has the name or "
         "alias [" +
             plugin + "].\n" + NotMade(this->path)},
        {"file that others may write", TOVA_CATALOG_COUNTER_2,
         "[tova::plugin::Catalog] The library [" + this->path +
             "] of the plugin [" + plugin +
             "] cannot be used: the file [" + this->path +
             "] is writable by others (owner " + UserName() +
             ", mode 0666).\n" + NotMade(this->path),
         0666},
    };
    for (const FailedMove &each : cases)
    {
      SCOPED_TRACE(each.label);
      Install(TOVA_CATALOG_COUNTER_1, this->path);
      this->catalog.Refresh();
      const auto live = this->catalog.CreateLive<Counter>("counter");
      ASSERT_TRUE(live);
      live->Increment();

      for (int attempt = 0; attempt < 2; ++attempt)
      {
        // Installed anew: another file, so it is tried again.
        Install(each.newBuild, this->path);
        chmod(this->path.c_str(), each.mode);
        EXPECT_EQ(each.messages, this->Refresh());
        EXPECT_EQ(1, live->Build());
        EXPECT_EQ(2 + attempt, live->Increment());
        EXPECT_EQ("", this->Refresh());
      }
    }
  }

  // The running build cannot give its state, or the new one cannot read the
  // newer format of the running one.
  TEST_F(LiveTest, TheRunningInstanceThatCannotGiveItsStateStays)
  {
    const struct
    {
      std::string running;
      std::string next;
      int build;
      std::string reason;
    } cases[] = {
        {TOVA_CATALOG_COUNTER_KEEPING, TOVA_CATALOG_COUNTER_2, 6,
         "giving its state threw: no state to give in build 6.\n"},
        {TOVA_CATALOG_COUNTER_3, TOVA_CATALOG_COUNTER_1, 3,
         "the new version threw on taking its state: state version 2 "
         "unknown in build 1.\n"},
    };
    for (const auto &each : cases)
    {
      SCOPED_TRACE(each.build);
      Install(each.running, this->path);
      this->catalog.Refresh();
      const auto live = this->catalog.CreateLive<Counter>("counter");
      EXPECT_EQ(1, live->Increment());
      Install(each.next, this->path);
      EXPECT_EQ(Kept(this->path) + each.reason, this->Refresh());
      EXPECT_EQ(each.build, live->Build());
      EXPECT_EQ(2, live->Increment());
    }
  }

  TEST_F(LiveTest, ALibraryThatDoesNotLoadLeavesTheInstanceAfterTheLoadersWord)
  {
    const auto live = this->catalog.CreateLive<Counter>("counter");
    std::vector<plugin::Message> messages;
    plugin::SetMessageHandler([&](const plugin::Message &message)
                              { messages.push_back(message); });
    Install(TOVA_CATALOG_COUNTER_UNLOADABLE, this->path);
    this->catalog.Refresh();
    plugin::SetMessageHandler(nullptr);

    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(plugin::MessageKind::LibraryNotOpened, messages[0].kind);
    EXPECT_EQ("[tova::plugin::Catalog] The library [" + this->path +
                  "] of the plugin [" + plugin +
                  "] cannot be used: it does not load (see the loader's "
                  "message).\n",
              messages[1].text);
    EXPECT_EQ(NotMade(this->path), messages[2].text);
    for (const plugin::Message &message : messages)
      EXPECT_EQ("tova::plugin::Catalog::Refresh", message.operation);
    EXPECT_EQ(1, live->Build());
  }

  // Several handles of a plugin whose new version makes no instance: one
  // attempt, and one message.
  TEST_F(LiveTest, AVersionThatMakesNoInstanceIsToldOncePerRefresh)
  {
    const auto first = this->catalog.CreateLive<Counter>("counter");
    const auto second = this->catalog.CreateLive<Counter>("counter");
    Install(TOVA_CATALOG_COUNTER_MAJOR_AHEAD, this->path);
    EXPECT_EQ(incompatible + NotMade(this->path), this->Refresh());
    EXPECT_EQ(1, first->Build());
    EXPECT_EQ(1, second->Build());
  }

  // A class without Reloadable keeps today's behaviour: the handle keeps
  // its instance, silently, and new instances come from the new file.
  TEST_F(LiveTest, AnInstanceThatIsNotReloadableStaysInItsHandle)
  {
    Install(TOVA_CATALOG_COUNTER_PLAIN, this->path);
    this->catalog.Refresh();
    const auto live = this->catalog.CreateLive<Counter>("counter");
    live->Increment();
    for (const char *next : {TOVA_CATALOG_COUNTER_1, TOVA_CATALOG_COUNTER_2})
    {
      Install(next, this->path);
      EXPECT_EQ("", this->Refresh());
      EXPECT_EQ(7, live->Build());
    }
    EXPECT_EQ(2, live->Increment());
    EXPECT_EQ(2, this->catalog.Create<Counter>("counter")->Build());
  }

  // A handle follows its library's path: while the file is gone it keeps
  // its instance; a file there again is a new version.
  TEST_F(LiveTest, AHandleWaitsWhileItsFileIsGone)
  {
    const auto live = this->catalog.CreateLive<Counter>("counter");
    live->Increment();
    fs::remove(this->path);
    EXPECT_EQ("", this->Refresh());
    EXPECT_EQ(1, live->Build());
    Install(TOVA_CATALOG_COUNTER_2, this->path);
    EXPECT_EQ("", this->Refresh());
    EXPECT_EQ(2, live->Build());
    EXPECT_EQ(2, live->Increment());
  }

  // A watching catalog moves its handles in the call that takes a finished
  // change in.
  TEST_F(LiveTest, AWatchingCatalogMovesHandlesWhenItTakesTheChangeIn)
  {
    ASSERT_TRUE(this->catalog.StartWatching());
    const auto live = this->catalog.CreateLive<Counter>("counter");
    live->Increment();
    Install(TOVA_CATALOG_COUNTER_2, this->path);
    WithWatchdog("taking the change in",
                 [&]
                 {
                   for (;;)
                   {
                     pollfd readable{this->catalog.WatchDescriptor(), POLLIN,
                                     0};
                     if (poll(&readable, 1, -1) > 0 &&
                         !this->catalog.TakeChanges().replaced.empty())
                       return;
                   }
                 });
    EXPECT_EQ(2, live->Build());
    EXPECT_EQ(2, live->Increment());
  }

  TEST_F(LiveTest, AnEmptyHandleForWhatCreateRefusesAndHandlesOutliveTheCatalog)
  {
    LivePlugin<Counter> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(nullptr, empty.Get());
    EXPECT_EQ("[tova::plugin::Catalog] No plugin in the catalog has the name "
              "or alias [nothing].\n",
              StderrOf([&]
                       { empty = this->catalog.CreateLive<Counter>("nothing"); }));
    EXPECT_FALSE(empty);

    LivePlugin<Counter> survivor;
    {
      Catalog own;
      own.AddSearchPath(this->directory.Path());
      own.Scan();
      survivor = own.CreateLive<Counter>("counter");
    }
    EXPECT_EQ(1, survivor->Increment());
    EXPECT_EQ(1, survivor->Build());
  }

  // A new build is written before its signature, as a build that signs as a
  // later step writes them: the handle moves once the build is signed.
  TEST(LiveSignedTest, AHandleMovesOnceTheNewBuildIsSigned)
  {
    TemporaryDirectory directory;
    const std::string path = directory.Path("counter.so");
    Install(Signed("counter-1.so"), path);
    Install(Signed("counter-1.so.minisig"), path + ".minisig");
    Catalog catalog;
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.Path());
    catalog.Scan();
    const auto live = catalog.CreateLive<Counter>("counter");
    ASSERT_TRUE(live);
    live->Increment();

    Install(Signed("counter-2.so"), path);
    EXPECT_EQ("[tova::plugin::Catalog] The library [" + path +
                  "] of the plugin [" + plugin +
                  "] cannot be used: its signature does not match its bytes "
                  "(key id " +
                  KeyIdOf(Signed("trusted.pub")) + ").\n" + NotMade(path),
              StderrOf([&] { catalog.Refresh(); }));
    EXPECT_EQ(1, live->Build());

    Install(Signed("counter-2.so.minisig"), path + ".minisig");
    EXPECT_EQ("", StderrOf([&] { catalog.Refresh(); }));
    EXPECT_EQ(2, live->Build());
    EXPECT_EQ(2, live->Increment());
  }
}
