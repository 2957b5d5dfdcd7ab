/*
 * Turns the notes that a library carries under the manifest owner name into a Manifest. ManifestOf
 * opens the file through BinaryFile, collects those notes and feeds each one to a ManifestBuilder
 * in file order, then calls Finish. The builder splits each note into null-terminated fields and
 * dispatches on the note type. Plugin and alias notes merge into one entry per plugin name, and
 * library metadata is added at once. Plugin metadata is held back until Finish, so a plugin
 * registered by a later note still accepts it. Only the first problem is kept, and a problem left
 * after Finish turns the result into a Malformed error.
 */
#include "binary/ManifestReader.hpp"

#include <charconv>
#include <string_view>

#include <tova/plugin/detail/ManifestFormat.hpp>

#include "binary/BinaryFile.hpp"

namespace tova::plugin::detail
{
  namespace
  {
    namespace notes = manifest;
    using Fields = std::vector<std::string>;

    /// A plugin while its notes are merged.
    struct PluginEntry
    {
      /// Aliases alone make no plugin, as they make no record.
      bool registered = false;
      // The union of every alias note given for this name.
      std::set<std::string> aliases;
      // An empty version field in a plugin note is stored as no version.
      std::map<std::string, std::optional<InterfaceVersion>> interfaces;
      ManifestMetadata metadata;
    };

    /// Merges the notes of one library, as the loader merges its records;
    /// the first contradiction becomes the malformation reported.
    class ManifestBuilder
    {
    public:
      // Finish moves the collected data out and first applies the deferred plugin metadata, so it
      // belongs after the last Add and is called once.
      void Add(const BinaryNote &note);
      Manifest Finish();

      /// What is wrong with the notes added so far; empty when nothing is.
      std::string problem;

    private:
      void AddPlugin(const Fields &fields);
      void AddAliases(const Fields &fields);
      void AddMetadata(ManifestMetadata &metadata, const std::string &owner,
                       const std::string &key, const std::string &value);
      void AddPluginMetadata(const Fields &fields);
      void Fail(const std::string &what);

      ManifestMetadata metadata;
      // Being an ordered map, it makes Finish list plugins sorted by name.
      std::map<std::string, PluginEntry> plugins;
      /// Plugin metadata waits until every plugin is known.
      std::vector<Fields> pluginMetadata;
    };

    /// The null-terminated strings of a note's description; none when it
    /// does not end with a null byte.
    std::optional<Fields> SplitFields(const std::string &description)
    {
      // For example, "a\0b\0" gives {"a", "b"} and "a\0\0" gives {"a", ""}. Every accepted
      // description yields at least one field.
      if (description.empty() || description.back() != '\0')
        return std::nullopt;
      Fields fields;
      std::size_t start = 0;
      for (std::size_t end = description.find('\0'); end != std::string::npos;
           end = description.find('\0', start))
      {
        fields.push_back(description.substr(start, end - start));
        start = end + 1;
      }
      return fields;
    }

    bool ParseNumber(std::string_view text, std::uint32_t &number)
    {
      const char *const end = text.data() + text.size();
      const auto parsed = std::from_chars(text.data(), end, number);
      // The whole text must be digits: from_chars accepts no sign or spaces, and a value too large
      // for 32 bits sets an error.
      return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
    }

    /// "major.minor" read into a version; false unless it has that shape.
    bool ParseVersion(const std::string &text, InterfaceVersion &version)
    {
      // The text is split at the first dot, so "1.2.3" fails because "2.3" is not a number, and
      // "1." fails on its empty minor.
      const std::size_t dot = text.find('.');
      const std::string_view whole(text);
      return dot != std::string::npos &&
             ParseNumber(whole.substr(0, dot), version.major) &&
             ParseNumber(whole.substr(dot + 1), version.minor);
    }

    std::string VersionText(const std::optional<InterfaceVersion> &version)
    {
      if (!version)
        return "none";
      return std::to_string(version->major) + "." +
             std::to_string(version->minor);
    }

    void ManifestBuilder::Fail(const std::string &what)
    {
      // Later problems are dropped so that the message names the first contradiction.
      if (this->problem.empty())
        this->problem = what;
    }

    void ManifestBuilder::Add(const BinaryNote &note)
    {
      const std::optional<Fields> fields = SplitFields(note.description);
      if (!fields)
        return this->Fail("a note does not end with a null byte");
      const std::size_t count = fields->size();
      switch (note.type)
      {
      case notes::FormatNote:
        if (count != 1 || fields->front() != "1")
          this->Fail("the format version is not 1");
        return;
      case notes::PluginNote:
        // A plugin note holds a name followed by pairs of interface name and version, so its count
        // is odd; for example {"P", "I", "1.0"} has three.
        if (count % 2 == 0)
          return this->Fail("a plugin note has an even number of fields");
        return this->AddPlugin(*fields);
      case notes::AliasesNote:
        return this->AddAliases(*fields);
      case notes::LibraryMetadataNote:
        if (count != 2)
          return this->Fail("a library metadata note has not two fields");
        return this->AddMetadata(this->metadata, "the library", fields->at(0),
                                 fields->at(1));
      case notes::PluginMetadataNote:
        if (count != 3)
          return this->Fail("a plugin metadata note has not three fields");
        // Applied in Finish, once every plugin note has been seen.
        this->pluginMetadata.push_back(*fields);
        return;
      default:
        // Kinds of notes that later versions add are left to their readers.
        return;
      }
    }

