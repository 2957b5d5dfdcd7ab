// A message handler that calls the catalog again, as a retry or a logger
// that works through a plugin does: for every kind of message that the
// catalog and the loader write during its calls, the handler runs after
// the call has released its locks, and the message names the call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <catalog_fixture/Greeter.hpp>
#include <support/CapturedStderr.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Messages.hpp>

#include "CatalogSupport.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Catalog;
    using plugin::Message;
    using plugin::MessageKind;
    using Greeter = catalog_fixture::Greeter;

    const std::string instantiateCall = "tova::plugin::Catalog::Instantiate";
    const std::string createCall = "tova::plugin::Catalog::Create";
    const std::string scanCall = "tova::plugin::Catalog::Scan";

    /// What the handler received of one message.
    struct Received
    {
      MessageKind kind;
      std::string operation;

      bool operator==(const Received &other) const
      {
        return kind == other.kind && operation == other.operation;
      }
    };

    void PrintTo(const Received &received, std::ostream *out)
    {
      *out << plugin::MessageKindName(received.kind) << " from "
           << received.operation;
    }

    using Call = std::function<void(Catalog &)>;

    Call Instantiating(const std::string &name)
    {
      return [name](Catalog &catalog) { catalog.Instantiate(name); };
    }

    template <class Interface>
    Call Creating(const std::string &name)
    {
      return [name](Catalog &catalog) { catalog.Create<Interface>(name); };
    }

    Call Scanning()
    {
      return [](Catalog &catalog) { catalog.Scan(); };
    }

    struct Case
    {
      const char *label;
      /// The libraries in the catalog's one directory.
      std::vector<std::string> libraries;
      /// The call, made once and again by the handler for each message.
      Call call;
      std::vector<Received> expected;
      /// For the loader's messages about libraries without a manifest,
      /// which a scan loads when asked.
      bool loadLibrariesWithoutManifest = false;
      /// For the warnings about libraries that others may write, which a
      /// catalog uses when asked to.
      bool othersMayWrite = false;
    };

    std::vector<Case> Cases()
    {
      using Kind = MessageKind;
      return {
          {"unknown name", {}, Instantiating("nobody"),
           {{Kind::CatalogUnknownName, instantiateCall}}},
          {"ambiguous alias", {TOVA_CATALOG_GREETER_1, TOVA_CATALOG_GREETER_HI},
           Instantiating("hello"),
           {{Kind::CatalogAmbiguousAlias, instantiateCall}}},
          {"unknown name through Create", {}, Creating<Greeter>("nobody"),
           {{Kind::CatalogUnknownName, createCall}}},
          {"interface missing", {TOVA_CATALOG_GREETER_1},
           Creating<catalog_fixture::Unused>("hello"),
           {{Kind::CatalogInterfaceMissing, createCall}}},
          {"interface incompatible", {TOVA_CATALOG_GREETER_MAJOR_AHEAD},
           Creating<Greeter>("hello"),
           {{Kind::CatalogInterfaceIncompatible, createCall}}},
          {"library that lies", {TOVA_CATALOG_LYING},
           Instantiating("catalog_fixture::Counted<3>"),
           {{Kind::CatalogLibraryUnusable, instantiateCall}}},
          {"library that does not open", {TOVA_FIXTURE_NEEDS_MISSING},
           Instantiating("fixture::NeedsDependency"),
           {{Kind::LibraryNotOpened, instantiateCall},
            {Kind::CatalogLibraryUnusable, instantiateCall}}},
          {"scan of a library that others may write", {TOVA_CATALOG_GREETER_1},
           Scanning(), {{Kind::CatalogLibraryUntrustedUsed, scanCall}}, false,
           true},
          {"no hook", {TOVA_FIXTURE_NO_HOOK}, Scanning(),
           {{Kind::HookMissing, scanCall}}, true},
          {"another Info version", {TOVA_FIXTURE_BAD_VERSION}, Scanning(),
           {{Kind::IncompatibleVersion, scanCall}}, true},
          {"another Info size", {TOVA_FIXTURE_BAD_SIZE}, Scanning(),
           {{Kind::InconsistentLayout, scanCall}}, true},
          {"no records", {TOVA_FIXTURE_NULL_OUTPUT}, Scanning(),
           {{Kind::RecordsNotProvided, scanCall}}, true},
          {"a table that lies", {TOVA_FIXTURE_TABLE_ON_HEAP}, Scanning(),
           {{Kind::TableRefused, scanCall}}, true},
      };
    }
  }

  TEST(HandlerTest, AHandlerMayCallTheCatalogAgainForEveryKindOfMessage)
  {
    for (const Case &each : Cases())
    {
      SCOPED_TRACE(each.label);
      TemporaryDirectory directory;
      for (std::size_t index = 0; index < each.libraries.size(); ++index)
      {
        const std::string path = directory.Path(std::to_string(index) + ".so");
        Install(each.libraries[index], path);
        if (each.othersMayWrite)
          chmod(path.c_str(), 0666);
      }
      Catalog::Options options;
      options.loadLibrariesWithoutManifest = each.loadLibrariesWithoutManifest;
      if (each.othersMayWrite)
        options.fileTrust = plugin::CatalogFileTrust::Warn;
      Catalog catalog(options);
      catalog.AddSearchPath(directory.Path());
      StderrOf([&] { catalog.Scan(); });

      std::vector<Received> received;
      plugin::SetMessageHandler(
          [&](const Message &message)
          {
            received.push_back({message.kind, std::string(message.operation)});
            each.call(catalog);
          });
      std::string written;
      WithWatchdog(each.label,
                   [&] { written = StderrOf([&] { each.call(catalog); }); });
      plugin::SetMessageHandler(nullptr);
      EXPECT_EQ(each.expected, received);
      // What the handler's own calls wrote went to the standard error
      // stream, never back into the handler.
      EXPECT_FALSE(written.empty());
    }
  }
}
