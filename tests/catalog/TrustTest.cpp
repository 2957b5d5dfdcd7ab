// Who may have written a library: the catalog refuses, by default, a library
// that anyone but root and the user could have planted or changed; and the
// sealed snapshots that it loads from leave nothing on disk.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <support/RefusedCall.hpp>
#include <tova/plugin/Catalog.hpp>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::CatalogFileState;
    using plugin::CatalogFileTrust;
    using Greeter = catalog_fixture::Greeter;

    void GiveAway(const std::string &path)
    {
      const passwd *nobody = getpwnam("nobody");
      ASSERT_TRUE(nobody);
      ASSERT_EQ(0, lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid));
    }

    /// A plugin directory "plugins" with the greeter in it, modes set
    /// whatever the umask, in a directory of the test's own under /tmp.
    class PluginTree
    {
    public:
      PluginTree()
      {
        this->Directory("plugins");
        this->Library("plugins/greeter.so");
      }
      void Directory(const std::string &name, mode_t mode = 0755) const
      {
        fs::create_directory(this->Path(name));
        chmod(this->Path(name).c_str(), mode);
      }
      void Library(const std::string &name, mode_t mode = 0644) const
      {
        Install(TOVA_CATALOG_GREETER_1, this->Path(name));
        chmod(this->Path(name).c_str(), mode);
      }
      std::string Path(const std::string &name) const
      {
        return this->root.Path(name);
      }
      /// `text` with "{tree}" and "{user}" spelled out.
      std::string Expanded(std::string text) const
      {
        return WithTreeAndUser(std::move(text), this->root.Path());
      }

    private:
      TemporaryDirectory root;
    };

    std::string UsedAllTheSame(const std::string &library,
                               const std::string &why)
    {
      return "[tova::plugin::Catalog] The library [" + library +
             "] is not trusted, and is used all the same: " + why + ".\n";
    }

    struct TrustCase
    {
      const char *name;
      bool needsRoot;
      std::function<void(const PluginTree &)> change;
      /// Why the library is refused; empty for one that is trusted.
      std::string distrust;
    };

    const std::string InOpen =
        "the directory [{tree}/open] is writable by others (owner {user}, "
        "mode 0777)";

    std::vector<TrustCase> TrustCases()
    {
      return {
          {"WorldWritableDirectory", false,
           [](const PluginTree &tree)
           { chmod(tree.Path("plugins").c_str(), 0777); },
           "the directory [{tree}/plugins] is writable by others (owner "
           "{user}, mode 0777)"},
          {"GroupWritableDirectory", false,
           [](const PluginTree &tree)
           { chmod(tree.Path("plugins").c_str(), 0775); },
           "the directory [{tree}/plugins] is writable by its group (owner "
           "{user}, mode 0775)"},
          {"WorldWritableFile", false,
           [](const PluginTree &tree)
           { chmod(tree.Path("plugins/greeter.so").c_str(), 0666); },
           "the file [{tree}/plugins/greeter.so] is writable by others (owner "
           "{user}, mode 0666)"},
          {"FileOfAnotherUser", true,
           [](const PluginTree &tree)
           { GiveAway(tree.Path("plugins/greeter.so")); },
           "the file [{tree}/plugins/greeter.so] is owned by another user "
           "(owner nobody, mode 0644)"},
          {"DirectoryOfAnotherUser", true,
           [](const PluginTree &tree) { GiveAway(tree.Path("plugins")); },
           "the directory [{tree}/plugins] is owned by another user (owner "
           "nobody, mode 0755)"},
          {"LinkIntoAWorldWritableDirectory", false,
           [](const PluginTree &tree)
           {
             tree.Directory("open", 0777);
             tree.Library("open/greeter.so");
             fs::remove(tree.Path("plugins/greeter.so"));
             fs::create_symlink("../open/greeter.so",
                                tree.Path("plugins/greeter.so"));
           },
           InOpen},
          {"LinkIntoADirectoryOfAnotherUser", true,
           [](const PluginTree &tree)
           {
             tree.Directory("theirs");
             tree.Library("theirs/greeter.so");
             GiveAway(tree.Path("theirs"));
             fs::remove(tree.Path("plugins/greeter.so"));
             fs::create_symlink(tree.Path("theirs/greeter.so"),
                                tree.Path("plugins/greeter.so"));
           },
           "the directory [{tree}/theirs] is owned by another user (owner "
           "nobody, mode 0755)"},
          // Under /tmp, as every case: the sticky bit keeps others from
          // replacing what the user owns there.
          {"OwnDirectoryUnderStickyTmp", false, [](const PluginTree &) {}, ""},
          {"StickyWorldWritableDirectory", false,
           [](const PluginTree &tree)
           { chmod(tree.Path("plugins").c_str(), 01777); },
           ""},
      };
    }

    class TrustTest : public testing::TestWithParam<TrustCase>
    {
    protected:
      void SetUp() override
      {
        if (GetParam().needsRoot && geteuid() != 0)
          GTEST_SKIP() << "only root can give a file to another user";
        GetParam().change(this->tree);
      }

      /// A catalog of the tree's plugin directory, scanned.
      std::unique_ptr<Catalog> Scanned(CatalogFileTrust trust,
                                       std::string &messages,
                                       plugin::CatalogScanReport &report)
      {
        Catalog::Options options;
        options.fileTrust = trust;
        auto catalog = std::make_unique<Catalog>(options);
        catalog->AddSearchPath(this->tree.Path("plugins"));
        messages = StderrOf([&] { report = catalog->Scan(); });
        return catalog;
      }

      PluginTree tree;
      std::string library = this->tree.Path("plugins/greeter.so");
      std::string distrust = this->tree.Expanded(GetParam().distrust);
    };
  }

  TEST_P(TrustTest, IsRefusedByDefaultBeforeAnyCodeRuns)
  {
    std::string messages;
    plugin::CatalogScanReport report;
    const auto catalog =
        this->Scanned(CatalogFileTrust::Refuse, messages, report);
    EXPECT_EQ("", messages);
    ASSERT_EQ(1u, report.files.size());
    EXPECT_EQ(this->library, report.files[0].path);
    EXPECT_EQ(this->distrust, report.files[0].distrust);
    const int before = LoadedObjects();
    std::shared_ptr<Greeter> greeter;
    messages = StderrOf([&] { greeter = catalog->Create<Greeter>("hello"); });
    if (this->distrust.empty())
    {
      EXPECT_EQ(CatalogFileState::Described, report.files[0].state);
      EXPECT_EQ("", messages);
      ASSERT_TRUE(greeter);
      EXPECT_EQ(1, greeter->Build());
      return;
    }
    EXPECT_EQ(CatalogFileState::Untrusted, report.files[0].state);
    EXPECT_FALSE(report.files[0].manifest);
    EXPECT_TRUE(catalog->AllPlugins().empty());
    EXPECT_EQ(HelloUnusable(this->library, this->distrust), messages);
    EXPECT_FALSE(greeter);
    EXPECT_FALSE(catalog->Instantiate("catalog_fixture::Hello"));
    EXPECT_EQ(before, LoadedObjects());
  }

  TEST_P(TrustTest, IsUsedAfterAWarningOrWithoutAWordWhenAsked)
  {
    for (const CatalogFileTrust trust :
         {CatalogFileTrust::Warn, CatalogFileTrust::Off})
    {
      const std::string warning =
          trust == CatalogFileTrust::Off || this->distrust.empty()
              ? ""
              : UsedAllTheSame(this->library, this->distrust);
      std::string messages;
      plugin::CatalogScanReport report;
      const auto catalog = this->Scanned(trust, messages, report);
      EXPECT_EQ(warning, messages);
      ASSERT_EQ(1u, report.files.size());
      EXPECT_EQ(CatalogFileState::Described, report.files[0].state);
      std::shared_ptr<Greeter> greeter;
      EXPECT_EQ(warning, StderrOf([&]
                                  { greeter = catalog->Create<Greeter>("hello"); }));
      ASSERT_TRUE(greeter);
      EXPECT_EQ(1, greeter->Build());
    }
  }

  INSTANTIATE_TEST_SUITE_P(Cases, TrustTest, testing::ValuesIn(TrustCases()),
                           [](const auto &info) { return info.param.name; });

  // The load checks again, on the descriptor that it reads the snapshot
  // from: a file opened to others after the scan is refused, and used again
  // once it is closed to them, without a refresh.
  TEST(TrustAtLoadTest, TheLoadChecksTheFileAgain)
  {
    PluginTree tree;
    const std::string library = tree.Path("plugins/greeter.so");
    Catalog catalog;
    catalog.AddSearchPath(tree.Path("plugins"));
    catalog.Scan();
    chmod(library.c_str(), 0646);
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(HelloUnusable(library, tree.Expanded("the file [{tree}/plugins/"
                                              "greeter.so] is writable by "
                                              "others (owner {user}, mode "
                                              "0646)")),
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    EXPECT_FALSE(greeter);
    EXPECT_FALSE(catalog.IsLoaded("hello"));
    chmod(library.c_str(), 0644);
    greeter = catalog.Create<Greeter>("hello");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(1, greeter->Build());
  }

  // Another file renamed into the scanned one's place, which others may
  // write, holding the same plugins: only the check of the load sees it.
  TEST(TrustAtLoadTest, AFileSwappedInAfterTheScanIsChecked)
  {
    PluginTree tree;
    const std::string library = tree.Path("plugins/greeter.so");
    Catalog catalog;
    catalog.AddSearchPath(tree.Path("plugins"));
    catalog.Scan();
    tree.Library("plugins/swapped.so", 0666);
    fs::rename(tree.Path("plugins/swapped.so"), library);
    std::shared_ptr<Greeter> greeter;
    EXPECT_EQ(HelloUnusable(library, tree.Expanded("the file [{tree}/plugins/"
                                              "greeter.so] is writable by "
                                              "others (owner {user}, mode "
                                              "0666)")),
              StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); }));
    EXPECT_FALSE(greeter);
  }
}

