/*
 * Tests the loader's typed Create, which resolves a name or alias to a plugin and returns a new
 * instance as the requested interface. Each test loads fixture libraries, creates instances and
 * checks the results, what was written to stderr (captured by StderrOf) and whether a library is
 * still mapped (IsLoaded). Watch attaches a destruction callback to an Observed instance that
 * records into a Destruction. The deleter test uses this to show that the instance keeps its
 * library mapped until it is released, whether the instance, the loader or the library's record
 * goes first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fixture/Shape.hpp>
#include <support/CapturedStderr.hpp>
#include <support/LibraryState.hpp>
#include <tova/plugin/EnablePluginFromThis.hpp>
#include <tova/plugin/Loader.hpp>

using tova::plugin::EnablePluginFromThis;
using tova::plugin::Loader;
using tova::test::IsLoaded;
using tova::test::StderrOf;

namespace
{
  // Each fixture path comes from a macro supplied by the build.
  const std::string twoPlugins = TOVA_FIXTURE_TWO_PLUGINS;
  const std::string observed = TOVA_FIXTURE_OBSERVED;
  const std::string plain = TOVA_FIXTURE_PLAIN;
  const std::string hookOnly = TOVA_FIXTURE_HOOK_ONLY;
  const std::string otherTable = TOVA_FIXTURE_OTHER_TABLE;
  const std::string inPlace = TOVA_FIXTURE_IN_PLACE;

  /// A library and the name of a plugin in it that implements Observed:
  /// built in the loader's block, by its factory, or wanting itself.
  const std::vector<std::pair<std::string, std::string>> observedPlugins = {
      {plain, "plain"},
      {observed, "watched"},
      {inPlace, "wide"},
      {hookOnly, "fixture::HookOnly"},
      {otherTable, "fixture::HookOnly"}};

  // Gives the exact single line that Create writes when the resolved plugin lacks the interface,
  // e.g. ("fixture::Circle", "fixture::Observed") gives "[tova::plugin::Loader::Create] The plugin
  // [fixture::Circle] does not implement the interface [fixture::Observed].\n".
  std::string NotImplementedText(const std::string &plugin,
                                 const std::string &interface)
  {
    return "[tova::plugin::Loader::Create] The plugin [" + plugin +
           "] does not implement the interface [" + interface + "].\n";
  }

  /// What a plugin's destructor saw while it ran.
  struct Destruction
  {
    // Counts how often the destructor ran; every test expects exactly 1.
    int count = 0;
    // Sampled inside the destructor, so it shows whether the plugin's library was still mapped
    // while its code ran.
    bool libraryLoaded = false;
    std::thread::id thread;
  };

  void Watch(fixture::Observed &object, const std::string &library,
             Destruction &seen)
  {
    // The library is captured by value because the callback runs later, but seen is captured by
    // reference, so each caller declares seen before the instance and it outlives it.
    object.OnDestruction([&seen, library] {
      ++seen.count;
      seen.libraryLoaded = IsLoaded(library);
      seen.thread = std::this_thread::get_id();
    });
  }
}

TEST(Create, ByNameOrAliasGivesANewInstanceAsTheInterface)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  // The class name and its two aliases must all give the same kind of instance.
  for (const std::string name : {"fixture::Circle", "circle", "round"})
  {
    SCOPED_TRACE(name);
    std::shared_ptr<fixture::Shape> first;
    std::shared_ptr<fixture::Printable> second;
    EXPECT_EQ("", StderrOf([&] {
                first = loader.Create<fixture::Shape>(name);
                second = loader.Create<fixture::Printable>(name);
              }));
    // Shape is the second base of Circle: the cast must move the address.
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_DOUBLE_EQ(3.0, first->Area());
    EXPECT_EQ("circle", second->Print());
    EXPECT_NE(static_cast<void *>(dynamic_cast<fixture::Printable *>(
                  first.get())),
              static_cast<void *>(second.get()));
    // A count of 1 shows that the loader keeps no shared reference of its own to what Create
    // returns.
    EXPECT_EQ(1, first.use_count());
  }
}

TEST(Create, ANameThatResolvesNowhereGivesNothingAndNoMessage)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  // The empty name resolves nowhere too, and Create stays silent for both.
  for (const std::string name : {"fixture::Hexagon", ""})
  {
    std::shared_ptr<fixture::Shape> nothing;
    EXPECT_EQ("", StderrOf([&] {
                nothing = loader.Create<fixture::Shape>(name);
              }));
    EXPECT_EQ(nullptr, nothing);
  }
}

TEST(Create, APluginWithoutTheInterfaceGivesNothingAndOneMessage)
{
  Loader loader;
  loader.LoadLib(twoPlugins);
  loader.LoadLib(observed);
  using Attempt = std::function<bool()>;
  // The second plugin wants a reference to itself, which takes another way.
  const std::vector<std::pair<std::string, Attempt>> cases = {
      {NotImplementedText("fixture::Circle", "fixture::Observed"),
       [&] { return !loader.Create<fixture::Observed>("round"); }},
      {NotImplementedText("fixture::Watched", "fixture::Shape"),
       [&] { return !loader.Create<fixture::Shape>("watched"); }},
  };
  for (const auto &[text, attempt] : cases)
  {
    SCOPED_TRACE(text);
    bool empty = false;
    // The init-capture names attempt explicitly because C++17 lambdas cannot capture a structured
    // binding.
    EXPECT_EQ(text, StderrOf([&, &attempt = attempt] { empty = attempt(); }));
    EXPECT_TRUE(empty);
  }
  // A refused Create leaves the library loaded.
  EXPECT_TRUE(IsLoaded(observed));
}

TEST(Create, DeleterRunsOnceOnTheReleasingThreadWhileTheLibraryIsLoaded)
{
  enum class Order
  {
    InstanceFirst,
    LoaderFirst,
    InstanceOnAnotherThread,
    LibraryForgottenFirst
  };
  // Five plugins, each made a different way, times four release orders.
  for (const auto &[library, name] : observedPlugins)
  {
    for (Order order : {Order::InstanceFirst, Order::LoaderFirst,
                        Order::InstanceOnAnotherThread,
                        Order::LibraryForgottenFirst})
    {
      SCOPED_TRACE(name + " " + std::to_string(static_cast<int>(order)));
      Destruction seen;
      auto loader = std::make_unique<Loader>();
      ASSERT_FALSE(loader->LoadLib(library).empty());
      auto instance = loader->Create<fixture::Observed>(name);
      ASSERT_NE(nullptr, instance);
      Watch(*instance, library, seen);
      std::thread::id releasing = std::this_thread::get_id();

      // With the loader still alive, the loader's own reference keeps the library mapped after the
      // instance is gone.
      if (order == Order::InstanceFirst)
      {
        instance.reset();
        EXPECT_TRUE(IsLoaded(library));
      }
      else if (order == Order::InstanceOnAnotherThread)
      {
        // Once the loader is gone, only the instance holds the library, and it is released on a
        // new thread, so the deleter must run there.
        loader.reset();
        std::thread([&] {
          releasing = std::this_thread::get_id();
          instance.reset();
        }).join();
      }
      else
      {
        // Either way the instance alone must now keep the library mapped, with its destructor not
        // yet run.
        if (order == Order::LibraryForgottenFirst)
          EXPECT_TRUE(loader->ForgetLibrary(library));
        else
          loader.reset();
        EXPECT_TRUE(IsLoaded(library));
        EXPECT_EQ(0, seen.count);
        instance.reset();
      }
      // This is a no-op where the loader is already gone; in every order the library must be
      // unmapped by the end.
      loader.reset();
      EXPECT_EQ(1, seen.count);
      EXPECT_TRUE(seen.libraryLoaded);
      EXPECT_EQ(releasing, seen.thread);
      EXPECT_FALSE(IsLoaded(library));
    }
  }
}

TEST(Create, AWeakPointerLeftOverKeepsNeitherTheObjectNorTheLibrary)
{
  Destruction seen;
  std::weak_ptr<fixture::Observed> weak;
  {
    Loader loader;
    loader.LoadLib(plain);
    const auto instance = loader.Create<fixture::Observed>("plain");
    ASSERT_NE(nullptr, instance);
    Watch(*instance, plain, seen);
    // The weak pointer survives the scope but must not keep the object or its library alive.
    weak = instance;
  }
  EXPECT_EQ(1, seen.count);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(IsLoaded(plain));
}

TEST(Create, EveryWayOfMakingTheObjectGivesAWorkingInstance)
{
  // Built in the loader's block (aligned as its class needs: the sanitizer
  // reports a misaligned read of the area), by the class's own operator
  // new, or by the factory of a library without the plugin table or with
  // one of another layout.
  const std::vector<std::tuple<std::string, std::string, double>> cases = {
      {inPlace, "wide", 16.0},
      {inPlace, "fixture::SelfAllocated", 1.0},
      {hookOnly, "fixture::HookOnly", 5.0},
      {otherTable, "fixture::HookOnly", 5.0}};
  for (const auto &[library, name, area] : cases)
  {
    SCOPED_TRACE(name);
    Loader loader;
    ASSERT_FALSE(loader.LoadLib(library).empty());
    const auto shape = loader.Create<fixture::Shape>(name);
    ASSERT_NE(nullptr, shape);
    EXPECT_EQ(area, shape->Area());
  }
}

TEST(Create, APluginThatWantsAReferenceToItselfGetsIt)
{
  Loader loader;
  loader.LoadLib(observed);
  const auto instance = loader.Create<fixture::Observed>("watched");
  ASSERT_NE(nullptr, instance);
  // Watched derives from EnablePluginFromThis; the handle it gives back must point at the very
  // object that Create returned.
  auto *const self = dynamic_cast<EnablePluginFromThis *>(instance.get());
  ASSERT_NE(nullptr, self);
  const tova::plugin::PluginPtr handle = self->PluginFromThis();
  ASSERT_FALSE(handle.IsEmpty());
  EXPECT_EQ(instance.get(), handle->QueryInterface<fixture::Observed>());
}
