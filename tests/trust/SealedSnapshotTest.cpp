#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <support/Files.hpp>
#include <support/RefusedCall.hpp>

#include "platform/Snapshot.hpp"

namespace tova::test
{
  namespace
  {
    using Descriptor = plugin::platform::FileHandle;
    using plugin::platform::SealedSnapshot;
    using plugin::platform::SnapshotFailure;

    // Like CopyOf elsewhere: a failure is recorded, then std::get throws bad_variant_access and
    // ends the test.
    SealedSnapshot SnapshotOf(const std::string &path)
    {
      const Descriptor source(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      auto made = SealedSnapshot::Copy(source.Get(), "test");
      if (auto *failure = std::get_if<SnapshotFailure>(&made))
        ADD_FAILURE() << "no snapshot of " << path << ": " << failure->reason;
      return std::get<SealedSnapshot>(std::move(made));
    }

    /// Which build of the identity library `library` is.
    int IdentityOf(void *library)
    {
      // Each identity fixture exports TovaTrustIdentity returning its build number; -1 means the
      // symbol is absent.
      const auto identity =
          reinterpret_cast<int (*)()>(dlsym(library, "TovaTrustIdentity"));
      return identity ? identity() : -1;
    }

    std::size_t OpenDescriptors()
    {
      // The iterator's own descriptor is among the entries, but it is open during every count, so
      // two counts still compare.
      const std::filesystem::directory_iterator listing("/proc/self/fd");
      return static_cast<std::size_t>(
          std::distance(begin(listing), end(listing)));
    }

    /// Sets the soft limit of descriptors for as long as it lives.
    class DescriptorLimit
    {
    public:
      // The soft limit is capped at the hard limit, which setrlimit would otherwise refuse.
      explicit DescriptorLimit(rlim_t soft)
      {
        getrlimit(RLIMIT_NOFILE, &this->saved);
        rlimit lowered = this->saved;
        lowered.rlim_cur = std::min(soft, this->saved.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
      }
      DescriptorLimit(const DescriptorLimit &) = delete;
      DescriptorLimit &operator=(const DescriptorLimit &) = delete;
      ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &this->saved); }

    private:
      // The limits in force before, restored on destruction.
      rlimit saved;
    };
  }

