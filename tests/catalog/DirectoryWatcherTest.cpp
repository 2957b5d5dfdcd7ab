// The pieces of a watching catalog on their own: when changes are due, what
// reads as a library or a signature still being written, and a directory
// that the system refuses to watch.
#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "CatalogSupport.hpp"
#include "SignedFixture.hpp"
#include "scanning/UnfinishedLibrary.hpp"
#include "watching/DirectoryWatcher.hpp"

namespace tova::test
{
  namespace
  {
    using plugin::detail::ChangeSettling;
    using plugin::detail::DirectoryWatcher;
    using plugin::detail::MayStillBeWritten;
    using plugin::detail::SignatureMayStillBeWritten;
    using plugin::detail::WatchNotice;
  }

  namespace
  {
    using Names = std::set<std::string>;

    /// One step of a watcher's life, at `at` milliseconds: something
    /// happens, or it is asked what is due.
    struct Step
    {
      // Milliseconds after the fixed start of the test's clock; each step runs at start plus this
      // offset.
      int at;
      // Library and Signature steps call LibraryChanged, the latter with its flag set; Everything
      // calls ScanEverything; PollOn and PollOff call Poll; Take compares what Take and NextDue
      // report with the fields below.
      enum
      {
        Library,
        Signature,
        Everything,
        PollOn,
        PollOff,
        Take,
      } what;
      // The name given to LibraryChanged for Library and Signature steps; other steps leave it
      // empty.
      std::string library = {};
      /// For `Take`: what is due, and when the next thing is (in
      /// milliseconds; none when nothing is pending).
      bool scan = false;
      // Expected due.unsettled: libraries changed but not yet quiet for the settle time.
      Names unsettled = {};
      // Expected due.signaturesChanged: libraries whose signature file took part in the change now
      // due.
      Names signatures = {};
      bool poll = false;
      std::optional<int> next = std::nullopt;
    };

    Step Changed(int at, const std::string &library)
    {
      // The fields after `library` keep their defaults, which only a Take step reads.
      return {at, Step::Library, library};
    }

    Step SignatureChanged(int at, const std::string &library)
    {
      return {at, Step::Signature, library};
    }

    Step Everything(int at)
    {
      return {at, Step::Everything};
    }

    Step Polling(int at, bool on)
    {
      return {at, on ? Step::PollOn : Step::PollOff};
    }

    // Signatures and polling default to none, since most Take steps in the cases below expect
    // neither.
    Step Taken(int at, bool scan, Names unsettled, std::optional<int> next,
               Names signatures = {}, bool poll = false)
    {
      Step step{at, Step::Take};
      step.scan = scan;
      step.unsettled = std::move(unsettled);
      step.signatures = std::move(signatures);
      step.poll = poll;
      step.next = next;
      return step;
    }
  }

