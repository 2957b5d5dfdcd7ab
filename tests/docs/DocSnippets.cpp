// Runs the statements that the guides show, in the order they show them,
// against the plugin library that the guides show how to write, and checks
// that they do what the text around them says.

// First the #include lines of the blocks themselves: a block that uses a
// header it does not include is caught unless an earlier block did.
#include "getting-started/loading.inc.includes"
#include "getting-started/instances.inc.includes"
#include "getting-started/dangling.inc.includes"
#include "getting-started/weak.inc.includes"
#include "getting-started/unloading.inc.includes"
#include "getting-started/factories.inc.includes"
#include "getting-started/cleanup.inc.includes"
#include "lifetimes/never-unload.inc.includes"
#include "lifetimes/misuse.inc.includes"
#include "lifetimes/cleanup.inc.includes"
#include "readme/lookup.inc.includes"
#include "manifest/reading.inc.includes"
#include "catalog/using.inc.includes"
#include "catalog/refresh.inc.includes"
#include "security/signed.inc.includes"
#include "live-reload/poll.inc.includes"
#include "live-reload/epoll.inc.includes"
#include "live-reload/thread.inc.includes"
#include "live-reload/holding.inc.includes"

#include <iostream>
#include <string>
#include <vector>

#include <tova/plugin/Messages.hpp>

#include "DocInterfaces.hpp"
#include "binary-contract/hook.hpp"
#include "binary-contract/table-hook.hpp"
#include "geo/Shape.hpp"
#include "manifest/version.hpp"
#include "lifetimes/Counter.hpp"
#include "writing-plugins/ShapeFactory.hpp"

namespace app
{
  // Declared before writing-plugins/static.cpp is included, so that code there can name it;
  // WritingPlugins expects the plugin aliased "console" to answer QueryInterface<app::Log>.
  class Log
  {
  public:
    virtual ~Log() = default;
    virtual void Write(const std::string &line) = 0;
  };

  class ConsoleLog : public Log
  {
  public:
    // Writes each line to standard output, followed by a newline.
    void Write(const std::string &line) override { std::cout << line << "\n"; }
  };
}

#include "writing-plugins/static.cpp"

namespace
{
  // Counts the claims that did not hold; main turns any nonzero count into exit status 1.
  int failures = 0;

  // A failed claim is reported and counted but does not stop the run, so every later section still
  // executes and reports its own results.
  void Expect(bool condition, const char *what)
  {
    if (condition)
      return;
    std::cerr << "not as documented: " << what << "\n";
    ++failures;
  }

  void GettingStarted()
  {
#include "getting-started/loading.inc"
    // `names` and `loader` are declared by the included loading block, which tries a library that
    // does not exist first.
    Expect(names.empty(), "a library that is not there loads nothing");
    // The same plugins, from where the tests built them.
    loader.LoadLib(TOVA_DOCS_PLUGINS);

    // Set only as the lambda's last step, so it stays false if the included block returns early;
    // the check after the lambda then reports that.
    bool instancesShown = false;
    // A lambda, since the block may return.
    [&]
    {
#include "getting-started/instances.inc"
      Expect(area != nullptr && scalable && *name == "geo::Circle",
             "circle is a geo::Circle, a Shape and Scalable");
      {
#include "getting-started/dangling.inc"
        Expect(shape && owned && area > 3.14, "the safe forms give a circle");
      }
      {
#include "getting-started/weak.inc"
        Expect(weak.IsExpired() && !weak.Lock(), "the weak handle expired");
      }
      instancesShown = true;
    }();
    Expect(instancesShown, "circle instantiates");

#include "getting-started/unloading.inc"
    // After the unloading block the circle's name must no longer resolve; the library is loaded
    // again so the factories block has plugins to use.
    Expect(loader.LookupPlugin("geo::Circle").empty(), "the library is forgotten");
    loader.LoadLib(TOVA_DOCS_PLUGINS);
    {
#include "getting-started/factories.inc"
      // A radius of 2 gives pi times 4, about 12.57, so this bound separates it from a radius-1
      // circle's 3.14.
      Expect(circle && circle->Area() > 12.5, "a factory product of radius 2");
    }
#include "getting-started/cleanup.inc"
    Expect(waiting == 0, "no parked reference after the cleanup");
  }

  void WritingPlugins()
  {
    // A fresh loader with no library loaded, so "console" can only come from the statically linked
    // plugin.
    tova::plugin::Loader loader;
    Expect(loader.Instantiate("console")->QueryInterface<app::Log>() != nullptr,
           "the static plugin is found by its alias");
    loader.LoadLib(TOVA_DOCS_PLUGINS);
    Expect(loader.LookupPlugin("disc") == "geo::Circle", "disc names the circle");
    const tova::plugin::PluginPtr counter = loader.Instantiate("Counter");
    // Both calls go to the same instance, so the sum carries over: 0 + 2 = 2, then 2 + 3 = 5. The
    // && operator runs Add(2) first.
    Expect(counter->QueryInterface<Tally>()->Add(2) == 2 &&
               counter->QueryInterface<Tally>()->Add(3) == 5,
           "the counter adds up");
  }

