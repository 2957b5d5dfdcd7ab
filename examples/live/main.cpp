// Keeps counting through a live handle while the counting plugin's library
// is rebuilt: the count goes on in the new code.
//
// Usage: live-app DIRECTORY [FIRST.so [NEXT.so]]
//   DIRECTORY  the plugin directory, watched for new builds of counter.so
//   FIRST.so   installed there as counter.so before the first count
//   NEXT.so    installed there after the third count
//
// Stops after three counts by a new build, or after a minute without one.
#include <poll.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <counting/Counter.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/LivePlugin.hpp>

namespace fs = std::filesystem;

namespace
{
  /// Puts a copy of `library` in place as a new file, as `install` does.
  void Install(const fs::path &library, const fs::path &installed)
  {
    const fs::path next = installed.string() + ".new";
    fs::copy_file(library, next, fs::copy_options::overwrite_existing);
    fs::rename(next, installed);
  }
}

int main(int argc, char **argv)
{
  if (argc < 2 || argc > 4)
  {
    std::cerr << "Usage: " << argv[0] << " DIRECTORY [FIRST.so [NEXT.so]]\n";
    return 2;
  }
  const fs::path directory = argv[1];
  const fs::path installed = directory / "counter.so";
  if (argc > 2)
  {
    fs::create_directories(directory);
    Install(argv[2], installed);
  }

  tova::plugin::Catalog catalog;
  catalog.AddSearchPath(directory);
  catalog.Scan();
  const tova::plugin::LivePlugin<counting::Counter> counter =
      catalog.CreateLive<counting::Counter>("counter");
  if (!counter)
    return 1;
  const std::string first = counter->Describe();
  // The catalog watches the directory; this loop waits on its descriptor.
  if (!catalog.StartWatching())
    return 1;
  pollfd watch{catalog.WatchDescriptor(), POLLIN, 0};

  int countsByNewBuild = 0;
  for (int tick = 0; tick < 300 && countsByNewBuild < 3; ++tick)
  {
    // Waits up to 200 ms for a change, and takes finished builds in: the
    // live handle moves here, and only here.
    if (poll(&watch, 1, 200) > 0)
      catalog.TakeChanges();
    // One instance for both calls, however the handle moves meanwhile.
    const std::shared_ptr<counting::Counter> current = counter.Get();
    const int count = current->Increment();
    const std::string edition = current->Describe();
    std::cout << "count " << count << " by " << edition << std::endl;
    countsByNewBuild += edition != first;
    if (argc == 4 && count == 3)
      Install(argv[3], installed);
  }
  return countsByNewBuild == 3 ? 0 : 1;
}
