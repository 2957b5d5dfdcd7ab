#ifndef TOVA_TESTS_SUPPORT_PLACEHOLDERS_HPP_
#define TOVA_TESTS_SUPPORT_PLACEHOLDERS_HPP_

#include <pwd.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace tova::test
{
  /// The effective user's name, as the catalog's messages give owners.
  inline std::string UserName()
  {
    const passwd *user = getpwuid(geteuid());
    return user ? user->pw_name : std::to_string(geteuid());
  }

  /// `text`, an expected message, with each placeholder of `values` (such
  /// as "{tree}") spelled out, and "{user}" as the effective user's name.
  inline std::string WithPlaceholders(
      std::string text,
      std::initializer_list<std::pair<std::string, std::string>> values)
  {
    const auto replace = [&text](const std::string &name,
                                 const std::string &value) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), value);
    };
    for (const auto &[name, value] : values)
      replace(name, value);
    replace("{user}", UserName());
    return text;
  }
}

#endif
