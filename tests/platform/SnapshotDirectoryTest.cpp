#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <support/Files.hpp>

#include "platform/File.hpp"
#include "platform/Snapshot.hpp"

namespace tova::test
{
  namespace
  {
    namespace fs = std::filesystem;
    using plugin::platform::CopiedSnapshot;
    using plugin::platform::FileHandle;
    using plugin::platform::SnapshotDirectory;
    using plugin::platform::SnapshotFailure;

    /// Points TMPDIR at `root` for as long as it lives.
    class TemporaryRoot
    {
    public:
      // Keeps the earlier TMPDIR, if any, so the destructor can put it back or unset it.
      explicit TemporaryRoot(const std::string &root)
      {
        if (const char *saved = getenv("TMPDIR"))
          this->saved = saved;
        setenv("TMPDIR", root.c_str(), 1);
      }
      // Not copyable: two copies would each restore TMPDIR when destroyed.
      TemporaryRoot(const TemporaryRoot &) = delete;
      TemporaryRoot &operator=(const TemporaryRoot &) = delete;
      ~TemporaryRoot()
      {
        if (this->saved)
          setenv("TMPDIR", this->saved->c_str(), 1);
        else
          unsetenv("TMPDIR");
      }

    private:
      // Empty when TMPDIR was unset before, so the destructor removes it rather than setting an
      // empty value.
      std::optional<std::string> saved;
    };

    std::vector<std::string> Listing(const std::string &directory)
    {
      std::vector<std::string> names;
      for (const auto &entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename());
      return names;
    }

    // Copies the file at path under name. A failure is recorded as a test failure, and then
    // std::get throws bad_variant_access, which ends the test.
    CopiedSnapshot CopyOf(SnapshotDirectory &snapshots, const std::string &path,
                          const std::string &name)
    {
      const FileHandle source(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      auto copied = snapshots.Copy(source.Get(), name);
      if (auto *failure = std::get_if<SnapshotFailure>(&copied))
        ADD_FAILURE() << "no copy of " << path << ": " << failure->reason;
      return std::get<CopiedSnapshot>(std::move(copied));
    }

    // Tries a copy from source and returns the failure's reason, checking that its kind is
    // Exhausted. It returns "a copy" when one was made, so the caller's comparison with an
    // expected reason fails visibly.
    std::string FailureOf(SnapshotDirectory &snapshots, int source)
    {
      auto copied = snapshots.Copy(source, "library.so");
      const auto *failure = std::get_if<SnapshotFailure>(&copied);
      if (!failure)
        return "a copy";
      EXPECT_EQ(failure->kind, SnapshotFailure::Kind::Exhausted);
      return failure->reason;
    }
  }

  TEST(SnapshotDirectoryTest, CopiesIntoAPrivateDirectoryAndRemovesEveryCopy)
  {
    const TemporaryDirectory root;
    const TemporaryDirectory files;
    const TemporaryRoot temporary(root.Path());
    WriteFile(files.Path("library.so"), "the bytes of a library");
    WriteFile(files.Path("empty.so"), "");
    // A name of NAME_MAX characters, the longest a single path component may be; its copy must
    // still hold the library's bytes at its load path.
    const std::string longName(NAME_MAX, 'x');
    {
      SnapshotDirectory snapshots;
      {
        const CopiedSnapshot first =
            CopyOf(snapshots, files.Path("library.so"), "library.so");
        const CopiedSnapshot second =
            CopyOf(snapshots, files.Path("library.so"), "library.so");
        const CopiedSnapshot empty =
            CopyOf(snapshots, files.Path("empty.so"), "empty.so");
        const CopiedSnapshot named =
            CopyOf(snapshots, files.Path("library.so"), longName);
        EXPECT_EQ(first.Bytes(), "the bytes of a library");
        EXPECT_EQ(second.Bytes(), "the bytes of a library");
        EXPECT_EQ(empty.Bytes(), "");
        EXPECT_EQ(ContentsOf(named.LoadPath()), "the bytes of a library");
        // Two copies under the same name get different load paths.
        EXPECT_NE(first.LoadPath(), second.LoadPath());

        const std::vector<std::string> directories = Listing(root.Path());
        ASSERT_EQ(directories.size(), 1u);
        // Thirteen is the length of the prefix "tova-catalog-".
        EXPECT_EQ(directories[0].substr(0, 13), "tova-catalog-");
        const std::string directory = root.Path(directories[0]);
        // owner_all is 0700: only the owner may read, write or enter.
        EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::path(first.LoadPath()).parent_path(), directory);
        // Four copies, one file each, all in the same directory.
        EXPECT_EQ(Listing(directory).size(), 4u);
      }
      // Each copy goes with its snapshot, the directory with the last.
      EXPECT_TRUE(fs::is_empty(root.Path(Listing(root.Path())[0])));
    }
    // Destroying the SnapshotDirectory also removes its private directory.
    EXPECT_TRUE(fs::is_empty(root.Path()));
  }

  // A cleaner of the temporary directory may remove the private one.
  TEST(SnapshotDirectoryTest, MakesItsDirectoryAgainOnceRemoved)
  {
    const TemporaryDirectory root;
    const TemporaryDirectory files;
    const TemporaryRoot temporary(root.Path());
    WriteFile(files.Path("library.so"), "bytes");
    SnapshotDirectory snapshots;
    CopyOf(snapshots, files.Path("library.so"), "library.so");
    // Removes the private directory after the first copy has made it.
    fs::remove_all(root.Path(Listing(root.Path())[0]));

    // The next copy makes the directory again, and there is still only one below root.
    const CopiedSnapshot copy =
        CopyOf(snapshots, files.Path("library.so"), "library.so");
    EXPECT_EQ(copy.Bytes(), "bytes");
    EXPECT_EQ(Listing(root.Path()).size(), 1u);
  }

  TEST(SnapshotDirectoryTest, SaysWhyItMakesNoCopy)
  {
    const TemporaryDirectory root;
    const TemporaryDirectory files;
    {
      // TMPDIR names a directory that does not exist, so the private directory cannot be made
      // before any source is read.
      const TemporaryRoot missing(root.Path("missing"));
      SnapshotDirectory snapshots;
      const FileHandle source(
          open(files.Path().c_str(), O_RDONLY | O_DIRECTORY));
      EXPECT_EQ(FailureOf(snapshots, source.Get()),
                "no private directory for snapshots: No such file or "
                "directory");
    }
    const TemporaryRoot temporary(root.Path());
    {
      SnapshotDirectory snapshots;
      // Opened write-only, so once the private directory exists, reading the source fails.
      const FileHandle unreadable(open(files.Path("file").c_str(),
                                       O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      EXPECT_EQ(FailureOf(snapshots, unreadable.Get()),
                "no snapshot of its file could be written");
    }
    // Once both SnapshotDirectory objects are gone, neither failed attempt has left anything under
    // root.
    EXPECT_TRUE(fs::is_empty(root.Path()));
  }
}
