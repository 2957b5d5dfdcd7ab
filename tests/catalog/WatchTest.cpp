// A catalog that watches its search paths: one reload for each finished
// change however the file was written, nothing for a file still being
// written, the fallbacks to a full scan, and the thread of the catalog.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Messages.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"

namespace tova::test
{
  namespace
  {
    using namespace std::chrono_literals;
    using plugin::Catalog;
    using plugin::CatalogChanges;
    using plugin::CatalogFileState;
    using Greeter = catalog_fixture::Greeter;
    using Paths = std::vector<std::string>;

    /// Short: the tests prove the wiring, and the rules of settling are
    /// followed step by step on synthetic time in DirectoryWatcherTest.cpp.
    /// Only writers that pause while the catalog watches need a settle time
    /// beyond their pauses, ten times, and of those only the one that
    /// writes two whole libraries in turn: a writer in pieces leaves a
    /// library that reads as unfinished until its last piece.
    constexpr std::chrono::milliseconds SettleTime = 50ms;
    // The pause the writers below take between their writes.
    constexpr std::chrono::milliseconds Pause = 10ms;
    // 100 ms: ten pauses, so no writer's 10 ms pause lasts a full settle time.
    constexpr std::chrono::milliseconds PausingWritersSettleTime = 10 * Pause;

    /// Longer than `settleTime`: a catalog with a change pending makes its
    /// descriptor readable within the settle time of its last
    /// `TakeChanges`, which came before the wait; so a wait this long that
    /// ends with nothing means that nothing is pending.
    int QuietMilliseconds(std::chrono::milliseconds settleTime)
    {
      // Half as long again: a settle time of 50 ms gives a wait of 75 ms, and 100 ms gives 150 ms.
      return static_cast<int>(settleTime.count() * 3 / 2);
    }

    /// Every change that the watching catalog took in, in order.
    struct Taken
    {
      Paths added;
      Paths removed;
      Paths replaced;

      // Appends rather than replaces, so several takes over one watch add up and a path reported
      // twice shows twice; an equality check against one path thus proves exactly one report.
      void Add(const CatalogChanges &changes)
      {
        const auto append = [](Paths &to, const Paths &from) {
          to.insert(to.end(), from.begin(), from.end());
        };
        append(this->added, changes.added);
        append(this->removed, changes.removed);
        append(this->replaced, changes.replaced);
      }
    };

    /// Takes changes in as an application's loop does, while `write` runs
    /// on another thread, until it is done and nothing has happened for a
    /// while.
    Taken WatchWhile(Catalog &catalog, const std::function<void()> &write,
                     std::chrono::milliseconds settleTime = SettleTime)
    {
      // The loop ends only after a full quiet wait that began once the writer had finished; a
      // readable descriptor sends it round again, and a quiet wait during the write is ignored.
      Taken taken;
      WithWatchdog("watching", [&] {
        std::atomic<bool> written{false};
        // The comma operator runs `write` first and only then sets `written`, so the flag is never
        // true before the writer's last change.
        std::thread writer([&] { write(), written = true; });
        for (;;)
        {
          // Read before the wait: the writer's last events came before it.
          const bool writtenBefore = written;
          pollfd readable{catalog.WatchDescriptor(), POLLIN, 0};
          // Each wait lasts at most one quiet period; when it ends with the descriptor readable,
          // the pending changes are taken in before waiting again.
          const int ready = poll(&readable, 1, QuietMilliseconds(settleTime));
          if (ready > 0)
            taken.Add(catalog.TakeChanges());
          else if (writtenBefore)
            break;
        }
        // The loop only breaks after `written` was seen true, so this join does not wait on a
        // writer still running.
        writer.join();
      });
      return taken;
    }

    Taken WatchAfter(Catalog &catalog, const std::function<void()> &write)
    {
      // The write runs to its end on this thread; the watch that follows takes whatever it caused
      // and stops after one quiet wait.
      write();
      return WatchWhile(catalog, [] {});
    }

    /// Takes changes in until `done` says so, or a minute has passed.
    Taken WatchUntil(Catalog &catalog,
                     const std::function<bool(const Taken &)> &done)
    {
      Taken taken;
      // The one-minute bound keeps a change that never comes from hanging the test; `done` is
      // checked before each wait of 100 ms.
      const auto deadline = std::chrono::steady_clock::now() + 1min;
      while (!done(taken) && std::chrono::steady_clock::now() < deadline)
      {
        pollfd readable{catalog.WatchDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, 100) > 0)
          taken.Add(catalog.TakeChanges());
      }
      return taken;
    }

