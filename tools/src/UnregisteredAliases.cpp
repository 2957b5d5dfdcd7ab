/*
 * Reads a library's manifest notes and lists the aliases given to classes that no plugin note
 * registers. Plugin notes fill a set of registered class names, and aliases notes fill a map from
 * class name to its aliases. The sorted containers drop duplicates and order the lines by class,
 * then by alias.
 */
#include "UnregisteredAliases.hpp"

#include <map>
#include <set>
#include <string_view>

#include <tova/plugin/detail/ManifestFormat.hpp>

#include "binary/BinaryFile.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    namespace notes = detail::manifest;

    /// The class that a plugin or aliases note is about: its first string.
    std::string ClassOf(const std::string &description)
    {
      // With no NUL, find returns npos and substr takes the whole description, so "Foo" gives
      // "Foo".
      return description.substr(0, description.find('\0'));
    }

    /// The aliases of an aliases note: its strings after the first.
    std::vector<std::string> AliasesOf(std::string_view description)
    {
      std::vector<std::string> aliases;
      std::size_t end = description.find('\0');
      // For "Foo\0a\0b" the loop yields "a" then "b", and a trailing NUL ends it without an extra
      // alias. For "Foo\0\0b" it yields "" first, then "b".
      while (end != std::string_view::npos && end + 1 < description.size())
      {
        const std::size_t start = end + 1;
        end = description.find('\0', start);
        aliases.emplace_back(description.substr(start, end - start));
      }
      return aliases;
    }
  }

  std::vector<std::string> UnregisteredAliases(const std::string &path)
  {
    const auto read = detail::ReadNotes(path, notes::OwnerName);
    const auto *found = std::get_if<std::vector<detail::BinaryNote>>(&read);
    // A manifest that cannot be read gives no lines rather than an error.
    if (!found)
      return {};
    std::set<std::string> registered;
    std::map<std::string, std::set<std::string>> aliases;
    for (const detail::BinaryNote &note : *found)
      if (note.type == notes::PluginNote)
        registered.insert(ClassOf(note.description));
      else if (note.type == notes::AliasesNote)
        for (std::string &alias : AliasesOf(note.description))
          aliases[ClassOf(note.description)].insert(std::move(alias));
    std::vector<std::string> lines;
    for (const auto &[name, given] : aliases)
      if (registered.count(name) == 0)
        for (const std::string &alias : given)
          lines.push_back("alias [" + alias + "] is given to the class [" +
                          name + "], which is never registered");
    return lines;
  }
}
