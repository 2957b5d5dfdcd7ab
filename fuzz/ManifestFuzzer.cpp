// ReadManifest on any file: it never crashes, reads no more than the notes'
// limit, and gives either a sorted manifest or one line naming the path.
// The search for GNU unique symbols, through the same reader of libraries,
// names each symbol once and never more bytes than the file holds. Every
// other entry of that reader runs on the same file: read from its
// descriptor, it gives what it gives from its path.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <tova/plugin/Manifest.hpp>
#include <tova/plugin/detail/ManifestFormat.hpp>

#include "FuzzInput.hpp"
#include "UniqueSymbols.hpp"
#include "binary/BinaryFile.hpp"
#include "binary/ManifestReader.hpp"

namespace
{
  using tova::fuzz::Check;

  // Strictly ascending names prove both order and uniqueness at once: "a" then "b" passes, while a
  // second "a" fails because "a" < "a" is false.
  void CheckManifest(const tova::plugin::Manifest &manifest)
  {
    for (std::size_t at = 0; at < manifest.plugins.size(); ++at)
    {
      const tova::plugin::ManifestPlugin &plugin = manifest.plugins[at];
      Check(!plugin.name.empty(), "a plugin has a name");
      Check(at == 0 || manifest.plugins[at - 1].name < plugin.name,
            "plugins are sorted by name, each once");
      // Starts at index 1 and compares each interface with the one before it, so an empty or
      // single-interface list is never checked.
      for (std::size_t index = 1; index < plugin.interfaces.size(); ++index)
        Check(plugin.interfaces[index - 1].name < plugin.interfaces[index].name,
              "interfaces are sorted by name, each once");
    }
  }

  // Building a set from `names` drops repeats, so equal sizes mean each symbol appears once. The
  // summed lengths of all names must not exceed the file's byte count.
  void CheckUniqueSymbols(const std::string &path, std::size_t size)
  {
    const std::vector<std::string> names =
        tova::plugin::tool::UniqueSymbols(path);
    std::size_t total = 0;
    for (const std::string &name : names)
      total += name.size();
    Check(std::set<std::string>(names.begin(), names.end()).size() ==
              names.size(),
          "each unique symbol is named once");
    Check(total <= size, "the names take no more than the file holds");
  }

  namespace reader = tova::plugin::detail;

  // Two results match only when they hold the same alternative. Errors must then carry equal
  // messages, and note lists must match pair by pair in type and description.
  bool SameNotes(const reader::BinaryFile::NotesOrError &left,
                 const reader::BinaryFile::NotesOrError &right)
  {
    if (left.index() != right.index())
      return false;
    if (const auto *error = std::get_if<tova::plugin::ManifestError>(&left))
      return error->message ==
             std::get<tova::plugin::ManifestError>(right).message;
    const auto &notes = std::get<std::vector<reader::BinaryNote>>(left);
    const auto &others = std::get<std::vector<reader::BinaryNote>>(right);
    // With four iterators, `std::equal` also fails when the two lists differ in length.
    return std::equal(notes.begin(), notes.end(), others.begin(), others.end(),
                      [](const auto &note, const auto &other) {
                        return note.type == other.type &&
                               note.description == other.description;
                      });
  }

  bool SameNames(const std::optional<reader::DynamicNames> &left,
                 const std::optional<reader::DynamicNames> &right)
  {
    // Both results are absent, or both are present with equal soname, needed list and run path.
    return left.has_value() == right.has_value() &&
           (!left ||
            (left->soname == right->soname && left->needed == right->needed &&
             left->runPath == right->runPath));
  }

  using ManifestOrError =
      std::variant<tova::plugin::Manifest, tova::plugin::ManifestError>;