namespace tova::test
{
  namespace
  {
    /// Runs `check` in a child process whose memfd_create fails, as on a
    /// system that forbids memory files, and expects it to pass; what it
    /// says of a failure is on the standard error stream.
    void ExpectPassesWithoutMemoryFiles(const std::function<bool()> &check)
    {
      ExpectPassesWithCallRefused({__NR_memfd_create}, check);
    }

    /// The warning of a library loaded from a file snapshot.
    std::string LoadedFromFile(const std::string &path)
    {
      return "[tova::plugin::Catalog] The library [" + path +
             "] is loaded from a snapshot in the temporary directory, since "
             "the system refuses sealed memory files: no sealable memory "
             "file could be made: Operation not permitted.\n";
    }

    /// Replaces the library with another file, refreshes and makes an
    /// instance of the new file: one more library loaded.
    std::shared_ptr<Greeter> LoadAnother(Catalog &catalog,
                                         const std::string &path)
    {
      Install(TOVA_CATALOG_GREETER_LEAN, path);
      catalog.Refresh();
      return catalog.Create<Greeter>("hello");
    }
  }

  // A process killed while it loads leaves nothing behind: the snapshots
  // never touch the disk.
  TEST(SealedSnapshotTest, AProcessKilledWhileLoadingLeavesNothingOnDisk)
  {
    TemporaryDirectory directory;
    TemporaryDirectory temporaryRoot;
    int loads[2];
    ASSERT_EQ(0, pipe(loads));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
      close(loads[0]);
      setenv("TMPDIR", temporaryRoot.Path().c_str(), 1);
      Catalog catalog;
      catalog.AddSearchPath(directory.Path());
      std::vector<std::shared_ptr<Greeter>> instances;
      // Loads until it is killed; one byte after each load.
      while (true)
      {
        instances.push_back(LoadAnother(catalog, directory.Path("greeter.so")));
        if (write(loads[1], "l", 1) != 1)
          _exit(1);
      }
    }
    close(loads[1]);
    char loaded[3];
    // A few loads made; the child is in the middle of the next.
    const bool loading = read(loads[0], loaded, 3) > 0;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(loads[0]);
    EXPECT_TRUE(loading);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::is_empty(temporaryRoot.Path()));
  }
}

