/*
 * Tests `OpenTrustedFile`, which walks a path and gives either a `TrustedFile` (descriptor,
 * status, resolved path and the directory of the name) or a `PathRefusal` whose `Describe` text
 * names the item at fault with its owner and mode. `Tree` builds files, directories and links in a
 * private /tmp directory; `GiveAway` hands an entry to the user "nobody", which only root can do,
 * so cases that need it are skipped otherwise. Each table case builds a fresh tree, expands
 * "{tree}" in its path and expected verdict, and expects the same verdict for both `Examine` and
 * `Read` access. Other tests cover named pipes, reading the checked file, relative paths and
 * `OpenTrustedFileBeside`.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <support/Files.hpp>
#include <support/Placeholders.hpp>

#include "trust/TrustedPath.hpp"

namespace tova::test
{
  namespace
  {
    namespace detail = plugin::detail;
    using detail::FileAccess;
    using detail::PathRefusal;
    using detail::TrustedFile;

    /// Files and directories under a private directory in /tmp, which is
    /// world-writable with the sticky bit.
    class Tree
    {
    public:
      // Cases pass `Path("")` as the tree itself, both to expand "{tree}" and to compare directory
      // paths.
      std::string Path(const std::string &name) const
      {
        return this->root.Path(name);
      }
      void File(const std::string &name, mode_t mode = 0644) const
      {
        // The content "bytes of " plus the name is what `ReadsTheFileThatItChecked` reads back: 15
        // bytes for "lib.so".
        WriteFile(this->Path(name), "bytes of " + name);
        // `chmod` sets the mode exactly, whatever the umask took away at creation.
        chmod(this->Path(name).c_str(), mode);
      }
      void Directory(const std::string &name, mode_t mode = 0755) const
      {
        // Created private, then set with `chmod`, so modes such as 0775 and 0777 keep their group-
        // and world-write bits despite the umask.
        mkdir(this->Path(name).c_str(), 0700);
        chmod(this->Path(name).c_str(), mode);
      }
      void Link(const std::string &name, const std::string &target) const
      {
        // The target is stored as given; a relative target resolves from the link's own directory.
        symlink(target.c_str(), this->Path(name).c_str());
      }
      void GiveAway(const std::string &name) const
      {
        const passwd *nobody = getpwnam("nobody");
        // `lchown` changes the entry itself, so a link stays a link owned by "nobody" while its
        // target keeps its owner; this needs root and an existing "nobody" user.
        lchown(this->Path(name).c_str(), nobody->pw_uid, nobody->pw_gid);
      }

    private:
      // Removed with the tree, so each case starts from an empty directory.
      TemporaryDirectory root{"/tmp"};
    };

    /// What `OpenTrustedFile` says of `path`: the reason of a refusal, or
    /// "trusted: " and the file's resolved path.
    std::string VerdictOn(const std::string &path, FileAccess access)
    {
      const auto found = detail::OpenTrustedFile(path, access);
      if (const auto *refusal = std::get_if<PathRefusal>(&found))
        return detail::Describe(*refusal);
      // A resolved path, so links and dots in the walked path do not appear in the result.
      return "trusted: " + std::get<TrustedFile>(found).path;
    }

    bool Root()
    {
      // Tests the effective user id, which is what lets `lchown` give entries away.
      return geteuid() == 0;
    }

    struct PathCase
    {
      const char *name;
      // Set for cases that use `GiveAway`; without root they are skipped.
      bool needsRoot;
      std::function<void(const Tree &)> build;
      /// The path to walk and the verdict, "{tree}" standing for the tree.
      std::string path;
      std::string verdict;
    };

    void PrintTo(const PathCase &pathCase, std::ostream *out)
    {
      *out << pathCase.name;
    }

    /// `text` with "{tree}" and "{user}" replaced.
    std::string Expanded(const std::string &text, const std::string &tree)
    {
      return WithPlaceholders(text, {{"{tree}", tree}});
    }

    // The file itself has a harmless 0644 mode; any refusal must come from its 0777 directory.
    void OpenDirectoryWithFile(const Tree &tree)
    {
      tree.Directory("open", 0777);
      tree.File("open/lib.so");
    }

    void ForeignDirectoryWithFile(const Tree &tree)
    {
      tree.Directory("theirs");
      tree.File("theirs/lib.so");
      // Only the directory changes owner, so the expected refusal names the directory.
      tree.GiveAway("theirs");
    }

    // Shared by the cases that reach this directory directly or through a link, since the refusal
    // names the directory either way.
    const std::string InOpen =
        "the directory [{tree}/open] is writable by others (owner {user}, mode "
        "0777)";
    const std::string InForeign =
        "the directory [{tree}/theirs] is owned by another user (owner nobody, "
        "mode 0755)";

    std::vector<PathCase> PathCases()
    {
      // The link cases expect the verdict of the directory a link leads into, even when the link
      // sits in a directory the user owns. "Device" names /dev/null, not the link, so links are
      // followed before the type is checked. A symbolic link shows mode 0777.
      return {
          {"WorldWritableDirectory", false, OpenDirectoryWithFile,
           "{tree}/open/lib.so", InOpen},
          {"GroupWritableDirectory", false,
           [](const Tree &tree) {
             tree.Directory("shared", 0775);
             tree.File("shared/lib.so");
           },
           "{tree}/shared/lib.so",
           "the directory [{tree}/shared] is writable by its group (owner "
           "{user}, "
           "mode 0775)"},
          {"WorldWritableFile", false,
           [](const Tree &tree) { tree.File("lib.so", 0666); }, "{tree}/lib.so",
           "the file [{tree}/lib.so] is writable by others (owner {user}, mode "
           "0666)"},
          // The sticky bit protects only what a directory holds.
          {"StickyFileWritableByOthers", false,
           [](const Tree &tree) { tree.File("lib.so", 01666); },
           "{tree}/lib.so",
           "the file [{tree}/lib.so] is writable by others (owner {user}, mode "
           "1666)"},
          {"FileOfAnotherUser", true,
           [](const Tree &tree) {
             tree.File("lib.so");
             tree.GiveAway("lib.so");
           },
           "{tree}/lib.so",
           "the file [{tree}/lib.so] is owned by another user (owner nobody, "
           "mode "
           "0644)"},
          {"DirectoryOfAnotherUser", true, ForeignDirectoryWithFile,
           "{tree}/theirs/lib.so", InForeign},
          {"LinkIntoAWorldWritableDirectory", false,
           [](const Tree &tree) {
             OpenDirectoryWithFile(tree);
             // A relative link, resolved from the tree.
             tree.Link("lib.so", "open/lib.so");
           },
           "{tree}/lib.so", InOpen},
          {"AbsoluteLinkIntoADirectoryOfAnotherUser", true,
           [](const Tree &tree) {
             ForeignDirectoryWithFile(tree);
             // An absolute link, so the walk starts again from the root.
             tree.Link("lib.so", tree.Path("theirs/lib.so"));
           },
           "{tree}/lib.so", InForeign},
          {"LinkThroughADirectoryLink", false,
           [](const Tree &tree) {
             OpenDirectoryWithFile(tree);
             // A directory link with a trailing slash, crossed in the middle of the walked path.
             tree.Link("plugins", "./open/");
           },
           "{tree}/plugins/lib.so", InOpen},
          {"LinkOfAnotherUser", true,
           [](const Tree &tree) {
             tree.File("lib.so");
             tree.Link("link.so", "lib.so");
             // Only the link is given away; its target stays the user's, yet the link alone is
             // refused.
             tree.GiveAway("link.so");
           },
           "{tree}/link.so",
           "the symbolic link [{tree}/link.so] is owned by another user (owner "
           "nobody, mode 0777)"},
          {"Directory", false,
           [](const Tree &tree) { tree.Directory("lib.so"); }, "{tree}/lib.so",
           "the directory [{tree}/lib.so] is not a regular file"},
          {"Device", false,
           [](const Tree &tree) { tree.Link("lib.so", "/dev/null"); },
           "{tree}/lib.so",
           "the character device [/dev/null] is not a regular file"},
          {"FileOnTheWay", false, [](const Tree &tree) { tree.File("lib.so"); },
           "{tree}/lib.so/more.so",
           "the file [{tree}/lib.so] is not a directory"},
          {"Missing", false, [](const Tree &) {}, "{tree}/lib.so",
           "the path [{tree}/lib.so] cannot be opened: No such file or "
           "directory"},
          {"LinkLoop", false,
           [](const Tree &tree) {
             tree.Link("lib.so", "loop.so");
             // The two links point at each other, so the walk reaches its limit of 40 links.
             tree.Link("loop.so", "./lib.so");
           },
           "{tree}/lib.so",
           "the path [{tree}/lib.so] leads through more than 40 symbolic "
           "links"},
          {"OwnDirectoryInTmp", false,
           [](const Tree &tree) { tree.File("lib.so"); }, "{tree}/lib.so",
           "trusted: {tree}/lib.so"},
          {"LinksAndDotsInTmp", false,
           [](const Tree &tree) {
             tree.Directory("v1");
             tree.File("v1/lib.so.1");
             // The link passes through "..", "." and the same directory twice; the verdict shows
             // the path cleaned of them.
             tree.Link("lib.so", "v1/../v1/./lib.so.1");
             // An absolute link back to the tree, so "{tree}/here/./lib.so" leads to lib.so
             // through two links.
             tree.Link("here", tree.Path(""));
           },
           "{tree}/here/./lib.so", "trusted: {tree}/v1/lib.so.1"},
      };
    }

    class TrustedPathTest : public testing::TestWithParam<PathCase>
    {
    };
  }

  TEST_P(TrustedPathTest, GivesItsVerdict)
  {
    const PathCase &pathCase = GetParam();
    if (pathCase.needsRoot && !Root())
      GTEST_SKIP() << "only root can give a file to another user";
    // A fresh tree per case, so no entries carry over between cases.
    const Tree tree;
    pathCase.build(tree);
    const std::string path = Expanded(pathCase.path, tree.Path(""));
    const std::string verdict = Expanded(pathCase.verdict, tree.Path(""));
    EXPECT_EQ(VerdictOn(path, FileAccess::Examine), verdict);
    // Reading must not change the verdict that examining gives.
    EXPECT_EQ(VerdictOn(path, FileAccess::Read), verdict);
  }

  INSTANTIATE_TEST_SUITE_P(Cases, TrustedPathTest,
                           testing::ValuesIn(PathCases()),
                           [](const auto &info) { return info.param.name; });

  // A walk that opened the pipe for reading would wait for a writer.
  TEST(TrustedPathTest, RefusesANamedPipeWithoutWaiting)
  {
    const Tree tree;
    const std::string pipe = tree.Path("lib.so");
    // The pipe stands where a library is looked for.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The walk runs on another thread so the test can notice it hanging instead of hanging itself.
    auto verdict = std::async(
        std::launch::async, [&] { return VerdictOn(pipe, FileAccess::Read); });
    if (verdict.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
    {
      // A non-blocking open for writing succeeds while a reader waits, which releases a reader
      // stuck in `open`; without it, the future's destructor would wait for the blocked walk for
      // ever.
      close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the walk waits on the pipe";
    }
    EXPECT_EQ(verdict.get(),
              "the named pipe [" + pipe + "] is not a regular file");
  }

  TEST(TrustedPathTest, ReadsTheFileThatItChecked)
  {
    const Tree tree;
    tree.File("lib.so");
    const auto found =
        detail::OpenTrustedFile(tree.Path("lib.so"), FileAccess::Read);
    ASSERT_TRUE(std::holds_alternative<TrustedFile>(found));
    const TrustedFile &file = std::get<TrustedFile>(found);
    // Zeroed so the bytes read end with a terminator for `EXPECT_STREQ`.
    char bytes[64] = {};
    EXPECT_EQ(read(file.file.Get(), bytes, sizeof(bytes)), 15);
    EXPECT_STREQ(bytes, "bytes of lib.so");
    EXPECT_EQ(file.status.type, plugin::platform::FileType::Regular);
    // The directory of the name, without the file.
    EXPECT_EQ(file.directoryPath, tree.Path(""));
  }

  TEST(TrustedPathTest, WalksRelativePathsFromTheWorkingDirectory)
  {
    const Tree tree;
    tree.File("lib.so");
    // The working directory is restored before anything is checked, so a failure cannot leave
    // later tests in the tree.
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof(saved)));
    ASSERT_EQ(chdir(tree.Path("").c_str()), 0);
    const std::string verdict = VerdictOn("lib.so", FileAccess::Read);
    ASSERT_EQ(chdir(saved), 0);
    // A relative path still gives an absolute resolved path.
    EXPECT_EQ(verdict, "trusted: " + tree.Path("lib.so"));
  }

  // The name's directory, not the directory that its link leads to, however
  // deep: a signature file lies beside the name that was signed.
  TEST(TrustedPathTest, FindsFilesBesideTheName)
  {
    // The link target is one or two directories deep; `SCOPED_TRACE` marks which one a failure
    // belongs to.
    for (const std::string target : {"v1/lib.so.1", "v1/lib/lib.so.1"})
    {
      SCOPED_TRACE(target);
      const Tree tree;
      tree.Directory("v1");
      tree.Directory("v1/lib");
      tree.File(target);
      tree.Link("lib.so", target);
      tree.File("lib.so.minisig");
      // A 0666 file beside the name, so the beside-lookup is held to the same checks as the walk.
      tree.File("open.minisig", 0666);
      const auto found =
          detail::OpenTrustedFile(tree.Path("lib.so"), FileAccess::Read);
      ASSERT_TRUE(std::holds_alternative<TrustedFile>(found));

      // Each name is looked up beside the already checked library and described as `VerdictOn`
      // would.
      const auto beside = [&](const std::string &name) {
        const auto other = detail::OpenTrustedFileBeside(
            std::get<TrustedFile>(found), name, FileAccess::Read);
        if (const auto *refusal = std::get_if<PathRefusal>(&other))
          return detail::Describe(*refusal);
        return "trusted: " + std::get<TrustedFile>(other).path;
      };
      EXPECT_EQ(beside("lib.so.minisig"),
                "trusted: " + tree.Path("lib.so.minisig"));
      EXPECT_EQ(beside("open.minisig"), "the file [" +
                                            tree.Path("open.minisig") +
                                            "] is writable by others (owner " +
                                            UserName() + ", mode 0666)");
      // No file of this name is created anywhere; the refused path lies in the name's directory,
      // so the lookup never looked beside the link target.
      EXPECT_EQ(beside("lib.so.1.minisig"),
                "the path [" + tree.Path("lib.so.1.minisig") +
                    "] cannot be opened: No such file or directory");
    }
  }
}

namespace tova::test
{
  // The walk keeps the directory of the name when a link in the last name
  // starts again from the root, instead of copying it beforehand.
  TEST(TrustedPathTest, KeepsTheNamesDirectoryBehindAnAbsoluteLink)
  {
    const Tree tree;
    tree.Directory("v1");
    tree.File("v1/lib.so.1");
    tree.Link("lib.so", tree.Path("v1/lib.so.1"));
    tree.File("lib.so.minisig");
    // The absolute link in the last name sends the walk back to the root, yet the directory of the
    // name must survive.
    const auto found =
        detail::OpenTrustedFile(tree.Path("lib.so"), FileAccess::Read);
    ASSERT_TRUE(std::holds_alternative<TrustedFile>(found))
        << detail::Describe(std::get<PathRefusal>(found));
    const TrustedFile &file = std::get<TrustedFile>(found);
    EXPECT_EQ(file.path, tree.Path("v1/lib.so.1"));
    // The resolved path is the target, but the directory stays the tree where the name lies.
    EXPECT_EQ(file.directoryPath, tree.Path(""));

    const auto beside =
        detail::OpenTrustedFileBeside(file, "lib.so.minisig", FileAccess::Read);
    ASSERT_TRUE(std::holds_alternative<TrustedFile>(beside))
        << detail::Describe(std::get<PathRefusal>(beside));
    // The signature is found beside the link, not beside "v1/lib.so.1".
    EXPECT_EQ(std::get<TrustedFile>(beside).path, tree.Path("lib.so.minisig"));
  }
}
