#include <gtest/gtest.h>

#include <string>

#include "platform/DynamicLibrary.hpp"

namespace platform = tova::plugin::platform;

namespace
{
  const std::string onePlugin = TOVA_FIXTURE_ONE_PLUGIN;
  const std::string plain = TOVA_FIXTURE_PLAIN;
  // An object of the program itself, so that ModuleAt places its address in the main program
  // rather than in a library.
  const int dataOfTheProgram = 0;

  struct SegmentSearch
  {
    const void *address;
    bool inCode = false;
  };

  // Callback for VisitSegments, with context as the SegmentSearch; inCode is set once any
  // executable segment spans the address, with end exclusive.
  void NoteIfCodeHolds(const platform::LoadedSegment &segment, void *context)
  {
    auto &search = *static_cast<SegmentSearch *>(context);
    const auto address = reinterpret_cast<std::uintptr_t>(search.address);
    if (segment.executable && address >= segment.begin && address < segment.end)
      search.inCode = true;
  }
}

TEST(DynamicLibrary, OpensFindsAndClosesALibrary)
{
  std::string error;
  const platform::LibraryHandle library =
      platform::OpenLibrary(onePlugin, platform::Unloading::Allowed, error);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(platform::LoadedLibrary(onePlugin), library);

  const void *const hook = platform::SymbolOf(library, "TovaPluginHook");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(platform::SymbolOf(library, "NoSuchSymbol"), nullptr);
  const auto module = platform::ModuleAt(hook);
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->file, onePlugin);
  SegmentSearch search{hook};
  platform::VisitSegments(library, &NoteIfCodeHolds, &search);
  EXPECT_TRUE(search.inCode);

  platform::CloseLibrary(library);
  EXPECT_EQ(platform::LoadedLibrary(onePlugin), nullptr);
}

TEST(DynamicLibrary, GivesTheReasonWhenALibraryDoesNotOpen)
{
  const std::string missing = onePlugin + ".missing";
  std::string error;
  EXPECT_EQ(platform::OpenLibrary(missing, platform::Unloading::Allowed, error),
            nullptr);
  // The reason is expected in the loader's own wording, after the path and a colon.
  EXPECT_EQ(error, missing +
                       ": cannot open shared object file: No such file or "
                       "directory");
  EXPECT_EQ(platform::LoadedLibrary(missing), nullptr);
}

TEST(DynamicLibrary, APinnedLibraryOutlivesItsLastClose)
{
  std::string error;
  const platform::LibraryHandle library =
      platform::OpenLibrary(plain, platform::Unloading::Allowed, error);
  ASSERT_NE(library, nullptr);
  // Pinned by path, the library stays loaded after its only handle is closed, so the lookup still
  // finds the same handle.
  platform::PinLibrary(plain);
  platform::CloseLibrary(library);
  EXPECT_EQ(platform::LoadedLibrary(plain), library);
}

TEST(DynamicLibrary, TheProgramItselfIsAModuleWithoutAFileName)
{
  const auto module = platform::ModuleAt(&dataOfTheProgram);
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->file, "");
}
