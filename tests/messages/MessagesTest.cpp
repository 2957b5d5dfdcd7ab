/*
 * Checks the plugin library's message channel: each kind of diagnostic is provoked once, and its
 * kind, exact text and operation are compared as a handler receives them, or as the standard error
 * stream receives them when no handler is set. MessageLog installs a recording handler guarded by
 * a mutex, and Cases pairs each kind with the call that provokes it and its expected text.
 * KindCount is counted by expanding MessageList.hpp, so a kind listed there without a case fails
 * the coverage checks. Further tests cover throwing handlers, nested scopes that hold messages
 * back, handlers that replace themselves or cause messages, and handler changes while other
 * threads write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <fixture/Shape.hpp>
#include <support/CapturedStderr.hpp>
#include <support/LibraryState.hpp>
#include <tova/plugin/Info.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/Messages.hpp>
#include <tova/plugin/Plugin.hpp>
#include <tova/plugin/Registry.hpp>

#include "detail/WriteMessage.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::Info;
    using plugin::Loader;
    using plugin::Message;
    using plugin::MessageKind;
    using plugin::Plugin;
    using plugin::SetMessageHandler;

    /// What a handler keeps of one message.
    struct Received
    {
      MessageKind kind;
      // Copied out of the message into an owned string, so the record stays readable after the
      // handler call returns.
      std::string operation;
      std::string text;
    };

    /// Installs a handler that records every message, from any thread, and
    /// restores the default when it goes.
    class MessageLog
    {
    public:
      // Installing in the constructor means every message raised while the log lives is recorded,
      // with no separate setup call.
      MessageLog() { this->Install(); }

      // The handler captures this, so it must be removed before the log dies; resetting with
      // nullptr also keeps the recording handler from leaking into later tests.
      ~MessageLog() { SetMessageHandler(nullptr); }

      // Kept apart from the constructor so a test can reinstall the same log after clearing the
      // handler, as the test that installs while threads write does in a loop.
      void Install()
      {
        SetMessageHandler([this](const Message &message) {
          // The handler can run on several threads at once, as the threaded tests make it do, so
          // each push_back takes the lock.
          const std::lock_guard<std::mutex> lock(this->mutex);
          this->received.push_back(
              {message.kind, std::string(message.operation), message.text});
        });
      }

      // Moving out of the vector leaves it empty, so each Take returns only the messages recorded
      // since the previous Take.
      std::vector<Received> Take()
      {
        const std::lock_guard<std::mutex> lock(this->mutex);
        return std::move(this->received);
      }

    private:
      // Guards received; both the handler and Take lock it.
      std::mutex mutex;
      std::vector<Received> received;
    };

    /// A record whose factory returns `object` and whose deleter is
    /// `deleter`.
    std::shared_ptr<Info> MakeRecord(void *object,
                                     std::function<void(void *)> deleter)
    {
      auto info = std::make_shared<Info>();
      info->name = "Widget";
      // The factory captures the pointer and returns it on every call, so passing nullptr gives a
      // record whose factory yields no instance.
      info->factory = [object]() { return object; };
      // The deleter may be empty, which is how the DeleterMissing case is provoked.
      info->deleter = std::move(deleter);
      return info;
    }

    /// Stands in for a library handle.
    std::shared_ptr<void> FakeLibrary() { return std::make_shared<int>(0); }

    // Formats the pointer through an output stream, so the expected DeleterMissing text holds the
    // address in the same form the message prints it.
    std::string AddressText(const void *address)
    {
      std::ostringstream text;
      text << address;
      return text.str();
    }

    // A fresh Loader for each call keeps a library loaded by one case from affecting the next;
    // every fixture passed here is one whose load yields an empty result.
    void LoadLib(const std::string &path)
    {
      Loader loader;
      EXPECT_TRUE(loader.LoadLib(path).empty());
    }

    /// One kind of message, how to provoke it and its exact text.
    struct Case
    {
      MessageKind kind;
      // Must raise exactly one message of kind, since the main test asserts a single received
      // message per case.
      std::function<void()> provoke;
      std::string text;
    };

    // Fixture paths come from the TOVA_FIXTURE_ macros; the same strings are captured by copy in
    // the lambdas and spliced into the expected texts, so both always agree.
    std::vector<Case> Cases()
    {
      using plugin::detail::WriteMessage;
      const std::string missing = "/nonexistent/libmissing.so";
      const std::string noHook = TOVA_FIXTURE_NO_HOOK;
      const std::string badVersion = TOVA_FIXTURE_BAD_VERSION;
      const std::string badSize = TOVA_FIXTURE_BAD_SIZE;
      const std::string nullOutput = TOVA_FIXTURE_NULL_OUTPUT;
      const std::string tableOnHeap = TOVA_FIXTURE_TABLE_ON_HEAP;
      // Static so its address stays fixed after Cases returns and captureless lambdas can name it;
      // the DeleterMissing text embeds that very address.
      static int object = 0;
      // Lambdas that name a path capture it by value, so each case stays usable after the locals
      // of Cases are gone.
      return {
          {MessageKind::LibraryNotOpened, [=] { LoadLib(missing); },
           "Error while loading the library [" + missing +
               "]: " + OpenError(missing) + "\n"},
          {MessageKind::HookMissing, [=] { LoadLib(noHook); },
           "Library [" + noHook +
               "] does not export any plugins. The symbol [TovaPluginHook] "
               "is missing, or it is not externally visible.\n"},
          {MessageKind::IncompatibleVersion, [=] { LoadLib(badVersion); },
           "The library [" + badVersion +
               "] is using an incompatible version [2] of the tova::plugin "
               "Info API. The version in this library is [1].\n"},
          {MessageKind::InconsistentLayout, [=] { LoadLib(badSize); },
           "The plugin::Info size or alignment are not consistent with the "
           "expected values for the library [" +
               badSize +
               "]:\n -- size: expected 248 | received 256\n"
               " -- alignment: expected 8 | received 8\n"
               " -- We will not be able to safely load plugins from that "
               "library.\n"},
          {MessageKind::RecordsNotProvided, [=] { LoadLib(nullOutput); },
           "The library [" + nullOutput +
               "] failed to provide tova::plugin Info for unknown reasons. "
               "Please report this error as a bug!\n"},
          {MessageKind::TableRefused, [=] { LoadLib(tableOnHeap); },
           "The library [" + tableOnHeap +
               "] has a plugin table that cannot be read safely: the table "
               "lies outside the library's memory. None of its plugins are "
               "loaded.\n"},
          {MessageKind::DemanglingFailed,
           [] { EXPECT_EQ(plugin::DemangleSymbol("not@mangled"), "not@mangled"); },
           "[Demangle] Failed to demangle the symbol name [not@mangled]. "
           "Error code: -2\n"},
          {MessageKind::UnknownName,
           [] { EXPECT_EQ(Loader().LookupPlugin("nothing"), ""); },
           "[tova::plugin::Loader::LookupPlugin] Failed to get info for "
           "[nothing]. Could not find a plugin with that name or alias.\n"},
          {MessageKind::AmbiguousAlias,
           []
           {
             // Two plugins share the alias both; they are added as b::Two then a::One, yet the
             // expected text lists a::One first, so the message orders the names itself.
             plugin::Registry registry;
             for (const char *name : {"b::Two", "a::One"})
             {
               // Copies the record out of the shared pointer so name and aliases can be changed
               // for each plugin.
               Info info = *MakeRecord(nullptr, nullptr);
               info.name = name;
               info.aliases = {"both"};
               registry.AddInfo(info);
             }
             // Lookup by the shared alias must fail with an empty name and one AmbiguousAlias
             // message.
             EXPECT_EQ(registry.LookupPlugin("both"), "");
           },
           "[tova::plugin::Registry::LookupPlugin] Failed to resolve the "
           "alias [both] because it refers to multiple plugins:\n"
           " -- [a::One]\n -- [b::Two]\n"},
          {MessageKind::InstanceMissing,
           []
           {
             Plugin plugin;
             // A null object with a no-op deleter: the factory yields nothing, which raises
             // InstanceMissing.
             plugin.PrivateCreatePluginInstance(
                 MakeRecord(nullptr, [](void *) {}), FakeLibrary());
           },
           "We have a nullptr plugin instance inside of a PluginWithDlHandle. "
           "This should not be possible! Please report this bug!\n"},
          {MessageKind::DeleterMissing,
           []
           {
             Plugin plugin;
             // A real object with no deleter raises DeleterMissing, one of the warning kinds
             // listed in the severity test.
             plugin.PrivateCreatePluginInstance(MakeRecord(&object, nullptr),
                                                FakeLibrary());
           },
           "This plugin instance (" + AddressText(&object) +
               ") was not given a deleter. This should never happen! Please "
               "report this bug!\n"},
          {MessageKind::StaticPluginGivenLibrary,
           [] { WriteMessage<MessageKind::StaticPluginGivenLibrary>(); },
           "Trying to create a plugin from a static plugin, but a shared "
           "library handle was provided. This should never happen! Please "
           "report this bug!\n"},
          {MessageKind::LibraryHandleMissing,
           []
           {
             Plugin plugin;
             // A valid record but a null library handle raises LibraryHandleMissing.
             plugin.PrivateCreatePluginInstance(
                 MakeRecord(&object, [](void *) {}), nullptr);
           },
           "Received Info for [Widget], but we were not provided a shared "
           "library handle. This should never happen! Please report this "
           "bug!\n"},
          {MessageKind::CopySourceMissing,
           [] { WriteMessage<MessageKind::CopySourceMissing>(); },
           "Received a nullptr _other in the constructor which uses `const "
           "Plugin::Implementation*`. This should not be possible! Please "
           "report this bug.\n"},
          {MessageKind::CopyInfoMissing,
           []
           {
             Plugin plugin;
             // A null info with a valid handle raises CopyInfoMissing.
             plugin.PrivateCopyPluginInstance(nullptr, FakeLibrary());
           },
           "[Plugin::Implementation::Copy(_info, _instance)] A Plugin has "
           "been copied from its info and instance, but the info was null "
           "even though the instance was valid. This should never happen! "
           "Please report this bug!\n"},
          {MessageKind::LoadedRecordMissing,
           [] { WriteMessage<MessageKind::LoadedRecordMissing>("x::Y"); },
           "[tova::Loader::PrivateGetInfoForFilePlugin] A resolved name "
           "[x::Y] could not be found in the registry of loaded plugins. "
           "This should not be possible! Please report this bug!\n"},
          {MessageKind::StaticRecordMissing,
           [] { WriteMessage<MessageKind::StaticRecordMissing>("x::Y"); },
           "[tova::Loader::PrivateGetInfoForStaticPlugin] A resolved name "
           "[x::Y] could not be found in the static plugin registry. This "
           "should not be possible! Please report this bug!\n"},
          {MessageKind::PluginLibraryMissing,
           [] { WriteMessage<MessageKind::PluginLibraryMissing>("x::Y"); },
           "[tova::Loader::PrivateGetInfo] A resolved name [x::Y] could not "
           "be found in the PluginToDlHandleMap. This should not be "
           "possible! Please report this bug!\n"},
          {MessageKind::InterfaceNotImplemented,
           []
           {
             Loader loader;
             // This fixture loads fixture::Single, which does not derive from fixture::Printable,
             // so Create returns nullptr and raises InterfaceNotImplemented.
             loader.LoadLib(TOVA_FIXTURE_ONE_PLUGIN);
             EXPECT_EQ(nullptr,
                       loader.Create<fixture::Printable>("fixture::Single"));
           },
           "[tova::plugin::Loader::Create] The plugin [fixture::Single] does "
           "not implement the interface [fixture::Printable].\n"},
          // The catalog's messages; tests/catalog provokes each of them.
          {MessageKind::CatalogUnknownName,
           [] { WriteMessage<MessageKind::CatalogUnknownName>("x"); },
           "[tova::plugin::Catalog] No plugin in the catalog has the name or "
           "alias [x].\n"},
          {MessageKind::CatalogAmbiguousAlias,
           []
           {
             // ListedNames builds the indented lines of names; the expected text shows it writes
             // each as " -- [name]" on its own line.
             WriteMessage<MessageKind::CatalogAmbiguousAlias>(
                 "both", plugin::detail::ListedNames({"a::One", "b::Two"}));
           },
           "[tova::plugin::Catalog] The alias [both] refers to several "
           "plugins:\n -- [a::One]\n -- [b::Two]\n"},
          {MessageKind::CatalogInterfaceMissing,
           []
           {
             // Cases like this one are written straight through WriteMessage with their arguments,
             // so they check only the text and its routing.
             WriteMessage<MessageKind::CatalogInterfaceMissing>("x::Y", "i::I",
                                                                "1.0");
           },
           "[tova::plugin::Catalog::Create] The plugin [x::Y] does not "
           "implement [i::I] (version 1.0 in this application).\n"},
          {MessageKind::CatalogInterfaceIncompatible,
           []
           {
             WriteMessage<MessageKind::CatalogInterfaceIncompatible>(
                 "x::Y", "2.0", "i::I", "1.0");
           },
           "[tova::plugin::Catalog::Create] The plugin [x::Y] was built with "
           "version 2.0 of [i::I], which does not serve version 1.0 in this "
           "application.\n"},
          {MessageKind::CatalogLibraryUnusable,
           []
           {
             // The reason argument is placed after a colon and the sentence gets its closing full
             // stop from the message template.
             WriteMessage<MessageKind::CatalogLibraryUnusable>(
                 "/p/x.so", "x::Y", "its file has changed since the scan");
           },
           "[tova::plugin::Catalog] The library [/p/x.so] of the plugin [x::Y] "
           "cannot be used: its file has changed since the scan.\n"},
          {MessageKind::CatalogLibraryUntrustedUsed,
           []
           {
             WriteMessage<MessageKind::CatalogLibraryUntrustedUsed>(
                 "/p/x.so", "the file [/p/x.so] is writable by others (owner "
                            "root, mode 0666)");
           },
           "[tova::plugin::Catalog] The library [/p/x.so] is not trusted, and "
           "is used all the same: the file [/p/x.so] is writable by others "
           "(owner root, mode 0666).\n"},
          {MessageKind::CatalogSnapshotInFile,
           []
           {
             WriteMessage<MessageKind::CatalogSnapshotInFile>(
                 "/p/x.so", "no sealable memory file could be made: "
                            "Operation not permitted");
           },
           "[tova::plugin::Catalog] The library [/p/x.so] is loaded from a "
           "snapshot in the temporary directory, since the system refuses "
           "sealed memory files: no sealable memory file could be made: "
           "Operation not permitted.\n"},
          {MessageKind::CatalogKeyUnreadable,
           [] { WriteMessage<MessageKind::CatalogKeyUnreadable>(); },
           "[tova::plugin::Catalog::AddTrustedKey] The key given is not a "
           "minisign public key: libraries load only with a signature by one "
           "of the keys that were read.\n"},
          {MessageKind::CatalogWatchUnavailable,
           []
           {
             // The argument is appended after the colon as given, so a system call name and error
             // text pass through unchanged.
             WriteMessage<MessageKind::CatalogWatchUnavailable>(
                 "inotify_init1: Too many open files");
           },
           "[tova::plugin::Catalog] The search paths cannot be watched: "
           "inotify_init1: Too many open files.\n"},
          {MessageKind::CatalogDirectoryUnwatched,
           []
           {
             WriteMessage<MessageKind::CatalogDirectoryUnwatched>(
                 "/p", "the system's limit of watches is reached "
                       "(fs.inotify.max_user_watches)");
           },
           "[tova::plugin::Catalog] The directory [/p] cannot be watched: the "
           "system's limit of watches is reached "
           "(fs.inotify.max_user_watches); every search path is scanned each "
           "second instead.\n"},
          {MessageKind::CatalogWatchOverflow,
           [] { WriteMessage<MessageKind::CatalogWatchOverflow>(); },
           "[tova::plugin::Catalog] Changes came faster than they were taken "
           "in, and some were lost: every search path is scanned once all is "
           "quiet.\n"},
          {MessageKind::CatalogSearchPathGone,
           [] { WriteMessage<MessageKind::CatalogSearchPathGone>("/p"); },
           "[tova::plugin::Catalog] The search path [/p] went away: every "
           "search path is scanned, and it is watched again when it comes "
           "back.\n"},
          {MessageKind::CatalogSearchPathAppeared,
           [] { WriteMessage<MessageKind::CatalogSearchPathAppeared>("/p"); },
           "[tova::plugin::Catalog] The search path [/p] has appeared: it is "
           "watched, and every search path is scanned.\n"},
          {MessageKind::CatalogWatchFunctionThrew,
           []
           {
             WriteMessage<MessageKind::CatalogWatchFunctionThrew>(
                 "std::runtime_error: out of paper");
           },
           "[tova::plugin::Catalog] The function given to WatchInThread threw "
           "std::runtime_error: out of paper; the catalog goes on "
           "watching.\n"},
          // The moves of live handles; tests/catalog/LiveTest.cpp provokes
          // each of them.
          {MessageKind::CatalogLiveNotMade,
           []
           {
             // Takes only the plugin and library; the text points back to the message written
             // before it for the cause.
             WriteMessage<MessageKind::CatalogLiveNotMade>("x::Y", "/p/x.so");
           },
           "[tova::plugin::Catalog] The live instances of the plugin [x::Y] "
           "keep running on the old version of the library [/p/x.so]: no "
           "instance of the new version could be made (see the message "
           "before).\n"},
          {MessageKind::CatalogLiveNotReloadable,
           []
           {
             WriteMessage<MessageKind::CatalogLiveNotReloadable>("x::Y",
                                                                 "/p/x.so");
           },
           "[tova::plugin::Catalog] A live instance of the plugin [x::Y] keeps "
           "running on the old version of the library [/p/x.so]: the new "
           "version does not implement tova::plugin::Reloadable.\n"},
          {MessageKind::CatalogLiveStateNotGiven,
           []
           {
             WriteMessage<MessageKind::CatalogLiveStateNotGiven>(
                 "x::Y", "/p/x.so", "out of paper");
           },
           "[tova::plugin::Catalog] A live instance of the plugin [x::Y] keeps "
           "running on the old version of the library [/p/x.so]: giving its "
           "state threw: out of paper.\n"},
          {MessageKind::CatalogLiveStateRefused,
           []
           {
             WriteMessage<MessageKind::CatalogLiveStateRefused>(
                 "x::Y", "/p/x.so", "bad format");
           },
           "[tova::plugin::Catalog] A live instance of the plugin [x::Y] keeps "
           "running on the old version of the library [/p/x.so]: the new "
           "version threw on taking its state: bad format.\n"},
          {MessageKind::CatalogLiveNotConstructed,
           []
           {
             WriteMessage<MessageKind::CatalogLiveNotConstructed>(
                 "x::Y", "/p/x.so", "no room");
           },
           "[tova::plugin::Catalog] A live instance of the plugin [x::Y] keeps "
           "running on the old version of the library [/p/x.so]: making an "
           "instance of the new version threw: no room.\n"},
      };
    }

    /// How many kinds the libraries define.
    constexpr int KindCount = 0
#define TOVA_PLUGIN_MESSAGE(kind, severity, operation, text) +1
#include <tova/plugin/detail/MessageList.hpp>
#undef TOVA_PLUGIN_MESSAGE
        ;

    // A fresh Loader has no plugins, so any name is unknown and each call raises exactly one
    // UnknownName message.
    void ProvokeUnknownName(const std::string &name)
    {
      EXPECT_EQ(Loader().LookupPlugin(name), "");
    }

    // The exact UnknownName text for name, used to predict what handlers and the standard error
    // stream receive.
    std::string UnknownNameText(const std::string &name)
    {
      return "[tova::plugin::Loader::LookupPlugin] Failed to get info for [" +
             name + "]. Could not find a plugin with that name or alias.\n";
    }
  }

  // Each case gets its own log, so messages from one case cannot be counted against another.
  TEST(MessageHandler, ReceivesEveryKindWithItsExactTextAndNothingIsWritten)
  {
    std::set<MessageKind> covered;
    for (const Case &testCase : Cases())
    {
      SCOPED_TRACE(testCase.text);
      covered.insert(testCase.kind);
      MessageLog log;
      // With a handler installed the standard error stream must stay empty: the message goes to
      // the handler and nowhere else.
      EXPECT_EQ(StderrOf(testCase.provoke), "");
      const std::vector<Received> received = log.Take();
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].kind, testCase.kind);
      EXPECT_EQ(received[0].text, testCase.text);
      // rfind with position 0 matches only at the start, so this checks the operation begins with
      // tova::plugin::.
      EXPECT_EQ(received[0].operation.rfind("tova::plugin::", 0), 0u);
    }
    // The set collapses repeated kinds, so a duplicate case cannot make up for a missing one and
    // this equality fails unless every kind is covered.
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(KindCount));
  }

  TEST(MessageKinds, EachHasItsEnumeratorsNameAndItsSeverity)
  {
    using plugin::MessageKindName;
    using plugin::MessageKindSeverity;
    using plugin::MessageSeverity;
    // The kinds whose call goes on after the message.
    const std::set<std::string_view> warnings = {
        "DemanglingFailed", "DeleterMissing", "StaticPluginGivenLibrary",
        "CatalogLibraryUntrustedUsed", "CatalogSnapshotInFile",
        "CatalogDirectoryUnwatched", "CatalogWatchOverflow",
        "CatalogSearchPathGone", "CatalogSearchPathAppeared",
        "CatalogWatchFunctionThrew",
        "CatalogLiveNotMade", "CatalogLiveNotReloadable",
        "CatalogLiveStateNotGiven", "CatalogLiveStateRefused",
        "CatalogLiveNotConstructed"};
    // Pairs each enumerator with its stringized name by expanding the same list that defines the
    // kinds.
    const std::pair<MessageKind, std::string_view> names[] = {
#define TOVA_PLUGIN_MESSAGE(kind, severity, operation, text) \
  {MessageKind::kind, #kind},
#include <tova/plugin/detail/MessageList.hpp>
#undef TOVA_PLUGIN_MESSAGE
    };
    std::set<std::string_view> distinct;
    for (const auto &[kind, name] : names)
    {
      EXPECT_EQ(MessageKindName(kind), name);
      distinct.insert(MessageKindName(kind));
      // A kind is a warning exactly when its name is in the set above; every other kind must
      // report Error.
      EXPECT_EQ(MessageKindSeverity(kind), warnings.count(name)
                                               ? MessageSeverity::Warning
                                               : MessageSeverity::Error)
          << name;
    }
    // Equal counts mean no two kinds share a name.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(KindCount));
    // Usable at compile time, and empty for a value that is no kind.
    static_assert(MessageKindName(MessageKind::CatalogLibraryUnusable) ==
                  "CatalogLibraryUnusable");
    EXPECT_EQ(MessageKindName(static_cast<MessageKind>(KindCount)), "");
    // For that value the severity falls back to Error.
    EXPECT_EQ(MessageKindSeverity(static_cast<MessageKind>(KindCount)),
              MessageSeverity::Error);
  }

  // Clearing the handler must route every case's exact text, unchanged, to the standard error
  // stream.
  TEST(MessageHandler, WithoutAHandlerEveryTextGoesToTheStandardErrorStream)
  {
    {
      // Constructed and destroyed at once: a handler is set and then reset with nullptr, so the
      // test covers the default after a removal, not only the initial one.
      MessageLog replacedAndRemoved;
    }
    for (const Case &testCase : Cases())
      EXPECT_EQ(StderrOf(testCase.provoke), testCase.text);
  }

  TEST(MessageHandler, AThrowingHandlerFallsBackToTheStandardErrorStream)
  {
    int calls = 0;
    // Counts calls before throwing, so the final count proves the handler was tried each time
    // before the text fell back to the stream.
    SetMessageHandler([&calls](const Message &) {
      ++calls;
      throw std::runtime_error("handler failed");
    });
    // One message from an ordinary call, one from a destructor, where an
    // exception that escaped would end the process.
    for (const Case &testCase : Cases())
    {
      // UnknownName comes from an ordinary call and InstanceMissing from a destructor; both must
      // still write their full text despite the throw.
      if (testCase.kind == MessageKind::UnknownName ||
          testCase.kind == MessageKind::InstanceMissing)
      {
        EXPECT_EQ(StderrOf(testCase.provoke), testCase.text);
      }
    }
    // Cleared before checking, so a failed expectation cannot leave the throwing handler in place
    // for later tests.
    SetMessageHandler(nullptr);
    // Two selected cases, one call each.
    EXPECT_EQ(calls, 2);
  }

  TEST(MessageHandler, AScopeHoldsMessagesBackUntilTheOutermostOneEnds)
  {
    MessageLog log;
    {
      // Messages raised while any scope lives are held, and each is reported under the outermost
      // scope's operation.
      const plugin::detail::MessageScope outer("tova::plugin::Catalog::Create");
      {
        const plugin::detail::MessageScope inner(
            "tova::plugin::Catalog::Instantiate");
        // Raised inside both scopes; the inner scope's end must not release it.
        ProvokeUnknownName("first");
      }
      ProvokeUnknownName("second");
      // Still nothing delivered while the outer scope lives.
      EXPECT_TRUE(log.Take().empty());
    }
    const std::vector<Received> received = log.Take();
    ASSERT_EQ(received.size(), 2u);
    for (const Received &each : received)
      EXPECT_EQ(each.operation, "tova::plugin::Catalog::Create");
    // Held messages are delivered in the order they were raised.
    EXPECT_EQ(received[0].text, UnknownNameText("first"));
    EXPECT_EQ(received[1].text, UnknownNameText("second"));
  }

  TEST(MessageHandler, AHandlerMayReplaceItself)
  {
    // The log is replaced on the next line; it serves only to clear the handler when the test
    // ends.
    MessageLog log;
    SetMessageHandler([](const Message &) { SetMessageHandler(nullptr); });
    // The first message reaches the self-removing handler, which writes nothing; the second finds
    // no handler and goes to the stream.
    EXPECT_EQ(StderrOf([] { ProvokeUnknownName("first"); }), "");
    EXPECT_EQ(StderrOf([] { ProvokeUnknownName("second"); }),
              UnknownNameText("second"));
  }

  TEST(MessageHandler, AMessageThatTheHandlerCausesIsWrittenNotHandledAgain)
  {
    std::vector<std::string> handled;
    SetMessageHandler([&handled](const Message &message) {
      handled.push_back(message.text);
      // A message raised from inside the handler must not re-enter it, which would recurse; it is
      // written to the stream instead.
      ProvokeUnknownName("inner");
    });
    EXPECT_EQ(StderrOf([] { ProvokeUnknownName("outer"); }),
              UnknownNameText("inner"));
    SetMessageHandler(nullptr);
    // The handler saw only the outer message.
    EXPECT_EQ(handled, std::vector<std::string>{UnknownNameText("outer")});
  }

  TEST(MessageHandler, AReplacedHandlerFinishesItsCallAlive)
  {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool replaced = false;
    std::string seen;
    // The text is part of the handler object: were the object destroyed
    // while it runs, the address sanitizer would report the read.
    SetMessageHandler(
        [&, captured = std::string(64, 'x')](const Message &)
        {
          // The handler blocks until the main thread has replaced it, so the replacement happens
          // while this call is in progress.
          std::unique_lock<std::mutex> lock(mutex);
          entered = true;
          changed.notify_all();
          changed.wait(lock, [&] { return replaced; });
          seen = captured;
        });
    // Runs the message on another thread so the main thread is free to replace the handler
    // mid-call.
    std::thread writer([] { ProvokeUnknownName("slow"); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Waiting for entered guarantees the handler is running before it is replaced.
      changed.wait(lock, [&] { return entered; });
    }
    // Replaces the handler while its call is blocked; the old handler object must stay alive until
    // that call returns.
    SetMessageHandler(nullptr);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Set under the lock so the waiting handler cannot miss the change between its check and its
      // wait.
      replaced = true;
    }
    changed.notify_all();
    writer.join();
    // The handler read its captured text after being replaced, so a copy of all 64 characters
    // shows the object survived.
    EXPECT_EQ(seen, std::string(64, 'x'));
  }

  TEST(MessageHandler, ThreadsWriteAtOnceAndEveryMessageArrivesWhole)
  {
    // Four threads of fifty messages give 200, each with a distinct name such as 2.17, so a lost,
    // doubled or mixed message changes the multiset.
    constexpr int threadCount = 4;
    constexpr int messagesPerThread = 50;
    std::multiset<std::string> expected;
    for (int thread = 0; thread < threadCount; ++thread)
      for (int index = 0; index < messagesPerThread; ++index)
        expected.insert(UnknownNameText(std::to_string(thread) + "." +
                                        std::to_string(index)));

    MessageLog log;
    const std::string written = StderrOf(
        []
        {
          std::vector<std::thread> threads;
          for (int thread = 0; thread < threadCount; ++thread)
            threads.emplace_back(
                [thread]
                {
                  for (int index = 0; index < messagesPerThread; ++index)
                    ProvokeUnknownName(std::to_string(thread) + "." +
                                       std::to_string(index));
                });
          for (std::thread &thread : threads)
            thread.join();
        });

    // The handler stays installed throughout, so nothing may reach the stream.
    EXPECT_EQ(written, "");
    std::multiset<std::string> received;
    for (const Received &message : log.Take())
    {
      EXPECT_EQ(message.kind, MessageKind::UnknownName);
      received.insert(message.text);
    }
    // Comparing multisets ignores the order threads interleave in but counts each text exactly.
    EXPECT_EQ(received, expected);
  }

  TEST(MessageHandler, InstallingWhileThreadsWriteLosesAndSplitsNothing)
  {
    constexpr int messageCount = 200;
    const std::string text = UnknownNameText("n");
    // Atomic, since the writer sets it while the main thread reads it in its loop.
    std::atomic<bool> writing{true};
    MessageLog log;
    const std::string written = StderrOf(
        [&]
        {
          std::thread writer(
              [&]
              {
                for (int index = 0; index < messageCount; ++index)
                  ProvokeUnknownName("n");
                writing = false;
              });
          // If the writer finishes before the loop starts, every message goes to the log installed
          // above.
          while (writing)
          {
            // Each pass clears and reinstalls the handler, so messages race against both states.
            SetMessageHandler(nullptr);
            std::this_thread::yield();
            // The loop always ends with the handler installed, so the log's destructor is what
            // finally clears it.
            log.Install();
          }
          writer.join();
        });

    // Each message went whole to one place or the other.
    const std::size_t handled = log.Take().size();
    std::string expected;
    // Messages not handled must appear whole and in full on the stream: with 150 handled, expected
    // is 50 copies of the text back to back, so any lost or split message changes the string.
    for (std::size_t index = handled; index < messageCount; ++index)
      expected += text;
    EXPECT_EQ(written, expected);
  }
}