    /// Writes `bytes` over the file at `path` in place, in `pieces` writes
    /// with a pause between them.
    void WriteInPieces(const std::string &path, const std::string &bytes,
                       int pieces, std::chrono::milliseconds pause)
    {
      // O_TRUNC empties the file first, so between pieces it holds only a prefix of the new bytes,
      // as a writer in place leaves it.
      const int file = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(file, 0);
      // One more than the even share, so there are at most `pieces` writes and no piece is zero:
      // 1000 bytes in 4 pieces are written as 251, 251, 251 and 247.
      const std::size_t piece = bytes.size() / pieces + 1;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
      {
        // No pause before the first piece; pauses fall only between writes.
        if (at != 0)
          std::this_thread::sleep_for(pause);
        // The last piece takes what is left, which may be shorter.
        const std::size_t size = std::min(piece, bytes.size() - at);
        ASSERT_EQ(static_cast<ssize_t>(size),
                  write(file, bytes.data() + at, size));
      }
      close(file);
    }

    Catalog::Options Watching(std::chrono::milliseconds settleTime = SettleTime)
    {
      Catalog::Options options;
      // Only the settle time is set; the other options keep their defaults.
      options.settleTime = settleTime;
      return options;
    }

    class WatchTest : public testing::Test
    {
    protected:
      // Members are built in declaration order, so `catalog` is made last, from the options. The
      // body then creates the plugins' directory, installs build 1 of the greeter there, and
      // starts the fixture's catalog watching it.
      explicit WatchTest(const Catalog::Options &options = Watching())
        : catalog(options)
      {
        fs::create_directory(this->plugins);
        Install(TOVA_CATALOG_GREETER_1, this->path);
        this->WatchPlugins(this->catalog);
      }

      /// Has `catalog` watch the plugins' directory, and scans it.
      void WatchPlugins(Catalog &catalog)
      {
        // The search path is added before watching starts, and the scan comes last; a failed start
        // is recorded, but the scan still runs.
        catalog.AddSearchPath(this->plugins);
        EXPECT_TRUE(catalog.StartWatching());
        catalog.Scan();
      }

      /// The build of the greeter that `catalog` gives now, 0 for none.
      int Build(Catalog &catalog)
      {
        const auto greeter = catalog.Create<Greeter>("hello");
        // Returns 0 when `Create` gives nothing; otherwise the build number shows which file the
        // catalog took in.
        return greeter ? greeter->Build() : 0;
      }
      int Build() { return this->Build(this->catalog); }

      TemporaryDirectory directory;
      std::string plugins = this->directory.Path("plugins");
      // The one library the fixture watches; most tests rewrite it and expect it back in
      // `replaced`.
      std::string path = this->plugins + "/greeter.so";
      Catalog catalog;
    };

    struct WayOfWriting
    {
      const char *name;
      std::function<void(const std::string &path)> write;
    };

