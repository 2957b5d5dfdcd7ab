// A thousand cycles of replacing a library and refreshing while an instance
// of the previous version lives: the process must hold what it held before,
// in mapped regions, open descriptors and heap. The figures are printed so
// that every run can be compared. And a thousand libraries loaded at once.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include <catalog_fixture/Counter.hpp>
#include <catalog_fixture/Greeter.hpp>
#include <hardening/ProcessFigures.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/LivePlugin.hpp>

#include "CatalogSupport.hpp"

#ifndef TOVA_SOAK_DIVISOR
#define TOVA_SOAK_DIVISOR 1
#endif

namespace tova::test
{
  namespace
  {
    /// Runs `cycle` a few times to let one-time allocations happen, then
    /// `cycles` times between two measurements, and prints the figures.
    std::pair<ProcessFigures, ProcessFigures> Soak(
        const std::string &what, const std::function<void()> &cycle)
    {
      for (int warmUp = 0; warmUp < 16; ++warmUp)
      {
        cycle();
        MeasureProcess();
      }
      const int cycles = 1000 / TOVA_SOAK_DIVISOR;
      const ProcessFigures before = MeasureProcess();
      for (int index = 0; index < cycles; ++index)
        cycle();
      const ProcessFigures after = MeasureProcess();
      std::ostringstream report;
      report << "soak: " << cycles << " cycles of " << what << "\n"
             << "  before: " << before << "\n"
             << "  after:  " << after << "\n";
      std::fputs(report.str().c_str(), stdout);
      return {before, after};
    }

    using SoakRun = std::pair<ProcessFigures, ProcessFigures>;

    /// What a soak in a child process found.
    struct ApartRun
    {
      SoakRun figures;
      int failedCycles = -1;
    };

    /// Runs `Soak` in a child process that starts from this process's
    /// state, so that soaks compared with one another start alike; with
    /// the count of `failedCycles` that the cycles reached there.
    ApartRun SoakApart(const std::string &what,
                       const std::function<void()> &cycle,
                       const int &failedCycles)
    {
      int channel[2];
      if (pipe(channel) != 0)
        return {};
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0)
      {
        ApartRun run{Soak(what, cycle), failedCycles};
        std::fflush(stdout);
        const bool sent = write(channel[1], &run, sizeof(run)) ==
                          static_cast<ssize_t>(sizeof(run));
        _exit(sent ? 0 : 1);
      }
      close(channel[1]);
      ApartRun run;
      if (child < 0 || read(channel[0], &run, sizeof(run)) !=
                           static_cast<ssize_t>(sizeof(run)))
        run = {};
      close(channel[0]);
      int status = 0;
      if (child > 0)
        waitpid(child, &status, 0);
      return run;
    }

    std::size_t Growth(std::size_t before, std::size_t after)
    {
      return after > before ? after - before : 0;
    }

    std::size_t HeapGrowth(const SoakRun &run)
    {
      return Growth(run.first.heapInUse, run.second.heapInUse);
    }

    /// Checks that a run of replacements, each loading a library under a
    /// new name, leaves the process holding what it held before, as the
    /// platform's own run of as many loads (`platform`) does.
    void ExpectEverythingReturned(const SoakRun &run, const SoakRun &platform)
    {
      EXPECT_EQ(run.first.openDescriptors, run.second.openDescriptors);
#ifdef TOVA_HARDENING_SANITIZED
      // The sanitizer runtime maps regions of its own bookkeeping whenever
      // its tables fill (see hardening/SoakTest.cpp), and fills the gaps
      // that each snapshot's read-only view leaves once the library is
      // mapped: a few regions either way, the same after a hundred cycles
      // as after five hundred. In a child process, whose tables start
      // from its parent's, it maps about as many again as it did for the
      // platform's run there, and a region for each size of block that
      // its allocator first hands out during the run (a load that looks
      // for companions uses a few more of them). The plain build counts
      // the regions exactly.
      const std::size_t platformRegions = Growth(
          platform.first.mappedRegions, platform.second.mappedRegions);
      EXPECT_LE(run.second.mappedRegions,
                run.first.mappedRegions + 8 + 2 * platformRegions);
#else
      EXPECT_EQ(run.first.mappedRegions, run.second.mappedRegions);
#endif
      // The platform's loader keeps heap for libraries opened under new
      // names, in tables that grow by doubling: the catalog may grow by as
      // much as the platform alone did, and one such step.
      EXPECT_LE(HeapGrowth(run), HeapGrowth(platform) + 4096);
    }

    /// What the platform alone does in one cycle below: open a copy of
    /// `library` under a new name while the previous copy is open, close
    /// that one.
    class PlatformCycle
    {
    public:
      PlatformCycle(const TemporaryDirectory &directory,
                    const std::string &library)
          : directory(directory), library(ContentsOf(library))
      {
      }
      ~PlatformCycle()
      {
        if (this->previous)
          dlclose(this->previous);
      }
      void operator()()
      {
        const std::string path =
            this->directory.Path(std::to_string(++this->copies) + ".so");
        WriteFile(path, this->library);
        void *const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        unlink(path.c_str());
        if (this->previous)
          dlclose(this->previous);
        this->previous = handle;
      }

