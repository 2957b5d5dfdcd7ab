// The greeter's sources built as a static plugin of this program
// (tova_add_plugin(... STATIC ...)), build 30.
#include <gtest/gtest.h>

#include <catalog_fixture/Greeter.hpp>
#include <tova/plugin/Loader.hpp>

namespace tova::test
{
  namespace
  {
    using Greeter = catalog_fixture::Greeter;
  }

  TEST(StaticPluginTest, TheLoaderReachesTheStaticBuildOfLibrarySources)
  {
    plugin::Loader loader;
    const auto greeter = loader.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(30, greeter->Build());
  }
}