  TEST(ChangeSettling, DecidesWhatIsDueByTheTimesOfTheEvents)
  {
    // A settle time of 100 ms; a full scan waits 500 ms at most.
    const struct
    {
      const char *name;
      std::vector<Step> steps;
    } cases[] = {
        {"a library is due once quiet for the settle time, and then leaves",
         {Changed(0, "a"), Taken(50, false, {"a"}, 100),
          Taken(100, true, {}, std::nullopt),
          Taken(400, false, {}, std::nullopt)}},
        {"each change of a library starts its wait again",
         {Changed(0, "a"), Changed(80, "a"), Taken(100, false, {"a"}, 180),
          Taken(180, true, {}, std::nullopt)}},
        {"a busy library delays no other",
         {Changed(0, "a"), Changed(40, "busy"), Changed(90, "busy"),
          Taken(100, true, {"busy"}, 190), Changed(140, "busy"),
          Taken(150, false, {"busy"}, 240)}},
        {"a library and its signature settle as one change",
         {Changed(0, "a"), SignatureChanged(60, "a"),
          Taken(100, false, {"a"}, 160),
          Taken(160, true, {}, std::nullopt, {"a"})}},
        {"a signature alone is its library's change",
         {SignatureChanged(0, "a"), Taken(100, true, {}, std::nullopt, {"a"})}},
        {"a full scan leaves the libraries still under way",
         {Everything(0), Changed(50, "a"), Taken(100, true, {"a"}, 150),
          Taken(150, true, {}, std::nullopt)}},
        {"a full scan asked for again waits for the settle time after",
         {Everything(0), Everything(60), Taken(100, false, {}, 160),
          Taken(160, true, {}, std::nullopt)}},
        {"a full scan asked for without end is due after five settle times",
         {Everything(0), Everything(90), Everything(180), Everything(270),
          Everything(360), Everything(450), Taken(490, false, {}, 500),
          Everything(495), Taken(500, true, {}, std::nullopt)}},
        {"polling scans each second, whatever else happens",
         {Polling(0, true), Changed(950, "a"), Everything(960),
          Taken(1000, true, {"a"}, 1050, {}, true), Taken(1050, true, {}, 1060),
          Taken(1060, true, {}, 2000), Taken(2000, true, {}, 3000, {}, true),
          Polling(2000, false), Taken(3000, false, {}, std::nullopt)}},
    };
    using namespace std::chrono;
    // A fixed point of the settling clock rather than the current time, so every run sees the same
    // times; NextDue is read back as whole milliseconds after it.
    const ChangeSettling::Clock::time_point start{hours(1)};
    for (const auto &testCase : cases)
    {
      SCOPED_TRACE(testCase.name);
      // A fresh settling for each case, so no case inherits another's pending changes. With a
      // settle time of 100 ms, a full scan asked for at 0 and again every 90 ms would keep moving
      // its wait (450 + 100 = 550), so the 500 ms cap wins: at 490 the next time is 500.
      ChangeSettling settling(milliseconds(100));
      for (const Step &step : testCase.steps)
      {
        // Names the failing step's time in any failure below.
        SCOPED_TRACE(step.at);
        const auto now = start + milliseconds(step.at);
        switch (step.what)
        {
        case Step::Library:
        case Step::Signature:
          settling.LibraryChanged(step.library, now,
                                  step.what == Step::Signature);
          break;
        case Step::Everything:
          settling.ScanEverything(now);
          break;
        case Step::PollOn:
        case Step::PollOff:
          settling.Poll(step.what == Step::PollOn, now);
          break;
        case Step::Take:
          // Take hands over what is due and clears it: in the first case, library "a" is due at
          // 100 and is no longer reported at 400.
          const auto due = settling.Take(now);
          EXPECT_EQ(step.scan, due.scan);
          EXPECT_EQ(step.unsettled, due.unsettled);
          EXPECT_EQ(step.signatures, due.signaturesChanged);
          EXPECT_EQ(step.poll, due.poll);
          // Stays empty when NextDue reports nothing pending; otherwise, e.g. a change at 80 with
          // 100 ms to settle gives 180.
          std::optional<int> next;
          if (const auto time = settling.NextDue())
            next = static_cast<int>(
                duration_cast<milliseconds>(*time - start).count());
          EXPECT_EQ(step.next, next);
          break;
        }
      }
    }
  }

  namespace
  {
    /// Contents of a file, and whether they read as still being written.
    struct Written
    {
      // Label for the trace of a failing case.
      const char *name;
      std::string contents;
      // The verdict expected from the judge for these contents.
      bool unfinished;
    };

    /// Writes each of `cases` to `file` in turn, and asks `judge`.
    void ExpectEach(const std::vector<Written> &cases, const std::string &file,
                    const std::function<bool()> &judge)
    {
      // Every case uses the same file, judged right after its contents are written.
      for (const Written &testCase : cases)
      {
        SCOPED_TRACE(testCase.name);
        WriteFile(file, testCase.contents);
        EXPECT_EQ(testCase.unfinished, judge());
      }
    }
  }

