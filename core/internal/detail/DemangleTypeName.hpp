#ifndef TOVA_PLUGIN_SRC_DETAIL_DEMANGLETYPENAME_HPP_
#define TOVA_PLUGIN_SRC_DETAIL_DEMANGLETYPENAME_HPP_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tova::plugin::detail
{
  /// The most name components that the short way reads.
  inline constexpr std::size_t MaxPlainComponents = 64;

  /// The characters of a plain identifier: letters, digits, underscores.
  inline constexpr std::array<bool, 256> PlainCharacters = [] {
    std::array<bool, 256> plain{};
    for (char c = 'a'; c <= 'z'; ++c)
      plain[static_cast<unsigned char>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c)
      plain[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
      plain[static_cast<unsigned char>(c)] = true;
    plain['_'] = true;
    return plain;
  }();

  /// True for an identifier that the demangler prints as it is: letters,
  /// digits and underscores, not starting with a digit or an underscore
  /// (names such as `_GLOBAL__N_1` are printed otherwise).
  inline bool IsPlainIdentifier(std::string_view identifier)
  {
    if (identifier.empty() || identifier[0] == '_' ||
        (identifier[0] >= '0' && identifier[0] <= '9'))
      return false;
    for (const char c : identifier)
    {
      if (!PlainCharacters[static_cast<unsigned char>(c)])
        return false;
    }
    return true;
  }

  /// One identifier of a name; left uninitialised in bulk, unlike a
  /// `std::string_view`.
  struct PlainComponent
  {
    const char *data;
    std::size_t size;
  };

  /// Reads one `<length><identifier>` from the front of `rest` into
  /// `identifier`; false if it is not of that plain shape.
  inline bool ReadPlainComponent(std::string_view &rest,
                                 PlainComponent &identifier)
  {
    // No leading zero, and few enough digits not to overflow.
    if (rest.empty() || rest[0] < '1' || rest[0] > '9')
      return false;
    std::size_t length = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9';
         ++digits)
    {
      if (digits == 6)
        return false;
      length = length * 10 + static_cast<std::size_t>(rest[digits] - '0');
    }
    if (length > rest.size() - digits)
      return false;
    identifier = {rest.data() + digits, length};
    rest.remove_prefix(digits + length);
    return IsPlainIdentifier({identifier.data, identifier.size});
  }

  /// The plain identifiers of `symbol`, `<length><identifier>` or
  /// `N<length><identifier>...E` with at least two; false for any other
  /// shape.
  inline bool ReadPlainComponents(std::string_view symbol,
                                  PlainComponent *components,
                                  std::size_t &count)
  {
    count = 0;
    if (symbol.empty() || symbol[0] != 'N')
    {
      count = 1;
      return ReadPlainComponent(symbol, components[0]) && symbol.empty();
    }
    symbol.remove_prefix(1);
    while (!symbol.empty() && symbol[0] != 'E')
    {
      if (count == MaxPlainComponents ||
          !ReadPlainComponent(symbol, components[count++]))
        return false;
    }
    return count >= 2 && symbol == "E";
  }

  /// \brief Appends to `readable` the readable form of the ABI type names
  /// that plugin classes and interfaces mostly have, without the general
  /// demangler.
  ///
  /// Reads `<length><identifier>` and `N<length><identifier>...E` with at
  /// least two plain identifiers, which `__cxa_demangle` prints joined by
  /// `::`; returns false, leaving `readable` as it was, for anything else,
  /// which the caller hands to `__cxa_demangle`.
  inline bool AppendPlainTypeName(std::string_view symbol,
                                  std::string &readable)
  {
    PlainComponent components[MaxPlainComponents];
    std::size_t count = 0;
    if (!ReadPlainComponents(symbol, components, count))
      return false;
    std::size_t size = 2 * (count - 1);
    for (std::size_t i = 0; i < count; ++i)
      size += components[i].size;
    // One growth, then plain copies.
    std::size_t at = readable.size();
    readable.resize(at + size);
    for (std::size_t i = 0; i < count; ++i)
    {
      if (i != 0)
      {
        readable[at++] = ':';
        readable[at++] = ':';
      }
      std::copy_n(components[i].data, components[i].size, &readable[at]);
      at += components[i].size;
    }
    return true;
  }

  /// `AppendPlainTypeName` into an emptied `readable`, which is left
  /// unspecified when it returns false.
  inline bool DemanglePlainTypeName(std::string_view symbol,
                                    std::string &readable)
  {
    readable.clear();
    return AppendPlainTypeName(symbol, readable);
  }
}

#endif
