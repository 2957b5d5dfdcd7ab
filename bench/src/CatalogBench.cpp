// The catalog: scanning a directory of libraries beside loading them, with
// and without the checks of who may have written them, a refresh that finds
// nothing changed, Create<T> beside the loader's Instantiate and
// QueryInterfaceSharedPtr<T>, the first Create<T> of a plugin, which loads
// its library, with each level of trust beside the loader's, a call through
// a live handle beside one through a std::shared_ptr<T>, a refresh that
// moves a live handle to a new build, and the wall time from a new build's
// write to the live handle on it when the catalog watches.

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <bench/Shape.hpp>
#include <benchmark/benchmark.h>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/LivePlugin.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/Plugin.hpp>

#include "AllocationCounter.hpp"
#include "Libraries.hpp"

namespace
{
  namespace fs = std::filesystem;

  constexpr int libraryCount = 100;

  /// A directory of copies of one library, removed at exit.
  class LibraryDirectory
  {
  public:
    /// With `signature`, each copy has that minisign signature beside it.
    LibraryDirectory(const char *library, int copies,
                     const char *signature = nullptr)
    {
      std::string name = (fs::temp_directory_path() / "tova-bench-XXXXXX");
      this->path = mkdtemp(name.data()) ? name : std::string();
      for (int copy = 0; copy < copies; ++copy)
      {
        this->libraries.push_back(this->path + "/lib" +
                                  std::to_string(1000 + copy) + ".so");
        fs::copy_file(library, this->libraries.back());
        if (signature)
          fs::copy_file(signature, this->libraries.back() + ".minisig");
      }
    }
    LibraryDirectory(const LibraryDirectory &) = delete;
    LibraryDirectory &operator=(const LibraryDirectory &) = delete;
    ~LibraryDirectory() { fs::remove_all(this->path); }

    std::string path;
    std::vector<std::string> libraries;
  };

  /// 100 libraries of 10 plugins each (copies of one, so the names repeat
  /// and the catalog reports them as shadowed: it does all of its work).
  const LibraryDirectory &HundredLibraries()
  {
    static const LibraryDirectory directory(TOVA_BENCH_SHAPES_10,
                                            libraryCount);
    return directory;
  }

  tova::plugin::Catalog::Options WithTrust(tova::plugin::CatalogFileTrust trust)
  {
    tova::plugin::Catalog::Options options;
    options.fileTrust = trust;
    return options;
  }

  void ScanCatalog(benchmark::State &state,
                   tova::plugin::CatalogFileTrust trust)
  {
    const LibraryDirectory &directory = HundredLibraries();
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
    {
      tova::plugin::Catalog catalog(WithTrust(trust));
      catalog.AddSearchPath(directory.path);
      benchmark::DoNotOptimize(catalog.Scan());
    }
  }

  void LoadWithLoader(benchmark::State &state)
  {
    const LibraryDirectory &directory = HundredLibraries();
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
    {
      tova::plugin::Loader loader;
      for (const std::string &library : directory.libraries)
        benchmark::DoNotOptimize(loader.LoadLib(library));
    }
  }

  void RefreshUnchanged(benchmark::State &state)
  {
    const LibraryDirectory &directory = HundredLibraries();
    tova::plugin::Catalog catalog;
    catalog.AddSearchPath(directory.path);
    catalog.Scan();
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
      benchmark::DoNotOptimize(catalog.Refresh());
  }

  const std::string onePlugin = bench::ShapePluginName(1);

  void CreateFromCatalog(benchmark::State &state)
  {
    const LibraryDirectory directory(TOVA_BENCH_SHAPES_1, 1);
    tova::plugin::Catalog catalog;
    catalog.AddSearchPath(directory.path);
    catalog.Scan();
    // Loaded before the loop, and kept loaded by this instance.
    const auto first = catalog.Create<bench::Shape>(onePlugin);
    if (!first)
    {
      state.SkipWithError("the catalog could not create the plugin");
      return;
    }
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
      benchmark::DoNotOptimize(catalog.Create<bench::Shape>(onePlugin)->area());
  }