    /// Each ends with the second build of the greeter at `path`; the bytes
    /// are read beforehand, so that the pauses are the writers' own.
    std::vector<WayOfWriting> WaysOfWriting()
    {
      // Static, so each file is read once, before any watch starts.
      static const std::string second = ContentsOf(TOVA_CATALOG_GREETER_2);
      static const std::string third = ContentsOf(TOVA_CATALOG_GREETER_3);
      return {
          {"in place at once",
           [](const std::string &path) { WriteFile(path, second); }},
          {"in place in pieces with pauses",
           [](const std::string &path) {
             // Four writes with three pauses of 10 ms between them; the library is whole only
             // after the last.
             WriteInPieces(path, second, 4, Pause);
           }},
          {"in place twice, the second time soon after the first",
           [](const std::string &path) {
             // Build 3 first, then build 2 a pause later: both writes must fold into one reload
             // that ends in build 2.
             WriteFile(path, third);
             std::this_thread::sleep_for(Pause);
             WriteFile(path, second);
           }},
          {"renamed over",
           [](const std::string &path) {
             Install(TOVA_CATALOG_GREETER_2, path);
           }},
          {"linked there",
           [](const std::string &path) {
             // The command comes from a build macro; `-o path` has it write the library at the
             // watched path, and a non-zero exit fails the case, showing the command.
             const std::string command =
                 std::string(TOVA_WATCH_LINK_COMMAND) + " -o " + path;
             ASSERT_EQ(0, std::system(command.c_str())) << command;
           }},
      };
    }
  }

  TEST_F(WatchTest, EachFinishedChangeIsOneReload)
  {
    // Its own catalog, whose settle time is well beyond the writers' pauses.
    Catalog catalog(Watching(PausingWritersSettleTime));
    // This catalog watches the same directory as the fixture's catalog, but with the longer settle
    // time.
    this->WatchPlugins(catalog);
    const auto watch = [&](const std::function<void()> &write) {
      return WatchWhile(catalog, write, PausingWritersSettleTime);
    };
    // Created before any rewrite and kept across all of them, so the last check shows that a live
    // instance keeps the build it was created from.
    const auto live = catalog.Create<Greeter>("hello");
    for (const WayOfWriting &way : WaysOfWriting())
    {
      SCOPED_TRACE(way.name);
      // Each way starts from build 1 with its reinstall already taken in, so what the way writes
      // is all the next watch sees.
      Install(TOVA_CATALOG_GREETER_1, this->path);
      watch([] {});
      ASSERT_EQ(1, this->Build(catalog));
      const Taken taken = watch([&] { way.write(this->path); });
      // Exactly one path in `replaced` means one reload for the whole write, however many pieces
      // or steps it took.
      EXPECT_EQ(Paths{this->path}, taken.replaced);
      EXPECT_EQ(Paths{}, taken.added);
      EXPECT_EQ(Paths{}, taken.removed);
      EXPECT_EQ(2, this->Build(catalog));
    }
    EXPECT_EQ(1, live->Build());
  }

  TEST_F(WatchTest, SeveralThreadsTakingChangesInTakeEachOnce)
  {
    // Set only after the install, so the second thread's writer lasts until then and both loops
    // are watching while the change lands.
    std::atomic<bool> installed{false};
    Taken other;
    std::thread second([&] {
      other = WatchWhile(this->catalog, [&] {
        while (!installed)
          std::this_thread::yield();
      });
    });
    const Taken first = WatchWhile(this->catalog, [&] {
      Install(TOVA_CATALOG_GREETER_2, this->path);
      installed = true;
    });
    second.join();
    Paths replaced = first.replaced;
    replaced.insert(replaced.end(), other.replaced.begin(),
                    other.replaced.end());
    // Joined from both threads, the path appears once: whichever thread took the change took it
    // alone.
    EXPECT_EQ(Paths{this->path}, replaced);
    EXPECT_EQ(2, this->Build());
  }

  TEST_F(WatchTest, AFileStillBeingWrittenIsNeitherTakenNorReported)
  {
    // Loaded: written in place, the file no longer holds the version in
    // use.
    ASSERT_EQ(1, this->Build());
    // Build 2's bytes; the cut-short case uses the first half of them.
    const std::string bytes = ContentsOf(TOVA_CATALOG_GREETER_2);
    const std::string half = bytes.substr(0, bytes.size() / 2);
    // Empty, cut short, and zeros where a linker has yet to write.
    for (const std::string &unfinished :
         {std::string(), half, std::string(bytes.size(), '\0')})
    {
      SCOPED_TRACE(unfinished.size());
      Taken taken;
      // Nothing is told on standard error, and the greeter stays at build 1.
      EXPECT_EQ("", StderrOf([&] {
                  taken = WatchAfter(this->catalog, [&] {
                    WriteFile(this->path, unfinished);
                  });
                  EXPECT_EQ(1, this->Build());
                }));
      EXPECT_EQ(Paths{}, taken.replaced);
      EXPECT_EQ(Paths{}, taken.removed);
    }
    const Taken finished =
        WatchAfter(this->catalog, [&] { WriteFile(this->path, bytes); });
    EXPECT_EQ(Paths{this->path}, finished.replaced);
    EXPECT_EQ(2, this->Build());
    // A new file is not in the catalog until it is finished.
    const std::string added = this->plugins + "/added.so";
    EXPECT_EQ(Paths{},
              WatchAfter(this->catalog, [&] { WriteFile(added, half); }).added);
    EXPECT_EQ(Paths{added}, WatchAfter(this->catalog, [&] {
                              WriteFile(added, bytes);
                            }).added);
  }

  TEST_F(WatchTest, ACompleteFileThatIsNoLibraryIsReportedAsTheScanSaysIt)
  {
    // Bytes that are complete but no library still count as a replacement, after which no library
    // gives `hello`.
    const Taken taken = WatchAfter(
        this->catalog, [&] { WriteFile(this->path, "no library at all"); });
    EXPECT_EQ(Paths{this->path}, taken.replaced);
    EXPECT_EQ("", this->catalog.LibraryOfPlugin("hello"));
  }

  TEST_F(WatchTest, ASearchPathThatGoesAndComesBackIsScannedInFull)
  {
    Taken gone;
    EXPECT_EQ("[tova::plugin::Catalog] The search path [" + this->plugins +
                  "] went away: every search path is scanned, and it is "
                  "watched again when it comes back.\n",
              StderrOf([&] {
                // Removing the directory is told on standard error and reports its library as
                // removed.
                gone = WatchAfter(this->catalog,
                                  [&] { fs::remove_all(this->plugins); });
              }));
    EXPECT_EQ(Paths{this->path}, gone.removed);

    Taken back;
    EXPECT_EQ("[tova::plugin::Catalog] The search path [" + this->plugins +
                  "] has appeared: it is watched, and every search path is "
                  "scanned.\n",
              StderrOf([&] {
                // Recreated holding build 2: the path comes back as added, not replaced, since its
                // removal was already taken.
                back = WatchAfter(this->catalog, [&] {
                  fs::create_directory(this->plugins);
                  Install(TOVA_CATALOG_GREETER_2, this->path);
                });
              }));
    EXPECT_EQ(Paths{this->path}, back.added);
    EXPECT_EQ(2, this->Build());
    // And it is watched again.
    EXPECT_EQ(Paths{this->path}, WatchAfter(this->catalog, [&] {
                                   // An in-place rewrite is reported only if the recreated
                                   // directory is being watched.
                                   OverwriteInPlace(TOVA_CATALOG_GREETER_3,
                                                    this->path);
                                 }).replaced);
  }

  TEST_F(WatchTest, ASearchPathSwappedForAnotherDirectoryIsScannedInFull)
  {
    const std::string next = this->directory.Path("plugins.new");
    const std::string old = this->directory.Path("plugins.old");
    const struct
    {
      const char *name;
      std::function<void()> swap;
      Paths added;
      Paths replaced;
    } ways[] = {
        {"exchanged at once",
         [&] {
           // An atomic exchange: the prepared directory takes the plugins' name, and the old one
           // is left under `next`, which is removed after the watch.
           ASSERT_EQ(0, renameat2(AT_FDCWD, next.c_str(), AT_FDCWD,
                                  this->plugins.c_str(), RENAME_EXCHANGE));
         },
         {},
         {this->path}},
        {"renamed away, and another renamed in its place",
         [&] {
           // Two renames: the old directory moves to `plugins.old` before the prepared one takes
           // its name.
           fs::rename(this->plugins, old);
           fs::rename(next, this->plugins);
         },
         {},
         {this->path}},
        {"empty, removed and made anew",
         [&] {
           // The library's removal is taken in before the directory goes, so the directory is
           // empty when removed and the new library arrives as added.
           fs::remove(this->path);
           WatchAfter(this->catalog, [] {});
           fs::remove(this->plugins);
           fs::create_directory(this->plugins);
           Install(TOVA_CATALOG_GREETER_2, this->path);
         },
         {this->path},
         {}},
    };
    for (const auto &way : ways)
    {
      SCOPED_TRACE(way.name);
      // Each way starts from build 1 with everything taken in.
      Install(TOVA_CATALOG_GREETER_1, this->path);
      WatchAfter(this->catalog, [] {});
      ASSERT_EQ(1, this->Build());
      fs::create_directory(next);
      // The replacement directory holds build 2 before the swap, so the swap brings a new library
      // to the same path.
      Install(TOVA_CATALOG_GREETER_2, next + "/greeter.so");
      Taken taken;
      // Every way is told as the search path going away and then appearing, in that order.
      EXPECT_EQ("[tova::plugin::Catalog] The search path [" + this->plugins +
                    "] went away: every search path is scanned, and it is "
                    "watched again when it comes back.\n"
                    "[tova::plugin::Catalog] The search path [" +
                    this->plugins +
                    "] has appeared: it is watched, and every search path is "
                    "scanned.\n",
                StderrOf([&] { taken = WatchAfter(this->catalog, way.swap); }));
      // Only now: while the old directory is watched, its events would
      // tell of the change.
      fs::remove_all(next);
      fs::remove_all(old);
      EXPECT_EQ(way.added, taken.added);
      EXPECT_EQ(way.replaced, taken.replaced);
      // Build 2 from the prepared directory, whichever way it arrived.
      EXPECT_EQ(2, this->Build());
      // The directory now in place is the one watched.
      EXPECT_EQ(Paths{this->path}, WatchAfter(this->catalog, [&] {
                                     OverwriteInPlace(TOVA_CATALOG_GREETER_3,
                                                      this->path);
                                   }).replaced);
      // Build 3 shows the rewrite was loaded from the directory now in place.
      EXPECT_EQ(3, this->Build());
    }
  }

  TEST(CatalogWatching, AFileWrittenWithoutPauseDelaysNoOtherChange)
  {
    // A log written every few milliseconds beside what changes: in a
    // recursive search path with a new subdirectory, and beside a search
    // path that comes back.
    const struct
    {
      const char *name;
      bool recursive;
      const char *searchPath;
      const char *library;
      bool comesBack;
    } cases[] = {
        {"a new subdirectory", true, "", "new/greeter.so", false},
        {"a search path that comes back", false, "plugins",
         "plugins/greeter.so", true},
    };
    for (const auto &testCase : cases)
    {
      SCOPED_TRACE(testCase.name);
      TemporaryDirectory directory;
      Catalog::Options options = Watching();
      // The first case watches subdirectories; the second has a search path not yet made, which
      // appears when the library's directory is created.
      options.recursive = testCase.recursive;
      Catalog catalog(options);
      catalog.AddSearchPath(directory.Path(testCase.searchPath));
      ASSERT_TRUE(catalog.StartWatching());
      catalog.Scan();
      std::atomic<bool> stop{false};
      // Writes every 2 ms, far below the settle time of 50 ms, so the log is never quiet for a
      // full settle time.
      std::thread busy([&] {
        std::ofstream log(directory.Path("busy.log"));
        while (!stop)
        {
          log << "busy\n" << std::flush;
          std::this_thread::sleep_for(2ms);
        }
      });
      const std::string library = directory.Path(testCase.library);
      // Makes `new` or `plugins`, whichever holds the case's library.
      fs::create_directories(fs::path(library).parent_path());
      Install(TOVA_CATALOG_GREETER_1, library);
      Taken taken;
      const std::string told = StderrOf([&] {
        // Waits until the library is added, or a minute passes, while the log keeps writing.
        taken = WatchUntil(
            catalog, [](const Taken &taken) { return !taken.added.empty(); });
      });
      // Stopped only after the wait ended, so the log was written all through it.
      stop = true;
      busy.join();
      EXPECT_EQ(Paths{library}, taken.added);
      // Only the search path that appears is told of; the new subdirectory is taken in silently.
      EXPECT_EQ(testCase.comesBack
                    ? "[tova::plugin::Catalog] The search path [" +
                          directory.Path("plugins") +
                          "] has appeared: it is watched, and every search "
                          "path is scanned.\n"
                    : "",
                told);
    }
  }

  TEST(CatalogWatching, ARecursiveCatalogWatchesNewSubdirectoriesToo)
  {
    TemporaryDirectory directory;
    Catalog::Options options = Watching();
    options.recursive = true;
    Catalog catalog(options);
    catalog.AddSearchPath(directory.Path());
    ASSERT_TRUE(catalog.StartWatching());
    catalog.Scan();
    // Two levels below the search path, and made only after watching started.
    const std::string library = directory.Path("new/deeper/greeter.so");
    EXPECT_EQ(Paths{library},
              WatchAfter(catalog, [&] {
                fs::create_directories(directory.Path("new/deeper"));
                Install(TOVA_CATALOG_GREETER_1, library);
              }).added);
    // Reported as replaced, so the new subdirectory is itself watched and not merely found once.
    EXPECT_EQ(Paths{library}, WatchAfter(catalog, [&] {
                                OverwriteInPlace(TOVA_CATALOG_GREETER_2,
                                                 library);
                              }).replaced);
    EXPECT_EQ(2, catalog.Create<Greeter>("hello")->Build());
    EXPECT_EQ(Paths{library}, WatchAfter(catalog, [&] {
                                // Removing the whole subtree reports the library as removed.
                                fs::remove_all(directory.Path("new"));
                              }).removed);
  }

  TEST_F(WatchTest, AHandlerMayCallTheCatalogAgainAndLearnsTheCall)
  {
    std::vector<std::pair<plugin::MessageKind, std::string>> received;
    // The handler calls back into the catalog while a message is being told, from within
    // `TakeChanges`.
    plugin::SetMessageHandler([&](const plugin::Message &message) {
      received.emplace_back(message.kind, message.operation);
      this->catalog.TakeChanges();
      this->catalog.AllPlugins();
    });
    const Taken taken =
        WatchAfter(this->catalog, [&] { fs::remove_all(this->plugins); });
    plugin::SetMessageHandler(nullptr);
    EXPECT_EQ(Paths{this->path}, taken.removed);
    // Only one message, naming `TakeChanges` as the call that told it; the calls made inside the
    // handler add none.
    EXPECT_EQ((std::vector<std::pair<plugin::MessageKind, std::string>>{
                  {plugin::MessageKind::CatalogSearchPathGone,
                   "tova::plugin::Catalog::TakeChanges"}}),
              received);
  }

  TEST_F(WatchTest, AnOverflowOfTheQueueFallsBackToAFullScan)
  {
    int queueLength = 0;
    // The kernel's limit on queued inotify events; if it cannot be read, `queueLength` stays 0 and
    // the test is skipped.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLength;
    // Above 1 << 20, that is 1048576 events, the test is skipped.
    if (queueLength <= 0 || queueLength > 1 << 20)
      GTEST_SKIP() << "the length of inotify's queue is not known or too long";
    Taken taken;
    EXPECT_EQ("[tova::plugin::Catalog] Changes came faster than they were "
              "taken in, and some were lost: every search path is scanned "
              "once all is quiet.\n",
              StderrOf([&] {
                taken = WatchAfter(this->catalog, [&] {
                  // Two files in turn, so that no event repeats the one
                  // before it, which the kernel would merge.
                  int files[2];
                  // Opens `noise0` and `noise1`; each name's number is the element's distance from
                  // the start of the array.
                  for (int &file : files)
                    file = open((this->plugins + "/noise" +
                                 std::to_string(&file - files))
                                    .c_str(),
                                O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                  // One write more than the queue holds: with a limit of 16384 this is 16385
                  // writes, alternating between the two files.
                  for (int event = 0; event <= queueLength; ++event)
                    ASSERT_EQ(1, write(files[event % 2], "x", 1));
                  close(files[0]);
                  close(files[1]);
                  // Its own events are lost: only the full scan sees it.
                  Install(TOVA_CATALOG_GREETER_2, this->path);
                });
              }));
    // Build 2's replacement is found even though its events were lost, because the full scan sees
    // it.
    EXPECT_EQ(Paths{this->path}, taken.replaced);
    EXPECT_EQ(2, this->Build());
  }

  TEST_F(WatchTest, TheThreadCallsTheFunctionOncePerChangeAndStops)
  {
    std::mutex mutex;
    std::condition_variable called;
    std::vector<Taken> calls;
    std::vector<int> builds;
    // The function may use the catalog.
    ASSERT_TRUE(this->catalog.WatchInThread([&](const CatalogChanges &changes) {
      // Built before locking: `Build` goes through the catalog, and the lock only guards what is
      // recorded.
      const int build = this->Build();
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back().Add(changes);
      builds.push_back(build);
      called.notify_all();
    }));
    // Waits up to a minute for at least `count` calls, and returns false on a timeout.
    const auto waitForCalls = [&](std::size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      return called.wait_for(lock, std::chrono::minutes(1),
                             [&] { return calls.size() >= count; });
    };
    // Each change is made only after the previous call was seen, so each stands as a call of its
    // own.
    Install(TOVA_CATALOG_GREETER_2, this->path);
    ASSERT_TRUE(waitForCalls(1));
    OverwriteInPlace(TOVA_CATALOG_GREETER_3, this->path);
    ASSERT_TRUE(waitForCalls(2));
    this->catalog.StopWatching();
    // After `StopWatching` the descriptor is -1, as for a catalog that never watched.
    EXPECT_EQ(-1, this->catalog.WatchDescriptor());
    ASSERT_EQ(2u, calls.size());
    for (const Taken &call : calls)
    {
      EXPECT_EQ(Paths{this->path}, call.replaced);
      EXPECT_EQ(Paths{}, call.added);
    }
    // The function saw build 2 and then build 3, so the catalog had taken in each change before
    // calling it.
    EXPECT_EQ((std::vector<int>{2, 3}), builds);
  }

  TEST_F(WatchTest, AFunctionThatThrowsIsToldAndTheWatchingGoesOn)
  {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    std::vector<std::string> messages;
    plugin::SetMessageHandler([&](const plugin::Message &message) {
      std::lock_guard<std::mutex> lock(mutex);
      // Each message records its kind, the operation that told it and its text, under the same
      // mutex as the call count.
      messages.push_back(std::string(plugin::MessageKindName(message.kind)) +
                         " in " + std::string(message.operation) + ": " +
                         message.text);
      called.notify_all();
    });
    ASSERT_TRUE(this->catalog.WatchInThread([&](const CatalogChanges &) {
      int call;
      {
        std::lock_guard<std::mutex> lock(mutex);
        call = ++calls;
        called.notify_all();
      }
      // The first call throws a std::exception, the second an int, and the third returns normally.
      if (call == 1)
        throw std::runtime_error("out of paper");
      if (call == 2)
        throw 7;
    }));
    const auto waitFor = [&](int count) {
      std::unique_lock<std::mutex> lock(mutex);
      return called.wait_for(lock, std::chrono::minutes(1), [&] {
        // The third call throws nothing, so no more than two messages are awaited.
        return calls >= count &&
               messages.size() >= std::min<std::size_t>(count, 2);
      });
    };
    // Installed in this order, one per call, so the last one installed is build 1.
    const char *builds[] = {TOVA_CATALOG_GREETER_2, TOVA_CATALOG_GREETER_3,
                            TOVA_CATALOG_GREETER_1};
    for (int call = 1; call <= 3; ++call)
    {
      Install(builds[call - 1], this->path);
      ASSERT_TRUE(waitFor(call)) << call;
    }
    this->catalog.StopWatching();
    plugin::SetMessageHandler(nullptr);
    const std::string told =
        "CatalogWatchFunctionThrew in tova::plugin::Catalog::WatchInThread: "
        "[tova::plugin::Catalog] The function given to WatchInThread threw ";
    EXPECT_EQ((std::vector<std::string>{
                  told + "std::runtime_error: out of paper; the catalog goes "
                         "on watching.\n",
                  told + "int: an exception that is not a std::exception; the "
                         "catalog goes on watching.\n"}),
              messages);
    // Build 1, the last installed: the throws did not stop later changes from being taken.
    EXPECT_EQ(1, this->Build());
  }

  TEST_F(WatchTest, TheFunctionMayStopTheWatchingAndStartItAgain)
  {
    std::atomic<int> calls{0};
    std::function<void(const CatalogChanges &)> stopping;
    // Stops watching from inside its own call; only on the first call does it start watching again
    // with itself.
    stopping = [&](const CatalogChanges &) {
      this->catalog.StopWatching();
      EXPECT_EQ(-1, this->catalog.WatchDescriptor());
      if (calls == 0)
      {
        EXPECT_TRUE(this->catalog.WatchInThread(stopping));
      }
      // Counted only after the restart, so the main thread sees the first call once watching runs
      // again.
      ++calls;
    };
    ASSERT_TRUE(this->catalog.WatchInThread(stopping));
    Install(TOVA_CATALOG_GREETER_2, this->path);
    WithWatchdog("the first call", [&] {
      while (calls < 1)
        std::this_thread::yield();
    });
    Install(TOVA_CATALOG_GREETER_3, this->path);
    WithWatchdog("the second call", [&] {
      while (calls < 2)
        std::this_thread::yield();
    });
    // No restart follows the second call, so the descriptor stays -1.
    EXPECT_EQ(-1, this->catalog.WatchDescriptor());
    // Build 3 was taken in through the restarted watch.
    EXPECT_EQ(3, this->Build());
  }

  TEST_F(WatchTest, APlantedLibraryIsRefusedAsAScanRefusesIt)
  {
    const std::string planted = this->plugins + "/planted.so";
    const Taken taken = WatchAfter(this->catalog, [&] {
      Install(TOVA_CATALOG_GREETER_HI, planted);
      // Mode 0646 lets others write the file.
      fs::permissions(planted, fs::perms(0646));
    });
    // The file is reported as added, yet the scan marks it untrusted, for the same reason a scan
    // gives.
    EXPECT_EQ(Paths{planted}, taken.added);
    const plugin::CatalogScanReport scan = this->catalog.Refresh().scan;
    const auto report =
        std::find_if(scan.files.begin(), scan.files.end(),
                     [&](const auto &file) { return file.path == planted; });
    ASSERT_NE(scan.files.end(), report);
    EXPECT_EQ(CatalogFileState::Untrusted, report->state);
    EXPECT_EQ("the file [" + planted + "] is writable by others (owner " +
                  UserName() + ", mode 0646)",
              report->distrust);
    // `hello` still gives build 1.
    EXPECT_EQ(1, this->Build());
  }

  TEST(CatalogWatching, AnUnsignedReplacementIsRefusedAsAScanRefusesIt)
  {
    TemporaryDirectory directory;
    const std::string library = directory.Path("greeter.so");
    Install(Signed("greeter.so"), library);
    Install(Signed("greeter.so.minisig"), library + ".minisig");
    Catalog catalog(Watching());
    // The key is added before the search path and before watching starts.
    ASSERT_TRUE(catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
    catalog.AddSearchPath(directory.Path());
    ASSERT_TRUE(catalog.StartWatching());
    // Signed by the trusted key, the library is described by the first scan.
    ASSERT_EQ(CatalogFileState::Described, catalog.Scan().files.at(0).state);

    const Taken taken =
        WatchAfter(catalog, [&] { Install(TOVA_CATALOG_GREETER_2, library); });
    EXPECT_EQ(Paths{library}, taken.replaced);
    std::shared_ptr<Greeter> greeter;
    // The change is reported, yet creating fails: the mismatch is named on standard error and no
    // greeter is given.
    EXPECT_EQ(HelloUnusable(library,
                            "its signature does not match its bytes (key id " +
                                KeyIdOf(Signed("trusted.pub")) + ")"),
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    EXPECT_FALSE(greeter);
  }

  namespace
  {
    /// A watching catalog that requires signatures, over a directory with
    /// the signed greeter, whose signature file is there when `signed`.
    class SignedWatchTest : public testing::Test
    {
    protected:
      // Installs the library, and its signature only when asked, then adds the key and the search
      // path, starts watching and scans, in that order.
      void Start(bool withSignature)
      {
        Install(Signed("greeter.so"), this->library);
        if (withSignature)
          Install(Signed("greeter.so.minisig"), this->signature);
        ASSERT_TRUE(
            this->catalog.AddTrustedKey(ContentsOf(Signed("trusted.pub"))));
        this->catalog.AddSearchPath(this->directory.Path());
        ASSERT_TRUE(this->catalog.StartWatching());
        this->catalog.Scan();
      }

      TemporaryDirectory directory;
      std::string library = this->directory.Path("greeter.so");
      std::string signature = this->library + ".minisig";
      Catalog catalog{Watching()};
    };
  }

  TEST_F(SignedWatchTest, ASignatureThatComesAfterItsLibraryIsItsChange)
  {
    this->Start(false);
    // Without its signature, the library gives no plugin.
    ASSERT_EQ("", this->catalog.LibraryOfPlugin("hello"));
    const Taken taken = WatchAfter(this->catalog, [&] {
      Install(Signed("greeter.so.minisig"), this->signature);
    });
    // The arriving signature counts as a replacement of its library, not as a new file.
    EXPECT_EQ(Paths{this->library}, taken.replaced);
    EXPECT_EQ(Paths{}, taken.added);
    const auto greeter = this->catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }

  TEST_F(SignedWatchTest, ASignatureStillBeingWrittenIsNoVerdict)
  {
    this->Start(true);
    ASSERT_EQ(this->library, this->catalog.LibraryOfPlugin("hello"));
    const std::string whole = ContentsOf(this->signature);
    Taken taken;
    EXPECT_EQ("", StderrOf([&] {
                taken = WatchAfter(this->catalog, [&] {
                  // Half the signature brings no verdict and no report, and the library keeps its
                  // place.
                  WriteFile(this->signature, whole.substr(0, whole.size() / 2));
                });
              }));
    EXPECT_EQ(Paths{}, taken.replaced);
    EXPECT_EQ(Paths{}, taken.removed);
    EXPECT_EQ(this->library, this->catalog.LibraryOfPlugin("hello"));
    // Finished, it is judged: here, as it was.
    EXPECT_EQ(Paths{this->library}, WatchAfter(this->catalog, [&] {
                                      // The whole signature, once written, is judged and reported
                                      // once, with the same outcome as before.
                                      WriteFile(this->signature, whole);
                                    }).replaced);
    EXPECT_EQ(this->library, this->catalog.LibraryOfPlugin("hello"));
    const auto greeter = this->catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }

  TEST(CatalogWatching, WithoutWatchingThereIsNothingToTake)
  {
    Catalog catalog;
    // A catalog that never started watching has descriptor -1, takes an empty set of changes with
    // an empty scan, and still accepts `StopWatching`.
    EXPECT_EQ(-1, catalog.WatchDescriptor());
    const CatalogChanges changes = catalog.TakeChanges();
    EXPECT_TRUE(changes.added.empty() && changes.removed.empty() &&
                changes.replaced.empty() && changes.scan.files.empty());
    catalog.StopWatching();
  }
}
