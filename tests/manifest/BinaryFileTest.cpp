// The reader of libraries on a file that its caller has already opened.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tova/plugin/detail/ManifestFormat.hpp>

#include "binary/BinaryFile.hpp"
#include "support/Files.hpp"

namespace
{
  using tova::plugin::ManifestError;
  using tova::plugin::detail::BinaryFile;
  using tova::plugin::detail::BinaryNote;
  using tova::test::ContentsOf;
  using tova::test::TemporaryDirectory;
  using tova::test::WriteFile;

  constexpr const char *Owner = tova::plugin::detail::manifest::OwnerName;

  /// A descriptor open for reading, closed at the end.
  class OpenFile
  {
  public:
    // Opens the file read-only with O_CLOEXEC, so the descriptor is not passed on across exec; a
    // failed open leaves -1 here.
    explicit OpenFile(const std::string &path)
      : descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    // Copying is deleted so that exactly one object closes the descriptor.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() { close(this->descriptor); }

    const int descriptor;
  };

  // When read holds an error rather than notes, this fails the current test without stopping it
  // and returns an empty list, so the caller's size checks report the mismatch as well.
  std::vector<BinaryNote> NotesOf(const BinaryFile::NotesOrError &read)
  {
    const auto *notes = std::get_if<std::vector<BinaryNote>>(&read);
    EXPECT_NE(notes, nullptr);
    return notes ? *notes : std::vector<BinaryNote>();
  }

  TEST(BinaryFile, ReadsFromADescriptorAsFromAPathAndLeavesItOpen)
  {
    const OpenFile file(MANIFEST_FIXTURE_PARTS);
    std::vector<BinaryNote> read;
    {
      // The reader lives only in this block, so by the fcntl check below it has already been
      // destroyed.
      const BinaryFile::Opened opened =
          BinaryFile::Open(file.descriptor, MANIFEST_FIXTURE_PARTS);
      ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BinaryFile>>(opened));
      read =
          NotesOf(std::get<std::unique_ptr<BinaryFile>>(opened)->Notes(Owner));
    }
    // The path-based ReadNotes gives the reference. An empty reference would make the comparison
    // prove nothing, hence the assertion.
    const std::vector<BinaryNote> expected =
        NotesOf(tova::plugin::detail::ReadNotes(MANIFEST_FIXTURE_PARTS, Owner));
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t at = 0; at < read.size(); ++at)
    {
      EXPECT_EQ(read[at].type, expected[at].type);
      EXPECT_EQ(read[at].description, expected[at].description);
    }
    // The caller's descriptor outlives the reader.
    EXPECT_NE(fcntl(file.descriptor, F_GETFD), -1);
  }

  TEST(BinaryFile, NamesTheGivenPathWhenADescriptorCannotBeRead)
  {
    TemporaryDirectory directory;
    WriteFile(directory.Path("text"), "no library at all");
    // The bracketed name in each message is the path given to Open. Only the reason differs: a
    // directory counts as no regular file, and plain text as no ELF file.
    const struct
    {
      std::string path;
      std::string message;
    } cases[] = {
        {directory.Path(), "Cannot read the manifest of [" + directory.Path() +
                               "]: not a regular file"},
        {directory.Path("text"), "Cannot read the manifest of [" +
                                     directory.Path("text") +
                                     "]: not an ELF file"},
    };
    for (const auto &failure : cases)
    {
      SCOPED_TRACE(failure.path);
      const OpenFile file(failure.path);
      const BinaryFile::Opened opened =
          BinaryFile::Open(file.descriptor, failure.path);
      ASSERT_TRUE(std::holds_alternative<ManifestError>(opened));
      EXPECT_EQ(std::get<ManifestError>(opened).message, failure.message);
      // F_GETFD returns -1 only for a closed descriptor, so a failed Open must leave the caller's
      // descriptor open too.
      EXPECT_NE(fcntl(file.descriptor, F_GETFD), -1);
    }
  }

  TEST(BinaryFile, TellsALibraryCutShortOrUnfinishedFromItsDescriptor)
  {
    const std::string library = ContentsOf(MANIFEST_FIXTURE_PARTS);
    TemporaryDirectory directory;
    // Each case gives the expected IsTruncated and MayStillBeWritten results for the same bytes
    // and length. A 16 KiB prefix is both, a 10-byte prefix or all zeros is only the second, and
    // text is neither.
    const struct
    {
      const char *what;
      std::string contents;
      bool truncated;
      bool unfinished;
    } cases[] = {
        {"the whole library", library, false, false},
        // Inside its loaded segments, whether or not debugging information
        // follows them.
        {"its first 16 KiB", library.substr(0, 16384), true, true},
        {"a part of its header", library.substr(0, 10), false, true},
        {"zeros", std::string(library.size(), '\0'), false, true},
        {"text", "no library at all", false, false},
    };
    for (const auto &file : cases)
    {
      SCOPED_TRACE(file.what);
      // Every case rewrites the same file and opens it afresh, so each descriptor sees only that
      // case's contents.
      WriteFile(directory.Path("file.so"), file.contents);
      const OpenFile opened(directory.Path("file.so"));
      EXPECT_EQ(
          BinaryFile::IsTruncated(opened.descriptor, file.contents.size()),
          file.truncated);
      EXPECT_EQ(BinaryFile::MayStillBeWritten(opened.descriptor,
                                              file.contents.size()),
                file.unfinished);
    }
  }
}