  std::string ReadFile(const char *path)
  {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  /// Times `create(owner)` and a call on what it made, on a new owner made
  /// by `make` for each iteration and dropped with the instance, untimed.
  template <class Make, class Create>
  void TimeOnNewOwner(benchmark::State &state, Make make, Create create)
  {
    for (auto _ : state)
    {
      state.PauseTiming();
      auto owner = make();
      state.ResumeTiming();
      auto shape = create(*owner);
      benchmark::DoNotOptimize(shape->area());
      state.PauseTiming();
      shape.reset();
      owner.reset();
      state.ResumeTiming();
    }
  }

  /// What the first Create<T> of a plugin costs: the library's checks, its
  /// snapshot, its load and the instance, from a catalog that has scanned.
  void FirstCreate(benchmark::State &state,
                   tova::plugin::CatalogFileTrust trust, bool signedOnly)
  {
    static const LibraryDirectory directory(TOVA_BENCH_SHAPES_1, 1,
                                            TOVA_BENCH_SHAPES_1_SIGNATURE);
    const std::string key = ReadFile(TOVA_BENCH_PUBLIC_KEY);
    TimeOnNewOwner(
        state,
        [&]
        {
          auto catalog =
              std::make_unique<tova::plugin::Catalog>(WithTrust(trust));
          if (signedOnly)
            catalog->AddTrustedKey(key);
          catalog->AddSearchPath(directory.path);
          catalog->Scan();
          return catalog;
        },
        [](const tova::plugin::Catalog &catalog)
        { return catalog.Create<bench::Shape>(onePlugin); });
  }

  /// The same with a loader given the library's path: LoadLib, Create<T>.
  void FirstCreateWithLoader(benchmark::State &state)
  {
    TimeOnNewOwner(
        state, [] { return std::make_unique<tova::plugin::Loader>(); },
        [](tova::plugin::Loader &loader)
        {
          loader.LoadLib(TOVA_BENCH_SHAPES_1);
          return loader.Create<bench::Shape>(onePlugin);
        });
  }

  void CreateFromLoader(benchmark::State &state)
  {
    tova::plugin::Loader loader;
    loader.LoadLib(bench::ShapeLibrary(1, false));
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
      benchmark::DoNotOptimize(loader.Instantiate(onePlugin)
                                   ->QueryInterfaceSharedPtr<bench::Shape>()
                                   ->area());
  }
}

namespace
{
  /// A catalog of one directory that holds `library` as shape.so.
  class OneLibraryCatalog
  {
  public:
    explicit OneLibraryCatalog(const char *library,
                               const tova::plugin::Catalog::Options &options = {})
      : directory(library, 1), catalog(options)
    {
      this->catalog.AddSearchPath(this->directory.path);
      this->catalog.Scan();
    }

    const LibraryDirectory directory;
    tova::plugin::Catalog catalog;
  };

  const std::string liveShape = "bench::LiveShape";

  /// Calls the shape through what `hold` makes of it in a catalog.
  template <class Hold>
  void CallThrough(benchmark::State &state, Hold hold)
  {
    OneLibraryCatalog one(TOVA_BENCH_LIVE_SHAPE_1);
    const auto shape = hold(one.catalog);
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
      benchmark::DoNotOptimize(shape->area());
  }

  void CallThroughSharedPtr(benchmark::State &state)
  {
    CallThrough(state, [](const tova::plugin::Catalog &catalog)
                { return catalog.Create<bench::Shape>(liveShape); });
  }

  void CallThroughLiveHandle(benchmark::State &state)
  {
    CallThrough(state, [](const tova::plugin::Catalog &catalog)
                { return catalog.CreateLive<bench::Shape>(liveShape); });
  }

  /// Two builds of the live shape beside the installed library, to rename
  /// over it in turn; each reports its edition as its area.
  class AlternatingBuilds
  {
  public:
    explicit AlternatingBuilds(std::string installed)
      : installed(std::move(installed))
    {
      fs::copy_file(TOVA_BENCH_LIVE_SHAPE_1, this->installed + ".1");
      fs::copy_file(TOVA_BENCH_LIVE_SHAPE_2, this->installed + ".2");
    }

