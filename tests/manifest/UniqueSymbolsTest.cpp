// The search for GNU unique symbols on files that no compiler writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "UniqueSymbols.hpp"
#include "support/Files.hpp"

namespace
{
  using tova::plugin::tool::UniqueSymbols;

  // The search reads through the one ELF reader: a named pipe, which a
  // plain stream would wait on for a writer, is no library.
  TEST(UniqueSymbols, FindsNoneInANamedPipeWithoutWaiting)
  {
    const tova::test::TemporaryDirectory directory;
    const std::string pipe = directory.Path("pipe.so");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(UniqueSymbols(pipe).empty());
  }
}