namespace tova::test
{
  TEST(SealedSnapshotTest, FileSnapshotsServeWhereMemoryFilesAreRefused)
  {
    TemporaryDirectory directory;
    const PrivateTemporaryRoot temporaryRoot;
    const std::string path = directory.Path("greeter.so");
    Install(TOVA_CATALOG_GREETER_1, path);
    const std::string expected = LoadedFromFile(path);
    ExpectPassesWithoutMemoryFiles([&]
    {
      std::shared_ptr<Greeter> greeter;
      std::string written;
      {
        Catalog catalog;
        catalog.AddSearchPath(directory.Path());
        catalog.Scan();
        written =
            StderrOf([&] { greeter = catalog.Create<Greeter>("hello"); });
      }
      const bool loaded = greeter && greeter->Build() == 1;
      const bool cleared = !temporaryRoot.HoldsSnapshots();
      if (written != expected)
        std::fprintf(stderr, "wrote: %s", written.c_str());
      return written == expected && loaded && cleared;
    });
  }

  // A plugin's companions beside it load from file snapshots too, named by
  // their files, and their copies go as the plugin's does.
  TEST(SealedSnapshotTest, FileSnapshotsServeCompanionsToo)
  {
    TemporaryDirectory directory;
    const PrivateTemporaryRoot temporaryRoot;
    const std::string path = directory.Path("companioned.so");
    const std::string core = directory.Path("libcompanion-core.so");
    const std::string base = directory.Path("deep/libcompanion-base.so");
    fs::create_directory(directory.Path("deep"));
    Install(TOVA_CATALOG_COMPANIONED, path);
    Install(TOVA_CATALOG_COMPANION_CORE, core);
    Install(TOVA_CATALOG_COMPANION_BASE, base);
    const std::string expected =
        LoadedFromFile(path) + LoadedFromFile(core) + LoadedFromFile(base);
    ExpectPassesWithoutMemoryFiles([&] {
      std::shared_ptr<Greeter> greeter;
      std::string written;
      {
        Catalog catalog;
        catalog.AddSearchPath(directory.Path());
        catalog.Scan();
        written = StderrOf([&] {
          greeter = catalog.Create<Greeter>("catalog_fixture::Companioned");
        });
      }
      const bool loaded = greeter && greeter->Build() == 42;
      const bool cleared = !temporaryRoot.HoldsSnapshots();
      if (written != expected)
        std::fprintf(stderr, "wrote: %s", written.c_str());
      return written == expected && loaded && cleared;
    });
  }

