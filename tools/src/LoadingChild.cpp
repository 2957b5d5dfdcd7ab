#include "LoadingChild.hpp"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "platform/ChildProcess.hpp"

namespace tova::plugin
{
  // The child process that loads a library reports its names.
  NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(PluginNames, aliases, interfaces)
}

namespace tova::plugin::tool
{
  namespace
  {
    using Bytes = std::vector<std::uint8_t>;
    using Way = platform::ChildEnd::Way;

    /// The names in the child's report, if it is one.
    std::optional<LibraryNames> NamesInReport(const Bytes &report)
    {
      const auto names = nlohmann::json::from_cbor(report, true, false);
      try
      {
        if (!names.is_discarded())
          return names.get<LibraryNames>();
      }
      catch (const nlohmann::json::exception &)
      {
      }
      return std::nullopt;
    }

    /// Why the child gave no names, or empty if it ended normally.
    std::string FailureOf(const platform::ChildEnd &end,
                          std::chrono::seconds timeout)
    {
      switch (end.way)
      {
      case Way::NoChannel:
        return "no pipe to a child process";
      case Way::NotStarted:
        return "no child process to load the library in";
      case Way::NotWatched:
        return "no way to watch the child process";
      case Way::TimedOut:
        return "the library hangs while loading (killed after " +
               std::to_string(timeout.count()) + " s)";
      case Way::Signalled:
        return "the library crashed while loading (signal " +
               std::to_string(end.code) + ": " +
               platform::SignalDescription(end.code) + ")";
      case Way::Exited:
        break;
      }
      if (end.code != 0)
        return "the library ended the process while loading (exit status " +
               std::to_string(end.code) + ")";
      return {};
    }
  }

  LoadOutcome LoadInChild(const std::string &path, std::chrono::seconds timeout)
  {
    const platform::ChildEnd end = platform::RunInChild(
        [&path] {
          // CBOR carries the library's names byte for byte: unlike JSON
          // text, it cannot fail on a name that is not UTF-8.
          return nlohmann::json::to_cbor(nlohmann::json(NamesWhenLoaded(path)));
        },
        timeout);
    std::string failure = FailureOf(end, timeout);
    if (!failure.empty())
      return {std::nullopt, std::move(failure)};
    std::optional<LibraryNames> names = NamesInReport(end.report);
    if (!names)
      return {std::nullopt, "the process that loaded the library sent an "
                            "unreadable report"};
    return {std::move(names), {}};
  }
}
