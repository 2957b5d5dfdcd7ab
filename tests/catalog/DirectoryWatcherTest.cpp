// The pieces of a watching catalog on their own: what reads as a library
// still being written, and a directory that the system refuses to watch.
#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>

#include "CatalogSupport.hpp"
#include "watching/DirectoryWatcher.hpp"
#include "watching/UnfinishedLibrary.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::detail::DirectoryWatcher;
    using plugin::detail::MayStillBeWritten;
    using plugin::detail::WatchNotice;
  }

  TEST(UnfinishedLibrary, IsTheStartOfALibraryNotAnyFileCutShort)
  {
    const std::string library = ContentsOf(TOVA_CATALOG_GREETER_1);
    const struct
    {
      const char *name;
      std::string contents;
      bool unfinished;
    } cases[] = {
        {"empty", "", true},
        {"a part of the ELF header", library.substr(0, 10), true},
        {"its first half", library.substr(0, library.size() / 2), true},
        {"all but its last byte", library.substr(0, library.size() - 1), true},
        {"zeros, as a linker sizes a file first",
         std::string(library.size(), '\0'), true},
        {"the whole library", library, false},
        {"text", "no library at all", false},
        {"another class of ELF file",
         "\x7f"
         "ELF\x01" +
             std::string(100, '\0'),
         false},
    };
    TemporaryDirectory directory;
    for (const auto &testCase : cases)
    {
      SCOPED_TRACE(testCase.name);
      WriteFile(directory.Path("file.so"), testCase.contents);
      EXPECT_EQ(testCase.unfinished,
                MayStillBeWritten(directory.Path("file.so")));
    }
    // The scan judges what cannot be read at all.
    EXPECT_FALSE(MayStillBeWritten(directory.Path("missing.so")));
    EXPECT_FALSE(MayStillBeWritten(directory.Path()));
  }

  TEST(DirectoryWatcher, ADirectoryThatCannotBeWatchedIsToldAndPolled)
  {
    TemporaryDirectory directory;
    DirectoryWatcher watcher(
        std::chrono::milliseconds(0),
        [](int, const char *, std::uint32_t) { return errno = ENOSPC, -1; });
    ASSERT_FALSE(watcher.Open());
    const std::vector<WatchNotice> notices =
        watcher.Watch({directory.Path()}, false);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(WatchNotice::Kind::CannotWatch, notices[0].kind);
    EXPECT_EQ(directory.Path(), notices[0].path);
    EXPECT_EQ("the system's limit of watches is reached "
              "(fs.inotify.max_user_watches)",
              notices[0].reason);
    // Every search path is scanned in turn, and told once only.
    for (int poll = 0; poll < 2; ++poll)
      WithWatchdog("polling", [&] {
        pollfd readable{watcher.Descriptor(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&readable, 1, -1));
        const auto changes = watcher.Take();
        EXPECT_TRUE(changes.settled);
        EXPECT_TRUE(changes.notices.empty());
      });
  }
}