    private:
      const TemporaryDirectory &directory;
      const std::string library;
      void *previous = nullptr;
      int copies = 0;
    };
  }

  TEST(CatalogSoak, RefreshAndReplaceWithLiveInstancesReturnsEverything)
  {
    TemporaryDirectory directory;
    PlatformCycle platformCycle(directory, TOVA_CATALOG_GREETER_1);
    const auto platform = Soak("dlopen of a new copy, dlclose",
                               [&] { platformCycle(); });
    const std::string path = directory.Path("greeter.so");
    const std::string contents[] = {ContentsOf(TOVA_CATALOG_GREETER_1),
                                    ContentsOf(TOVA_CATALOG_GREETER_2)};
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    std::shared_ptr<catalog_fixture::Greeter> previous;
    int failedCycles = 0;
    int cycleNumber = 0;
    // The new build replaces the file and is used while the instance of
    // the previous build still lives; then that one goes.
    const auto cycle = [&]
    {
      const int build = cycleNumber++ % 2;
      WriteFile(path + ".new", contents[build]);
      fs::rename(path + ".new", path);
      const bool replaced = catalog.Refresh().replaced.size() == 1;
      auto current = catalog.Create<catalog_fixture::Greeter>("hello");
      failedCycles += !replaced || !current || current->Build() != build + 1 ||
                      previous->Build() == build + 1;
      previous = std::move(current);
    };
    WriteFile(path, contents[1]);
    catalog.Scan();
    previous = catalog.Create<catalog_fixture::Greeter>("hello");
    ASSERT_TRUE(previous);
    const auto run = Soak("replace, refresh, create", cycle);

    EXPECT_EQ(0, failedCycles);
    ExpectEverythingReturned(run, platform);
  }

  // A live handle moves to each new build with its count, while the
  // instance of the previous build is in use; that one goes at the end of
  // the cycle, and its code with it.
  TEST(CatalogSoak, LiveHandlesMovingWithTheirStateReturnEverything)
  {
    TemporaryDirectory directory;
    const std::string path = directory.Path("counter.so");
    const std::string contents[] = {ContentsOf(TOVA_CATALOG_COUNTER_1),
                                    ContentsOf(TOVA_CATALOG_COUNTER_2)};
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    WriteFile(path, contents[1]);
    catalog.Scan();
    const auto live = catalog.CreateLive<catalog_fixture::Counter>("counter");
    ASSERT_TRUE(live);
    int count = 0;
    int failedCycles = 0;
    int cycleNumber = 0;
    const auto cycle = [&]
    {
      const int build = cycleNumber++ % 2;
      const std::shared_ptr<catalog_fixture::Counter> inUse = live.Get();
      WriteFile(path + ".new", contents[build]);
      fs::rename(path + ".new", path);
      catalog.Refresh();
      failedCycles += live->Build() != build + 1 ||
                      inUse->Build() == build + 1 ||
                      live->Increment() != ++count;
    };
    // Both soaks start from this state of the platform's loader, whose
    // tables grow with the libraries that the process has ever loaded.
    PlatformCycle platformCycle(directory, TOVA_CATALOG_COUNTER_1);
    const ApartRun platform = SoakApart("dlopen of a new copy, dlclose",
                                        [&] { platformCycle(); }, 0);
    const ApartRun run =
        SoakApart("replace, refresh, move a live handle", cycle, failedCycles);

    EXPECT_EQ(0, run.failedCycles);
    ExpectEverythingReturned(run.figures, platform.figures);
  }
}

namespace tova::test
{
  namespace
  {
    /// While it lives, the process may open no more descriptors than the
    /// usual default allows.
    class UsualDescriptorLimit
    {
    public:
      UsualDescriptorLimit()
      {
        getrlimit(RLIMIT_NOFILE, &this->saved);
        rlimit usual = this->saved;
        usual.rlim_cur = std::min<rlim_t>(1024, usual.rlim_max);
        setrlimit(RLIMIT_NOFILE, &usual);
      }
      UsualDescriptorLimit(const UsualDescriptorLimit &) = delete;
      UsualDescriptorLimit &operator=(const UsualDescriptorLimit &) = delete;
      ~UsualDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &this->saved); }

    private:
      rlimit saved{};
    };
  }

  // No descriptor stays open per loaded library, and every snapshot's path
  // is new to the platform's loader, though descriptor numbers repeat. A
  // tenth of the libraries under the sanitizers, whose dlopen slows with
  // every library loaded.
  TEST(CatalogSoak, AThousandLibrariesLoadAtOnceUnderTheUsualLimit)
  {
    const UsualDescriptorLimit limit;
    TemporaryDirectory directory;
    const std::string path = directory.Path("greeter.so");
    plugin::Catalog catalog;
    catalog.AddSearchPath(directory.Path());
    const int libraries = 1000 / TOVA_SOAK_DIVISOR;
    const int loadedBefore = LoadedObjects();
    const ProcessFigures before = MeasureProcess();
    std::vector<std::shared_ptr<catalog_fixture::Greeter>> instances;
    for (int library = 0; library < libraries; ++library)
    {
      Install(TOVA_CATALOG_GREETER_LEAN, path);
      catalog.Refresh();
      instances.push_back(catalog.Create<catalog_fixture::Greeter>("hello"));
      ASSERT_TRUE(instances.back()) << "library " << library;
    }
    EXPECT_EQ(loadedBefore + libraries, LoadedObjects());
    EXPECT_EQ(before.openDescriptors, MeasureProcess().openDescriptors);
    for (const auto &instance : instances)
      EXPECT_EQ(1, instance->Build());
  }
}