    /// Renames the other build into place; returns its edition.
    int InstallNext()
    {
      this->edition = 3 - this->edition;
      const std::string build =
          this->installed + "." + std::to_string(this->edition);
      fs::copy_file(build, this->installed + ".new");
      fs::rename(this->installed + ".new", this->installed);
      return this->edition;
    }

  private:
    const std::string installed;
    int edition = 1;
  };

  /// From a new build renamed into place to the live handle on an instance
  /// of it: the refresh's scan, the load of the new build, the new
  /// instance, the state handed over, and the old build closed.
  void RefreshMovingALiveHandle(benchmark::State &state)
  {
    OneLibraryCatalog one(TOVA_BENCH_LIVE_SHAPE_1);
    AlternatingBuilds builds(one.directory.libraries.front());
    const tova::plugin::LivePlugin<bench::Shape> shape =
        one.catalog.CreateLive<bench::Shape>(liveShape);
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
    {
      state.PauseTiming();
      const int edition = builds.InstallNext();
      state.ResumeTiming();
      one.catalog.Refresh();
      if (shape->area() != edition)
        state.SkipWithError("the live handle did not move");
    }
  }

  /// Wall time from the end of a new build's write (its rename into place)
  /// to the live handle on an instance of it, with a watching catalog whose
  /// loop waits on its descriptor: the settle time, then the same work as
  /// the refresh above.
  void WatchMovingALiveHandle(benchmark::State &state)
  {
    tova::plugin::Catalog::Options options;
    options.settleTime = std::chrono::milliseconds(state.range(0));
    OneLibraryCatalog one(TOVA_BENCH_LIVE_SHAPE_1, options);
    AlternatingBuilds builds(one.directory.libraries.front());
    const tova::plugin::LivePlugin<bench::Shape> shape =
        one.catalog.CreateLive<bench::Shape>(liveShape);
    if (!one.catalog.StartWatching())
      return state.SkipWithError("the catalog cannot watch");
    pollfd watch{one.catalog.WatchDescriptor(), POLLIN, 0};
    for (auto _ : state)
    {
      const int edition = builds.InstallNext();
      const auto written = std::chrono::steady_clock::now();
      while (shape->area() != edition)
        if (poll(&watch, 1, 10000) > 0)
          one.catalog.TakeChanges();
        else
          return state.SkipWithError("the live handle did not move");
      state.SetIterationTime(std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - written)
                                 .count());
    }
  }
}

using tova::plugin::CatalogFileTrust;
BENCHMARK_CAPTURE(ScanCatalog, checked, CatalogFileTrust::Refuse)
    ->Name("catalog/scan/100");
BENCHMARK_CAPTURE(ScanCatalog, unchecked, CatalogFileTrust::Off)
    ->Name("catalog/scan/100/unchecked");
BENCHMARK(LoadWithLoader)->Name("catalog/loader-load/100");
BENCHMARK(RefreshUnchanged)->Name("catalog/refresh-unchanged/100");
BENCHMARK(CreateFromCatalog)->Name("catalog/create");
BENCHMARK(CreateFromLoader)->Name("catalog/instantiate-query");
BENCHMARK_CAPTURE(FirstCreate, unchecked, CatalogFileTrust::Off, false)
    ->Name("catalog/first-create/unchecked");
BENCHMARK_CAPTURE(FirstCreate, checked, CatalogFileTrust::Refuse, false)
    ->Name("catalog/first-create/checked");
BENCHMARK_CAPTURE(FirstCreate, signed, CatalogFileTrust::Refuse, true)
    ->Name("catalog/first-create/signed");
BENCHMARK(FirstCreateWithLoader)->Name("catalog/first-create/loader");
BENCHMARK(CallThroughLiveHandle)->Name("catalog/live-call");
BENCHMARK(CallThroughSharedPtr)->Name("catalog/shared-call");
BENCHMARK(RefreshMovingALiveHandle)->Name("catalog/live-move");
BENCHMARK(WatchMovingALiveHandle)
    ->Name("catalog/live-move-after-write")
    ->Arg(20)
    ->UseManualTime()
    ->Iterations(20);
