// The catalog: scanning a directory of libraries beside loading them, with
// and without the checks of who may have written them, a refresh that finds
// nothing changed, Create<T> beside the loader's Instantiate and
// QueryInterfaceSharedPtr<T>, the first Create<T> of a plugin, which loads
// its library, with each level of trust beside the loader's, a call through
// a live handle beside one through a std::shared_ptr<T>, and a refresh that
// moves a live handle to a new build.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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
    explicit OneLibraryCatalog(const char *library) : directory(library, 1)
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

  /// From a new build renamed into place to the live handle on an instance
  /// of it: the refresh's scan, the load of the new build, the new
  /// instance, the state handed over, and the old build closed.
  void RefreshMovingALiveHandle(benchmark::State &state)
  {
    OneLibraryCatalog one(TOVA_BENCH_LIVE_SHAPE_1);
    const std::string installed = one.directory.libraries.front();
    const std::string builds[] = {installed + ".1", installed + ".2"};
    fs::copy_file(TOVA_BENCH_LIVE_SHAPE_1, builds[0]);
    fs::copy_file(TOVA_BENCH_LIVE_SHAPE_2, builds[1]);
    const tova::plugin::LivePlugin<bench::Shape> shape =
        one.catalog.CreateLive<bench::Shape>(liveShape);
    int edition = 1;
    bench::AllocationsPerIteration allocations(state);
    for (auto _ : state)
    {
      state.PauseTiming();
      edition = 3 - edition;
      fs::copy_file(builds[edition - 1], installed + ".new");
      fs::rename(installed + ".new", installed);
      state.ResumeTiming();
      one.catalog.Refresh();
      if (shape->area() != edition)
        state.SkipWithError("the live handle did not move");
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
