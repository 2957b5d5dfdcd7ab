// The platform's directory events, built once per backend that this system
// has: what each reports of a watched directory's entries and of the
// directory itself, and the deadline that shares its handle.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "platform/DirectoryEvents.hpp"

namespace tova::test
{
  namespace
  {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using plugin::platform::DirectoryEvent;
    using plugin::platform::DirectoryEvents;
    using plugin::platform::DirectoryWatch;
    using Clock = std::chrono::steady_clock;
    using Kind = DirectoryEvent::Kind;

    /// An event as the tests compare them: its kind, its entry's name, and
    /// whether the entry is a directory.
    using Seen = std::tuple<Kind, std::string, bool>;

    /// Whether `events`' handle becomes readable within `wait`: at once
    /// when it is.
    bool Readable(const DirectoryEvents &events, std::chrono::milliseconds wait)
    {
      pollfd readable{events.Handle(), POLLIN, 0};
      return poll(&readable, 1, static_cast<int>(wait.count())) == 1;
    }

    /// A directory of its own, with every event of its watch taken from
    /// one `DirectoryEvents`.
    class DirectoryEventsTest : public testing::Test
    {
    protected:
      DirectoryEventsTest()
      {
        std::string name = fs::temp_directory_path() / "events-test-XXXXXX";
        this->directory = mkdtemp(name.data()) ? name : std::string();
        EXPECT_EQ(std::nullopt, this->events.Open());
        this->watch = this->events.Watch(this->directory).watch.value_or(-1);
        EXPECT_NE(-1, this->watch);
      }
      ~DirectoryEventsTest() override { fs::remove_all(this->directory); }

      std::string Path(const std::string &name) const
      {
        return this->directory + "/" + name;
      }

      /// Takes events until everything in `expected` is among them, or ten
      /// seconds have passed; whether it is. `seen` keeps those of this
      /// watch.
      bool TakeUntil(const std::set<Seen> &expected)
      {
        this->seen.clear();
        const auto deadline = Clock::now() + 10s;
        const auto all = [&] {
          return std::includes(this->seen.begin(), this->seen.end(),
                               expected.begin(), expected.end());
        };
        while (!all() && Clock::now() < deadline)
          if (Readable(this->events, 100ms))
            for (const DirectoryEvent &event : this->events.Take())
              if (event.watch == this->watch || event.kind == Kind::Overflow)
                this->seen.emplace(event.kind, event.name, event.isDirectory);
        return all();
      }

      std::string directory;
      DirectoryEvents events;
      DirectoryWatch watch = -1;
      std::set<Seen> seen;
    };

    /// Named after the backend, so that both programs' tests have names of
    /// their own.
    using TOVA_DIRECTORY_EVENTS_TEST = DirectoryEventsTest;
  } // namespace

  TEST_F(TOVA_DIRECTORY_EVENTS_TEST, EachWayAnEntryChangesIsItsEvent)
  {
    std::ofstream(this->Path("kept")) << "first";
    std::ofstream(this->Path("removed")) << "gone soon";
    std::ofstream(this->Path("moved")) << "elsewhere";
    ASSERT_TRUE(this->TakeUntil({{Kind::EntryChanged, "kept", false},
                                 {Kind::EntryChanged, "removed", false},
                                 {Kind::EntryChanged, "moved", false}}));
    const struct
    {
      const char *name;
      std::function<void()> change;
      Seen expected;
    } cases[] = {
        {"written in place",
         [&] { std::ofstream(this->Path("kept")) << "second, longer"; },
         {Kind::EntryChanged, "kept", false}},
        {"removed",
         [&] { fs::remove(this->Path("removed")); },
         {Kind::EntryChanged, "removed", false}},
        {"renamed over another",
         [&] { fs::rename(this->Path("moved"), this->Path("kept")); },
         {Kind::EntryChanged, "moved", false}},
        {"a directory made",
         [&] { fs::create_directory(this->Path("below")); },
         {Kind::EntryChanged, "below", true}},
        {"a file in that directory, which is not watched",
         [&] {
           std::ofstream(this->Path("below/deeper")) << "unseen";
           std::ofstream(this->Path("after")) << "seen";
         },
         {Kind::EntryChanged, "after", false}},
    };
    for (const auto &testCase : cases)
    {
      SCOPED_TRACE(testCase.name);
      testCase.change();
      EXPECT_TRUE(this->TakeUntil({testCase.expected}));
      for (const Seen &event : this->seen)
        EXPECT_NE("deeper", std::get<1>(event));
    }
  }

  TEST_F(TOVA_DIRECTORY_EVENTS_TEST, TheDirectoryGoneEndsItsWatch)
  {
    for (const char *how : {"removed", "renamed away"})
    {
      SCOPED_TRACE(how);
      if (std::string(how) == "removed")
        fs::remove(this->directory);
      else
        fs::rename(this->directory, this->directory + ".away");
      EXPECT_TRUE(this->TakeUntil({{Kind::DirectoryGone, "", false}}));
      fs::remove_all(this->directory + ".away");
      fs::create_directory(this->directory);
      this->watch = this->events.Watch(this->directory).watch.value_or(-1);
      ASSERT_NE(-1, this->watch);
    }
  }

  TEST_F(TOVA_DIRECTORY_EVENTS_TEST, AWatchIsTheDirectorysWhateverItsName)
  {
    EXPECT_EQ(this->watch,
              this->events.Watch(this->directory + "/.").watch.value_or(-2));
    std::ofstream(this->Path("file")) << "not a directory";
    const struct
    {
      std::string path;
      std::errc error;
    } refused[] = {
        {this->Path("missing"), std::errc::no_such_file_or_directory},
        {this->Path("file"), std::errc::not_a_directory},
    };
    for (const auto &[path, error] : refused)
    {
      SCOPED_TRACE(path);
      const auto outcome = this->events.Watch(path);
      EXPECT_EQ(std::nullopt, outcome.watch);
      EXPECT_EQ(error, outcome.error);
    }
  }

  TEST_F(TOVA_DIRECTORY_EVENTS_TEST,
         TheDeadlineMakesTheHandleReadableUntilTaken)
  {
    ASSERT_FALSE(Readable(this->events, 0ms));
    this->events.WakeAt(Clock::now());
    EXPECT_TRUE(Readable(this->events, 10s));
    EXPECT_TRUE(this->events.Take().empty());
    EXPECT_FALSE(Readable(this->events, 0ms));
    // One to come: not yet, then without anything else happening.
    this->events.WakeAt(Clock::now() + 50ms);
    EXPECT_TRUE(Readable(this->events, 10s));
    this->events.Take();
    // Forgotten before it comes.
    this->events.WakeAt(Clock::now() + 50ms);
    this->events.WakeAt(std::nullopt);
    EXPECT_FALSE(Readable(this->events, 200ms));
  }
} // namespace tova::test