    void ManifestBuilder::AddPlugin(const Fields &fields)
    {
      // front() exists because SplitFields always yields at least one field.
      if (fields.front().empty())
        return this->Fail("a plugin has an empty name");
      // The entry may already exist from an alias note, and operator[] creates it otherwise.
      PluginEntry &plugin = this->plugins[fields.front()];
      plugin.registered = true;
      for (std::size_t at = 1; at < fields.size(); at += 2)
      {
        const std::string &name = fields[at];
        std::optional<InterfaceVersion> version;
        if (!fields[at + 1].empty() &&
            !ParseVersion(fields[at + 1], version.emplace()))
          return this->Fail("the version [" + fields[at + 1] +
                            "] of the interface [" + name +
                            "] is not major.minor");
        const auto [known, added] = plugin.interfaces.emplace(name, version);
        // Repeating an interface with the same version is accepted. "1.0" followed by an empty
        // version is reported as "1.0 and none".
        if (!added && known->second != version)
          return this->Fail(
              "the plugin [" + fields.front() + "] records the interface [" +
              name + "] with the versions " + VersionText(known->second) +
              " and " + VersionText(version));
      }
    }

    void ManifestBuilder::AddAliases(const Fields &fields)
    {
      if (fields.front().empty())
        return this->Fail("a plugin has an empty name");
      PluginEntry &plugin = this->plugins[fields.front()];
      // Does not mark the plugin registered, so aliases for a name that no plugin note registers
      // are dropped in Finish.
      plugin.aliases.insert(fields.begin() + 1, fields.end());
    }

    void ManifestBuilder::AddMetadata(ManifestMetadata &entries,
                                      const std::string &owner,
                                      const std::string &key,
                                      const std::string &value)
    {
      if (key.empty())
        return this->Fail("a metadata key of " + owner + " is empty");
      // emplace keeps the first value. An equal repeat passes, and a different value fails.
      const auto [known, added] = entries.emplace(key, value);
      // The same entry from a header that several translation units
      // include is one entry; two values for one key are an error.
      if (!added && known->second != value)
        this->Fail("the metadata key [" + key + "] of " + owner +
                   " is given twice");
    }

    void ManifestBuilder::AddPluginMetadata(const Fields &fields)
    {
      const auto plugin = this->plugins.find(fields[0]);
      // Alias notes alone create unregistered entries, which take no metadata.
      if (plugin == this->plugins.end() || !plugin->second.registered)
        return this->Fail("metadata is given for the plugin [" + fields[0] +
                          "], which is not registered");
      this->AddMetadata(plugin->second.metadata,
                        "the plugin [" + fields[0] + "]", fields[1], fields[2]);
    }

    Manifest ManifestBuilder::Finish()
    {
      for (const Fields &fields : this->pluginMetadata)
        this->AddPluginMetadata(fields);
      Manifest manifest{std::move(this->metadata), {}};
      for (auto &[name, entry] : this->plugins)
      {
        // Skipping these leaves out names that only alias notes mention.
        if (!entry.registered)
          continue;
        ManifestPlugin plugin{
            name, std::move(entry.aliases), {}, std::move(entry.metadata)};
        // Interfaces come out sorted by name, as the map orders them.
        for (const auto &[interfaceName, version] : entry.interfaces)
          plugin.interfaces.push_back({interfaceName, version});
        manifest.plugins.push_back(std::move(plugin));
      }
      return manifest;
    }
  }

  namespace
  {
    /// The manifest in the notes of the library `opened`, named `path` in
    /// messages, or why it cannot be read.
    std::variant<Manifest, ManifestError> ManifestOf(BinaryFile::Opened opened,
                                                     const std::string &path)
    {
      if (auto *error = std::get_if<ManifestError>(&opened))
        return std::move(*error);
      auto read = std::get<std::unique_ptr<BinaryFile>>(opened)->Notes(
          notes::OwnerName);
      if (auto *error = std::get_if<ManifestError>(&read))
        return std::move(*error);
      const auto &found = std::get<std::vector<BinaryNote>>(read);
      // No notes from the manifest owner is its own kind of error, distinct from notes that are
      // malformed.
      if (found.empty())
        return ManifestFailure(ManifestErrorKind::NoManifest, path,
                               "the file has no manifest");

      ManifestBuilder builder;
      for (const BinaryNote &note : found)
        builder.Add(note);
      Manifest manifest = builder.Finish();
      // Finish has already run, but its manifest is discarded when any problem was recorded.
      if (!builder.problem.empty())
        return ManifestFailure(ManifestErrorKind::Malformed, path,
                               "malformed manifest: " + builder.problem);
      return manifest;
    }
  }

  std::variant<Manifest, ManifestError> ReadManifest(const std::string &path)
  {
    return ManifestOf(BinaryFile::Open(path), path);
  }

  std::variant<Manifest, ManifestError> ReadManifest(int descriptor,
                                                     const std::string &path)
  {
    // The descriptor stays the caller's and is not closed here.
    return ManifestOf(BinaryFile::Open(descriptor, path), path);
  }
}
