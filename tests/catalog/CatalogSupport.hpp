#ifndef TOVA_TESTS_CATALOG_CATALOGSUPPORT_HPP_
#define TOVA_TESTS_CATALOG_CATALOGSUPPORT_HPP_

#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <utility>

#include <support/Placeholders.hpp>

namespace tova::test
{
  namespace fs = std::filesystem;

  /// A directory of its own, removed with everything in it at the end.
  class TemporaryDirectory
  {
  public:
    TemporaryDirectory()
    {
      std::string name = (fs::temp_directory_path() / "catalog-test-XXXXXX");
      this->path = mkdtemp(name.data()) ? name : std::string();
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    ~TemporaryDirectory()
    {
      std::error_code ignored;
      fs::remove_all(this->path, ignored);
    }
    std::string Path(const std::string &name = "") const
    {
      return name.empty() ? this->path : this->path + "/" + name;
    }

  private:
    std::string path;
  };

  /// `text` with "{tree}" spelled as `tree` and "{user}" as the effective
  /// user's name, as a test's expected messages name them.
  inline std::string WithTreeAndUser(const std::string &text,
                                     const std::string &tree)
  {
    return WithPlaceholders(text, {{"{tree}", tree}});
  }

  inline std::string ContentsOf(const std::string &path)
  {
    // Block by block: character by character, the sanitizers make a
    // library's copy take a quarter of a second.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }

  inline void WriteFile(const std::string &path, const std::string &contents)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  }

  /// Puts a copy of `library` at `path` as a new file (a new inode), the
  /// way a package manager installs one.
  inline void Install(const std::string &library, const std::string &path)
  {
    WriteFile(path + ".new", ContentsOf(library));
    fs::rename(path + ".new", path);
  }

  /// Overwrites the file at `path` in place with `library`'s bytes, as
  /// `cp library path` does.
  inline void OverwriteInPlace(const std::string &library,
                               const std::string &path)
  {
    WriteFile(path, ContentsOf(library));
  }

  /// How many objects the platform's loader has loaded in this process.
  /// The whole message that refuses the greeter's plugin
  /// (catalog_fixture::Hello) in `library`, for the reason `why`.
  inline std::string HelloUnusable(const std::string &library,
                                   const std::string &why)
  {
    return "[tova::plugin::Catalog] The library [" + library +
           "] of the plugin [catalog_fixture::Hello] cannot be used: " + why +
           ".\n";
  }

  inline int LoadedObjects()
  {
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info *, std::size_t,
                       void *data) { return ++*static_cast<int *>(data), 0; },
                    &count);
    return count;
  }

  /// Runs `action` on another thread; ends the program when it has not
  /// returned within a minute, so that a hang fails the test.
  template <class Action>
  void WithWatchdog(const char *what, Action action)
  {
    // The action may capture the standard error stream meanwhile.
    FILE *const err = fdopen(dup(STDERR_FILENO), "w");
    std::future<void> done = std::async(std::launch::async, action);
    if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready)
    {
      std::fclose(err);
      return done.get();
    }
    std::fprintf(err, "%s did not return within a minute\n", what);
    std::fflush(err);
    std::_Exit(EXIT_FAILURE);
  }

  /// Points TMPDIR, where catalogs keep their snapshots, at a directory of
  /// the test's, to see that nothing is left there.
  class PrivateTemporaryRoot
  {
  public:
    PrivateTemporaryRoot() { setenv("TMPDIR", this->root.Path().c_str(), 1); }
    ~PrivateTemporaryRoot() { unsetenv("TMPDIR"); }
    /// Whether a catalog's snapshot directory is there.
    bool HoldsSnapshots() const
    {
      for (const auto &entry : fs::directory_iterator(this->root.Path()))
        if (entry.path().filename().string().rfind("tova-catalog-", 0) == 0)
          return true;
      return false;
    }

  private:
    TemporaryDirectory root;
  };
}

#endif