  TEST(SealedSnapshotTest, FileSnapshotsAreCheckedForTheirSignatureToo)
  {
    TemporaryDirectory directory;
    const PrivateTemporaryRoot temporaryRoot;
    const std::string path = directory.Path("greeter.so");
    Install(Signed("greeter.so"), path);
    Install(Signed("greeter.so.minisig"), path + ".minisig");
    const std::string inFile = LoadedFromFile(path);
    const std::string changed =
        "[tova::plugin::Catalog] The library [" + path +
        "] of the plugin [catalog_fixture::Hello] cannot be used: its "
        "signature does not match its bytes (key id " +
        KeyIdOf(Signed("trusted.pub")) + ").\n";
    ExpectPassesWithoutMemoryFiles([&] {
      std::shared_ptr<Greeter> signedGreeter;
      std::shared_ptr<Greeter> otherGreeter;
      std::string written;
      {
        // Both see the signed build; the second loads after another build
        // has been written in its place.
        Catalog first;
        Catalog second;
        for (Catalog *catalog : {&first, &second})
        {
          catalog->AddTrustedKey(ContentsOf(Signed("trusted.pub")));
          catalog->AddSearchPath(directory.Path());
          catalog->Scan();
        }
        written =
            StderrOf([&] { signedGreeter = first.Create<Greeter>("hello"); });
        written += StderrOf([&] {
          OverwriteInPlace(TOVA_CATALOG_GREETER_2, path);
          otherGreeter = second.Create<Greeter>("hello");
        });
      }
      const bool loaded = signedGreeter && signedGreeter->Build() == 1;
      // The refused copy goes with the accepted one.
      const bool cleared = !temporaryRoot.HoldsSnapshots();
      if (written != inFile + inFile + changed)
        std::fprintf(stderr, "wrote: %s", written.c_str());
      return written == inFile + inFile + changed && loaded && !otherGreeter &&
             cleared;
    });
  }
}
