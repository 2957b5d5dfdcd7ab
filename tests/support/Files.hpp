#ifndef TOVA_TESTS_SUPPORT_FILES_HPP_
#define TOVA_TESTS_SUPPORT_FILES_HPP_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tova::test
{
  /// A directory of its own below `root` (the system's temporary directory
  /// unless given), removed with everything in it at the end.
  class TemporaryDirectory
  {
  public:
    explicit TemporaryDirectory(const std::filesystem::path &root =
                                    std::filesystem::temp_directory_path())
    {
      std::string name = root / "tova-test-XXXXXX";
      this->path = mkdtemp(name.data()) ? name : std::string();
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    ~TemporaryDirectory()
    {
      std::error_code ignored;
      std::filesystem::remove_all(this->path, ignored);
    }

    /// The directory, or `name` in it.
    std::string Path(const std::string &name = "") const
    {
      return name.empty() ? this->path : this->path + "/" + name;
    }

  private:
    std::string path;
  };

  inline std::string ContentsOf(const std::string &path)
  {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  inline void WriteFile(const std::string &path, const std::string &contents)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  }
}

#endif
