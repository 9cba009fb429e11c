#include "app/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using testing_support::CapturedStreams;

// Standard output goes out in blocks of 64 KiB, so that a run of many renames
// costs few writes; on a terminal each line goes out as it is made.
TEST(Console, HandsOverStandardOutputInBlocksOrLineByLineOnATerminal) {
  constexpr std::size_t kBlock = 64 * 1024;
  const std::string oldName(100, 'n');
  const std::string line = oldName + " -> infd_2009-02.xml\n";
  for (const bool terminal : {false, true}) {
    CapturedStreams streams;
    streams.terminal = terminal;
    Console console(streams, "\n");
    console.Banner();
    for (int i = 0; i < 2000; ++i) console.Renamed(oldName, "infd_2009-02.xml");
    console.Closing(2000);
    // What was written so far goes out before a diagnostic: the rest of the
    // last block, then nothing more.
    console.CannotRead("a.xml", "Input/output error");
    console.CannotRead("b.xml", "Input/output error");
    console.Finish();
    std::string expected = std::string(lines::kBanner) + " \n";
    for (int i = 0; i < 2000; ++i) expected += line;
    expected += "Pliki : 2000\n";
    EXPECT_EQ(streams.out, expected) << terminal;
    EXPECT_EQ(streams.err, "varnel: cannot read a.xml: Input/output error\n"
                           "varnel: cannot read b.xml: Input/output error\n");
    ASSERT_FALSE(streams.outputWrites.empty());
    const auto& writes = streams.outputWrites;
    std::size_t others = 0;  // writes of another size
    if (terminal) {
      EXPECT_EQ(writes.size(), 2002u);
      for (std::size_t i = 1; i + 1 < writes.size(); ++i) others += writes[i] != line.size();
    } else {
      // Each block is handed over with the line that fills it.
      EXPECT_EQ(writes.size(), expected.size() / kBlock + 1);
      for (std::size_t i = 0; i + 1 < writes.size(); ++i)
        others += writes[i] < kBlock || writes[i] >= kBlock + line.size();
    }
    EXPECT_EQ(others, 0u) << terminal;
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0u), 0) << "a write of nothing";
  }
}

// Once a write to standard output has failed, no more is tried; the loss is
// reported once, at the end.
TEST(Console, TriesNoMoreOutputOnceAWriteFailed) {
  for (const bool terminal : {false, true}) {
    CapturedStreams streams;
    streams.terminal = terminal;
    streams.failOutputWith = ENOSPC;
    Console console(streams, "\n");
    console.Banner();
    console.Renamed("a.xml", "infd_2009-02.xml");
    console.CannotRead("b.xml", "Input/output error");
    console.Renamed("c.xml", "infd_2009-03.xml");
    console.Closing(2);
    console.Finish();
    EXPECT_EQ(streams.outputWrites.size(), 1u) << terminal;
    EXPECT_EQ(streams.err, "varnel: cannot read b.xml: Input/output error\n"
                           "varnel: cannot write standard output: " +
                               std::string(std::strerror(ENOSPC)) + "\n")
        << terminal;
    EXPECT_TRUE(console.wroteDiagnostic());
  }
}
// A window is waited for only when the tool alone has it and nothing is
// redirected; a script must never hang.
TEST(Console, KeepsOnlyItsOwnWindowOpen) {
  const struct {
    const char* when;
    fileops::ConsoleOwnership console;
    bool keeps;
  } cases[] = {
      {"opened for the tool (Explorer, a folder dropped onto it)", {1, true, true, true}, true},
      {"started from cmd or PowerShell", {2, true, true, true}, false},
      {"no console at all", {0, false, false, false}, false},
      {"input redirected", {1, false, true, true}, false},
      {"output redirected", {1, true, false, true}, false},
      {"errors redirected", {1, true, true, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepsWindowOpen(c.console), c.keeps) << c.when;
}

}  // namespace
}  // namespace varnel