  TEST(UnfinishedLibrary, IsTheStartOfALibraryNotAnyFileCutShort)
  {
    // A real built library, so each prefix below is the true start of an ELF library.
    const std::string library = ContentsOf(TOVA_CATALOG_GREETER_1);
    TemporaryDirectory directory;
    const std::string file = directory.Path("file.so");
    // Any prefix of the library, or zeros of its full size, reads as unfinished; the whole
    // library, plain text and an ELF header of another class do not.
    ExpectEach(
        {
            {"empty", "", true},
            {"a part of the ELF header", library.substr(0, 10), true},
            {"its first half", library.substr(0, library.size() / 2), true},
            {"all but its last byte", library.substr(0, library.size() - 1),
             true},
            {"zeros, as a linker sizes a file first",
             std::string(library.size(), '\0'), true},
            {"the whole library", library, false},
            {"text", "no library at all", false},
            {"another class of ELF file",
             "\x7f"
             "ELF\x01" +
                 std::string(100, '\0'),
             false},
        },
        file, [&] { return MayStillBeWritten(file); });
    // The scan judges what cannot be read at all.
    EXPECT_FALSE(MayStillBeWritten(directory.Path("missing.so")));
    // The directory itself is not taken for a library being written either.
    EXPECT_FALSE(MayStillBeWritten(directory.Path()));
  }

  TEST(UnfinishedLibrary, ASignatureIsUnfinishedUntilItHasItsFourLines)
  {
    // A real signature file, cut short by the cases below.
    const std::string signature = ContentsOf(Signed("greeter.so.minisig"));
    TemporaryDirectory directory;
    const std::string library = directory.Path("greeter.so");
    // Only a signature file that is there can be under way.
    EXPECT_FALSE(SignatureMayStillBeWritten(library));
    // Each case is written as the library's ".minisig" file, which is what
    // SignatureMayStillBeWritten is asked about through the library's path.
    ExpectEach(
        {
            {"empty", "", true},
            {"a part of its first line", signature.substr(0, 10), true},
            {"all but its last byte", signature.substr(0, signature.size() - 1),
             true},
            {"the whole signature", signature, false},
            {"text of another kind", "no signature\n", false},
        },
        library + ".minisig",
        [&] { return SignatureMayStillBeWritten(library); });
  }

  TEST(DirectoryWatcher, ADirectoryThatCannotBeWatchedIsToldAndPolled)
  {
    TemporaryDirectory directory;
    // A settle time of 0, and a function in place of the platform's call that adds a watch: every
    // call fails with no_space_on_device, which the notice reports as the inotify watch limit.
    DirectoryWatcher watcher(
        std::chrono::milliseconds(0),
        [](plugin::platform::DirectoryEvents &, const std::string &) {
          return plugin::platform::DirectoryWatchOutcome{
              std::nullopt,
              std::make_error_code(std::errc::no_space_on_device)};
        });
    ASSERT_FALSE(watcher.Open());
    const std::vector<WatchNotice> notices =
        watcher.Watch({directory.Path()}, false);
    ASSERT_EQ(1u, notices.size());
    // The refused directory yields exactly one CannotWatch notice naming it.
    EXPECT_EQ(WatchNotice::Kind::CannotWatch, notices[0].kind);
    EXPECT_EQ(directory.Path(), notices[0].path);
    EXPECT_EQ("the system's limit of watches is reached "
              "(fs.inotify.max_user_watches)",
              notices[0].reason);
    // Every search path is scanned in turn, and told once only.
    for (int poll = 0; poll < 2; ++poll)
      WithWatchdog("polling", [&] {
        // poll with a timeout of -1 blocks until the watcher's descriptor is readable; the
        // watchdog bounds that wait. Each round brings a scan and no notice, since the notice came
        // from Watch alone.
        pollfd readable{watcher.Descriptor(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&readable, 1, -1));
        const auto changes = watcher.Take();
        EXPECT_TRUE(changes.scan);
        EXPECT_TRUE(changes.notices.empty());
      });
  }
}