  TEST(SealedSnapshotTest, HoldsTheBytesUnderEverySeal)
  {
    const SealedSnapshot snapshot = SnapshotOf(TOVA_TRUST_IDENTITY_1);
    EXPECT_EQ(snapshot.Bytes(), ContentsOf(TOVA_TRUST_IDENTITY_1));

    // The load path opens for writing; it is the seals, not permissions, that must refuse each
    // change below.
    const Descriptor writable(open(snapshot.LoadPath().c_str(), O_RDWR));
    ASSERT_TRUE(writable) << snapshot.LoadPath();
    EXPECT_EQ(fcntl(writable.Get(), F_GET_SEALS),
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    // A write at offset 0 is refused by F_SEAL_WRITE; one at the end would grow the file, and
    // F_SEAL_GROW refuses that.
    EXPECT_EQ(pwrite(writable.Get(), "x", 1, 0), -1);
    EXPECT_EQ(pwrite(writable.Get(), "x", 1, snapshot.Bytes().size()), -1);
    // Truncating to 0 shrinks and truncating to one byte more grows; each is refused by its seal.
    EXPECT_EQ(ftruncate(writable.Get(), 0), -1);
    EXPECT_EQ(ftruncate(writable.Get(), snapshot.Bytes().size() + 1), -1);
    // F_SEAL_SEAL forbids adding any further seal.
    EXPECT_EQ(fcntl(writable.Get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1);
    // A writable shared mapping is refused while F_SEAL_WRITE is set.
    EXPECT_EQ(
        mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, writable.Get(), 0),
        MAP_FAILED);
    EXPECT_EQ(snapshot.Bytes(), ContentsOf(TOVA_TRUST_IDENTITY_1));
  }

  TEST(SealedSnapshotTest, LoadsTheCopiedBytesWhateverBecomesOfTheFile)
  {
    const TemporaryDirectory directory;
    const std::string path = directory.Path("library.so");
    WriteFile(path, ContentsOf(TOVA_TRUST_IDENTITY_1));
    const SealedSnapshot snapshot = SnapshotOf(path);

    // Overwrites the source after the snapshot; the snapshot keeps build 1.
    WriteFile(path, ContentsOf(TOVA_TRUST_IDENTITY_2));
    void *library = dlopen(snapshot.LoadPath().c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(IdentityOf(library), 1);
    EXPECT_EQ(snapshot.Bytes(), ContentsOf(TOVA_TRUST_IDENTITY_1));
    dlclose(library);
  }

  // Each snapshot's descriptor is closed before the next is made, so the
  // kernel gives the next one the same number.
  TEST(SealedSnapshotTest, EveryLoadIsANewLibrary)
  {
    std::vector<void *> libraries;
    std::set<std::string> paths;
    for (const char *build :
         {TOVA_TRUST_IDENTITY_1, TOVA_TRUST_IDENTITY_2, TOVA_TRUST_IDENTITY_3})
    {
      const SealedSnapshot snapshot = SnapshotOf(build);
      paths.insert(snapshot.LoadPath());
      libraries.push_back(dlopen(snapshot.LoadPath().c_str(), RTLD_NOW));
      ASSERT_NE(libraries.back(), nullptr) << dlerror();
    }
    // Three distinct load paths, so the loader opens each as a new library instead of returning an
    // earlier handle.
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(IdentityOf(libraries[0]), 1);
    EXPECT_EQ(IdentityOf(libraries[1]), 2);
    EXPECT_EQ(IdentityOf(libraries[2]), 3);
    for (void *library : libraries)
      dlclose(library);
  }

  TEST(SealedSnapshotTest, AThousandLoadedLibrariesKeepNoDescriptor)
  {
    // The soft limit is held at 1024 while a thousand libraries stay loaded.
    const DescriptorLimit limit(1024);
    const std::size_t openBefore = OpenDescriptors();
    std::vector<void *> libraries;
    for (int load = 0; load < 1000; ++load)
    {
      // The snapshot is a temporary, destroyed once this full expression ends, after dlopen has
      // returned.
      libraries.push_back(dlopen(
          SnapshotOf(TOVA_TRUST_IDENTITY_1).LoadPath().c_str(), RTLD_NOW));
      ASSERT_NE(libraries.back(), nullptr) << load << ": " << dlerror();
    }
    // No descriptor is left by any snapshot or any loaded library.
    EXPECT_EQ(OpenDescriptors(), openBefore);
    // A thousand distinct handles: no load reused an earlier library.
    EXPECT_EQ(std::set<void *>(libraries.begin(), libraries.end()).size(),
              1000u);
    EXPECT_EQ(IdentityOf(libraries.back()), 1);
    for (void *library : libraries)
      dlclose(library);
  }

  TEST(SealedSnapshotTest, AnEmptyFileGivesNoBytes)
  {
    const TemporaryDirectory directory;
    WriteFile(directory.Path("empty"), "");
    EXPECT_TRUE(SnapshotOf(directory.Path("empty")).Bytes().empty());
  }

  TEST(SealedSnapshotTest, SaysWhyItMakesNoSnapshot)
  {
    const TemporaryDirectory directory;
    const Descriptor unreadable(
        open(directory.Path("file").c_str(), O_WRONLY | O_CREAT, 0600));
    // The descriptor is write-only, so the read fails with EBADF and the kind is Unreadable.
    auto made = SealedSnapshot::Copy(unreadable.Get(), "test");
    ASSERT_TRUE(std::holds_alternative<SnapshotFailure>(made));
    EXPECT_EQ(std::get<SnapshotFailure>(made).kind,
              SnapshotFailure::Kind::Unreadable);
    EXPECT_EQ(std::get<SnapshotFailure>(made).reason,
              "its file cannot be read: Bad file descriptor");

    // No descriptor left for the memory file: a passing shortage.
    const Descriptor source(open(TOVA_TRUST_IDENTITY_1, O_RDONLY));
    // dup gives the lowest free number. For example, if 0 to 6 are taken it returns 7, and a soft
    // limit of 7 then leaves no number free for the memory file.
    const int firstFree = dup(source.Get());
    close(firstFree);
    {
      const DescriptorLimit limit(static_cast<rlim_t>(firstFree));
      made = SealedSnapshot::Copy(source.Get(), "test");
    }
    ASSERT_TRUE(std::holds_alternative<SnapshotFailure>(made));
    EXPECT_EQ(std::get<SnapshotFailure>(made).kind,
              SnapshotFailure::Kind::Exhausted);
    EXPECT_EQ(std::get<SnapshotFailure>(made).reason,
              "no sealable memory file could be made: Too many open files");
  }

  namespace
  {
    /// Whether a snapshot made where code may not run from memory files
    /// is refused as unsupported, so that the catalog copies to a file.
    bool RefusedForCode(const std::string &path)
    {
      const Descriptor source(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      auto made = SealedSnapshot::Copy(source.Get(), "test");
      const auto *failure = std::get_if<SnapshotFailure>(&made);
      const std::string expected =
          "the system refuses to run code from memory files: Operation not "
          "permitted";
      // Passes only for the Unsupported kind with exactly this reason, which the catalog takes as
      // the sign to copy to a file instead.
      if (failure && failure->kind == SnapshotFailure::Kind::Unsupported &&
          failure->reason == expected)
        return true;
      // The child's standard error is what the parent's failed expectation points to.
      std::fprintf(stderr, "made: %s\n",
                   failure ? failure->reason.c_str() : "a snapshot");
      return false;
    }
  }

  TEST(SealedSnapshotTest, IsRefusedWhereCodeMayNotRunFromMemoryFiles)
  {
#if !defined(__x86_64__) && !defined(__aarch64__)
    // The filter matches system call numbers, which differ between architectures.
    GTEST_SKIP() << "the filter knows the calls of x86-64 and AArch64 only";
#endif
    // Every mapping that could run code, as a policy against code from
    // memory files refuses theirs.
    ExpectPassesWithCallRefused({__NR_mmap, 2, PROT_EXEC}, [] {
      return RefusedForCode(TOVA_TRUST_IDENTITY_1);
    });
  }
}