  void Lifetimes()
  {
    tova::plugin::Loader loader;
    const std::string path = TOVA_DOCS_PLUGINS;
#include "lifetimes/never-unload.inc"
    // The product outlives the cleanup block inside this vector; afterwards the lost-product count
    // must still be zero.
    std::vector<geo::ShapeFactory::ProductPtr> products;
    products.push_back(loader.Instantiate("circle-factory")
                           ->QueryInterface<geo::ShapeFactory>()
                           ->Construct(1.0));
#include "lifetimes/cleanup.inc"
    Expect(tova::plugin::LostProductCount() == 0, "the product's reference is released");
    // Built from a plugin handle and a function returning 1, so next() must yield exactly 1.
    Counter kept{loader.Instantiate("circle"), [] { return 1; }};
    Expect(kept.plugin && kept.next() == 1, "a handle kept beside a function");
  }

  // Shown as a misuse that crashes: compiled, never run.
  [[maybe_unused]] void LifetimesMisuse()
  {
#include "lifetimes/misuse.inc"
  }

  void BinaryContract()
  {
    tova::plugin::Loader loader;
    // LoadLib returns the set of plugin names that the library registered; here it must be exactly
    // sound::Beep.
    Expect(loader.LoadLib(TOVA_DOCS_HAND_HOOK) ==
               tova::plugin::Loader::PluginNameSet{"sound::Beep"},
           "the hand-written hook hands over sound::Beep");
    Expect(loader.Instantiate("beep")->HasInterface("sound::Sound"),
           "beep is a sound::Sound");
  }

  void Manifest()
  {
    const std::string path = TOVA_DOCS_PLUGINS;
    // A lambda, since the block may return.
    [&]
    {
#include "manifest/reading.inc"
    }();
    // Reads the manifest again outside the block. std::get_if yields null when the variant holds
    // another alternative, and the check treats that as a failure.
    const auto read = tova::plugin::ReadManifest(path);
    const auto *manifest = std::get_if<tova::plugin::Manifest>(&read);
    Expect(manifest && manifest->metadata.count("license") == 1,
           "the library's metadata is in its manifest");
  }

  void Catalog()
  {
    const std::string library = TOVA_DOCS_PLUGINS;
    // Keeps everything before the last '/', so "/a/b/libx.so" gives "/a/b". Without any '/', rfind
    // returns npos and substr keeps the whole string.
    const std::string directory = library.substr(0, library.rfind('/'));
#include "catalog/using.inc"
    Expect(shape && catalog.IsLoaded("circle"),
           "the catalog creates a compatible shape and loads its library");
#include "catalog/refresh.inc"
    Expect(changes.replaced.empty() && catalog.IsLoaded("circle"),
           "an unchanged library stays loaded across a refresh");
  }

  void Security()
  {
    const std::string library = TOVA_DOCS_PLUGINS;
    const std::string directory = library.substr(0, library.rfind('/'));
    // A key whose secret half is gone: nothing that the guides build is
    // signed by it.
    const std::string publicKey =
        "untrusted comment: minisign public key EE4FBBA36086D80A\n"
        "RWQK2IZgo7tP7vLtTPn8JX6fFcLK+KsVXTjMDeB5tnci9KUmQiHQ4fFm\n";
#include "security/signed.inc"
    // The built library is unsigned, so once a key is given the catalog must not resolve "circle"
    // to it.
    Expect(catalog.LibraryOfPlugin("circle") != library,
           "a catalog given a key uses no unsigned library");
  }

  void LiveReload()
  {
    const std::string library = TOVA_DOCS_PLUGINS;
    const std::string directory = library.substr(0, library.rfind('/'));
    int rounds = 0;
    // Returns true on the first two calls (0 < 2, 1 < 2) and false on the third, so the guide's
    // loop runs exactly twice.
    const auto running = [&rounds] { return rounds++ < 2; };
    // A zero timeout makes each wait in the blocks return at once instead of blocking the test.
    const int timeoutMilliseconds = 0;
#include "live-reload/poll.inc"
    Expect(catalog.WatchDescriptor() >= 0, "a watching catalog has a descriptor");
#include "live-reload/epoll.inc"
#include "live-reload/thread.inc"
    // Checked after the thread block, once the catalog has stopped watching.
    Expect(catalog.WatchDescriptor() == -1,
           "a catalog that stopped watching has no descriptor");
  }

  void Readme(const std::string &name)
  {
    tova::plugin::Loader loader;
    loader.LoadLib(TOVA_DOCS_PLUGINS);
#include "readme/lookup.inc"
    Expect(static_cast<bool>(plugin), "a name that LookupPlugin finds instantiates");
  }

  void LiveHandles()
  {
    const std::string library = TOVA_DOCS_PLUGINS;
    tova::plugin::Catalog catalog;
    catalog.AddSearchPath(library.substr(0, library.rfind('/')));
    catalog.Scan();
#include "live-reload/holding.inc"
    // Adding zero reads the current count without changing it, so this checks the total that the
    // block's calls left behind.
    Expect(score->Add(0) == 18,
           "a live handle counts on through its current instance");
  }
}

// Installs a handler that drops every message before any section runs, because the guides
// deliberately load a missing library.
int main()
{
  // The guides load a library that is not there, on purpose; its message
  // is no failure here.
  tova::plugin::SetMessageHandler([](const tova::plugin::Message &) {});
  GettingStarted();
  WritingPlugins();
  Lifetimes();
  BinaryContract();
  Manifest();
  Catalog();
  Security();
  LiveReload();
  LiveHandles();
  // The name arrives as a parameter, as in the readme's lookup block, and "circle" must resolve to
  // an instance.
  Readme("circle");
  // Exit status 0 only when no claim failed.
  return failures == 0 ? 0 : 1;
}