  bool SameManifests(const ManifestOrError &left, const ManifestOrError &right)
  {
    if (left.index() != right.index())
      return false;
    if (const auto *error = std::get_if<tova::plugin::ManifestError>(&left))
      return error->message ==
             std::get<tova::plugin::ManifestError>(right).message;
    // Plugins must match in name, aliases and, pair by pair, interface name and version. Lists of
    // different lengths compare unequal.
    const auto &plugins = std::get<tova::plugin::Manifest>(left).plugins;
    const auto &others = std::get<tova::plugin::Manifest>(right).plugins;
    return std::equal(
        plugins.begin(), plugins.end(), others.begin(), others.end(),
        [](const auto &plugin, const auto &other) {
          return plugin.name == other.name && plugin.aliases == other.aliases &&
                 std::equal(plugin.interfaces.begin(), plugin.interfaces.end(),
                            other.interfaces.begin(), other.interfaces.end(),
                            [](const auto &interface, const auto &another) {
                              return interface.name == another.name &&
                                     interface.version == another.version;
                            });
        });
  }

  /// The reader's entries on the file open as `file`, of `size` bytes.
  void CheckDescriptor(int file, const std::string &path, std::size_t size)
  {
    // The results are thrown away; these calls only have to survive arbitrary bytes.
    reader::BinaryFile::IsTruncated(file, size);
    reader::BinaryFile::MayStillBeWritten(file, size);
    // Made once, then used by both the descriptor and the path readings of the notes.
    const std::string owner = tova::plugin::detail::manifest::OwnerName;
    const auto opened = reader::BinaryFile::Open(file, path);
    const auto *binary =
        std::get_if<std::unique_ptr<reader::BinaryFile>>(&opened);
    // When opening the descriptor fails, reading the notes by path must fail with the very same
    // message.
    if (!binary)
    {
      Check(SameNotes(std::get<tova::plugin::ManifestError>(opened),
                      reader::ReadNotes(path, owner)),
            "a descriptor fails as its path does");
      return;
    }
    Check((*binary)->Size() == size, "the size is the file's");
    Check(SameNotes((*binary)->Notes(owner), reader::ReadNotes(path, owner)),
          "a descriptor gives the notes its path gives");
    const std::optional<reader::DynamicNames> names =
        (*binary)->ReadDynamicNames();
    Check(SameNames(names, reader::ReadDynamicNames(path)),
          "a descriptor gives the dynamic names its path gives");
    // A run-path entry that still holds a colon would show that the list was not split.
    if (names)
      for (const std::string &directory : names->runPath)
        Check(directory.find(':') == std::string::npos,
              "the run path is split at its colons");
  }

  void CheckError(const tova::plugin::ManifestError &error,
                  const std::string &path)
  {
    const std::string prefix = "Cannot read the manifest of [" + path + "]: ";
    // `rfind` from position 0 can only match at the start, so this tests that the message begins
    // with the prefix.
    Check(error.message.rfind(prefix, 0) == 0, "the message names the path");
    Check(error.message.size() > prefix.size(), "the message says why");
    Check(error.message.find('\n') == std::string::npos,
          "the message is one line");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
  // The input lives in an in-memory file, and its `/proc/self/fd` path lets the path-taking
  // readers open exactly the bytes the descriptor holds.
  const int file = memfd_create("manifest-fuzz", MFD_CLOEXEC);
  Check(file >= 0, "an in-memory file is made");
  // A short write would leave the file smaller than `size` and make every size check below
  // meaningless.
  Check(write(file, data, size) == static_cast<ssize_t>(size),
        "the input is written");
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  // The path reading is kept in `read`, both for the comparison with the descriptor reading and
  // for the manifest or error checks.
  const auto read = tova::plugin::ReadManifest(path);
  CheckUniqueSymbols(path, size);
  CheckDescriptor(file, path, size);
  Check(SameManifests(read, tova::plugin::detail::ReadManifest(file, path)),
        "a descriptor gives the manifest its path gives");
  // The checks after this line look only at `read`, which is already in memory, so the descriptor
  // can be closed first.
  close(file);
  if (const auto *manifest = std::get_if<tova::plugin::Manifest>(&read))
    CheckManifest(*manifest);
  else
    CheckError(std::get<tova::plugin::ManifestError>(read), path);
  // Failures are reported through `Check`, so the entry returns 0 for every input.
  return 0;
}
