/*
 * Runs each child work of a table through RunInChild and checks how the child ended, its code and
 * the bytes it reported. The cases cover a report of three bytes, an empty report, a mebibyte
 * report, an immediate exit with 5, an abort, and a work that never returns. Each case gets its
 * own time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/ChildProcess.hpp"

using tova::plugin::platform::ChildEnd;
using tova::plugin::platform::ChildWork;
using tova::plugin::platform::RunInChild;
using Way = ChildEnd::Way;
using Bytes = std::vector<std::uint8_t>;

namespace
{
  struct ChildCase
  {
    const char *name;
    ChildWork work;
    Way way;
    // Exit status for Way::Exited, signal number for Way::Signalled, and 0 for a timeout.
    int code;
    // Bytes the parent should receive; empty whenever the child ends before returning.
    Bytes report;
  };

  // Never returns, sleeping in short steps, so only the time limit ends it; it returns Bytes so
  // that its address can stand as a work like the lambdas.
  [[noreturn]] Bytes Hang()
  {
    for (;;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ChildProcess, ReportsHowTheChildEndedAndWhatItReported)
{
  const ChildCase cases[] = {
      {"report",
       [] {
         return Bytes{0, 1, 255};
       },
       Way::Exited,
       0,
       {0, 1, 255}},
      {"empty report", [] { return Bytes{}; }, Way::Exited, 0, {}},
      {"large report", [] { return Bytes(1 << 20, 7); }, Way::Exited, 0,
       Bytes(1 << 20, 7)},
      {"exit", []() -> Bytes { std::_Exit(5); }, Way::Exited, 5, {}},
      {"abort", []() -> Bytes { std::abort(); }, Way::Signalled, SIGABRT, {}},
      {"hang", &Hang, Way::TimedOut, 0, {}},
  };
  for (const ChildCase &child : cases)
  {
    SCOPED_TRACE(child.name);
    // Long enough for a loaded machine; only the hanging child waits it out.
    const auto limit = child.way == Way::TimedOut
                           ? std::chrono::milliseconds(200)
                           : std::chrono::minutes(1);
    // The hanging case waits 200 ms; every other case must end well inside a minute.
    const ChildEnd end = RunInChild(child.work, limit);
    EXPECT_EQ(end.way, child.way);
    EXPECT_EQ(end.code, child.code);
    EXPECT_EQ(end.report, child.report);
  }
}
