#include "app/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "app/messages.h"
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
// A log kept in memory; its appends fail once `failing` is set.
struct MemoryLog final : fileops::LogFile {
  fileops::Status Append(std::string_view bytes) override {
    ++appends;
    if (failing) return {ENOSPC, "No space left on device"};
    text += bytes;
    return {};
  }
  std::string text;
  bool failing = false;
  int appends = 0;
};

// The log has standard output and error in the order written, though
// standard output is handed over in blocks, after a first line of its own;
// what came before the log was started is not in it.
TEST(Console, RecordsEveryLineInTheOrderWritten) {
  CapturedStreams streams;
  Console console(streams, "\r\n");
  console.Banner();
  MemoryLog log;
  ASSERT_TRUE(console.Record(log, "run.log", "C:\\Kadry\n\x01").ok());
  console.Renamed("a.xml", "infd_2009-02.xml");
  console.CannotRead("b\x1B.xml", "Sharing violation");
  console.Renamed("\xD0\x97.xml", "infd_2009-03.xml");
  console.Closing(2);
  console.Finish();
  const std::string header = log.text.substr(0, log.text.find("\r\n") + 2);
  EXPECT_TRUE(header.starts_with("--- ")) << header;
  EXPECT_TRUE(header.ends_with("  varnel " VARNEL_VERSION "  C:\\Kadry??\r\n")) << header;
  EXPECT_EQ(log.text.substr(header.size()),
            "a.xml -> infd_2009-02.xml\r\n"
            "varnel: cannot read b?.xml: Sharing violation\r\n"
            "\xD0\x97.xml -> infd_2009-03.xml\r\n"
            "Pliki : 2\r\n");
  // The same as the streams had them, but for what came before.
  EXPECT_EQ(streams.both, std::string(lines::kBanner) + " \r\n" + log.text.substr(header.size()));
}

// A run stopped for want of memory has its last line in the log too, after
// the lines still pending, as on standard error.
TEST(Console, RecordsAnAbnormalEnd) {
  CapturedStreams streams;
  Console console(streams, "\r\n");
  MemoryLog log;
  ASSERT_TRUE(console.Record(log, "run.log", "C:\\Kadry").ok());
  console.Renamed("a.xml", "infd_2009-02.xml");
  console.AbnormalTermination();
  const std::string header = log.text.substr(0, log.text.find("\r\n") + 2);
  EXPECT_EQ(log.text.substr(header.size()), "a.xml -> infd_2009-02.xml\r\n\r\n" +
                                                std::string(lines::kAbnormalTermination) + "\r\n");
  EXPECT_EQ(streams.err, "\r\n" + std::string(lines::kAbnormalTermination) + "\r\n");
}

// A log that fails is reported once, at the end, and not tried again; the
// run's lines go on.
TEST(Console, ReportsALostLogOnce) {
  CapturedStreams streams;
  Console console(streams, "\n");
  MemoryLog log;
  ASSERT_TRUE(console.Record(log, "run.log", "/k").ok());
  console.Banner();
  console.Finish();
  log.failing = true;
  console.Renamed("a.xml", "infd_2009-02.xml");
  console.CannotRead("b.xml", "Input/output error");
  console.Closing(1);
  console.Finish();
  console.Finish();
  EXPECT_EQ(streams.out, std::string(lines::kBanner) + " \na.xml -> infd_2009-02.xml\nPliki : 1\n");
  EXPECT_EQ(streams.err, "varnel: cannot read b.xml: Input/output error\n"
                         "varnel: cannot write the log run.log: No space left on device\n");
  EXPECT_EQ(log.appends, 3);  // the first line, the banner, and the one that failed
  EXPECT_TRUE(console.wroteDiagnostic());
  // A log that cannot take even its first line is not started.
  MemoryLog full;
  full.failing = true;
  Console other(streams, "\n");
  EXPECT_FALSE(other.Record(full, "full.log", "/k").ok());
  other.Banner();
  other.Finish();
  EXPECT_EQ(full.appends, 1);
}

// The prompt of a window of the tool's own is the tool's text: in the run's
// language.
TEST(Console, AsksForEnterInTheRunsLanguage) {
  for (const auto& [language, prompt] :
       {std::pair{Language::English, "Press Enter to close the window\r\n"},
        std::pair{Language::Polish, "Naci\xC5\x9Bnij Enter, aby zamkn\xC4\x85\xC4\x87 okno\r\n"}}) {
    SetLanguage(language);
    CapturedStreams streams;
    Console console(streams, "\r\n");
    console.AskForEnter();
    SetLanguage(Language::English);
    EXPECT_EQ(streams.out, prompt);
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

namespace varnel {
namespace {

// In a window of the tool's own: the folder after the banner, the lines of
// -v only where asked for, though every file left alone is counted, and at
// the end the figures and each diagnostic again.
TEST(Console, KeepsTheRunForTheLastScreenOfItsOwnWindow) {
  const NameVerdict noPesel{NameVerdict::NoPesel, {}};
  const NameVerdict named{NameVerdict::AlreadyNamed, {}};
  for (const bool verboseLines : {false, true}) {
    for (const bool preview : {false, true}) {
      testing_support::CapturedStreams streams;
      Console console(streams, "\n");
      console.KeepForWindow("N:\\Kadry", verboseLines);
      console.Banner();
      console.Renamed("a.xml", "infd_2009-02.xml");
      console.LeftAlone("b.xml", noPesel, "");
      console.CannotRead("c.xml", "Access is denied.");
      console.Occupied("infd_2009-02.xml");
      console.Replaced("a.xml", ReplacedEntry::SameName);
      console.LeftAlone("infd_2009-03.xml", named, "infd_2009-03.xml");
      console.CannotRename("d.xml", "wnd_2009-03.xml", "Access is denied.");
      console.Closing(1);
      console.Finish();
      console.Summary(preview, {80, 25});
      const std::string verbose = verboseLines ? "b.xml left alone: no pesel\n" : "";
      EXPECT_EQ(streams.out,
                std::string(lines::kBanner) + " \nIn the folder N:\\Kadry\na.xml -> infd_2009-02.xml\n" +
                    verbose + "infd_2009-02.xml istnieje !!!\n" +
                    (verboseLines ? "a.xml replaced: a declaration of the same name\n"
                                    "infd_2009-03.xml left alone: already has its name\n"
                                  : "") +
                    "Pliki : 1\n\n" + (preview ? "To be renamed" : "Renamed") +
                    ": 1, left alone: 3, problems: 2\nTo look at, as reported above:\n"
                    "infd_2009-02.xml istnieje !!!\n");
      const std::string problems = "varnel: cannot read c.xml: Access is denied.\n"
                                   "varnel: cannot rename d.xml -> wnd_2009-03.xml: Access is "
                                   "denied.\n";
      EXPECT_EQ(streams.err, problems + problems);
    }
  }
  // A run without problems ends with its figures.
  testing_support::CapturedStreams streams;
  Console console(streams, "\r\n");
  console.KeepForWindow("C:\\", false);
  console.Banner();
  console.Closing(0);
  console.Finish();
  console.Summary(false, {80, 25});
  EXPECT_EQ(streams.out, std::string(lines::kBanner) +
                             " \r\nIn the folder C:\\\r\nPliki : 0\r\n\r\nRenamed: 0, left alone: "
                             "0, problems: 0\r\n");
  EXPECT_EQ(streams.err, "");
}

// Where the lines to act on, with the figures and the prompt, take more rows
// than the window shows (a line takes a row more each time it fills the
// window's width), they come first and the figures last, with how many
// lines stand above; where the window is not known, as ever.
TEST(Console, PutsTheFiguresLastWhereTheLinesToActOnOutgrowTheWindow) {
  const std::string figures = "Renamed: 0, left alone: 1, problems: 1\n";
  const std::string list = "To look at, as reported above:\ninfd_2009-02.xml istnieje !!!\n";
  const struct {
    fileops::ConsoleWindowSize window;
    bool fits;
  } cases[] = {
      // The blank line, the figures, the heading, two lines, the prompt and
      // the cursor's row: 7 rows, the diagnostic 44 characters wide.
      {{80, 7}, true},
      {{80, 6}, false},
      {{45, 7}, true},
      // As wide as the window, the diagnostic takes two rows.
      {{44, 7}, false},
      {{0, 0}, true},
  };
  for (const auto& c : cases) {
    testing_support::CapturedStreams streams;
    Console console(streams, "\n");
    console.KeepForWindow("C:\\", false);
    console.Occupied("infd_2009-02.xml");
    console.CannotRead("c.xml", "Access is denied.");
    console.Closing(0);
    console.Finish();
    console.Summary(false, c.window);
    const std::string start = "infd_2009-02.xml istnieje !!!\nPliki : 0\n\n";
    EXPECT_EQ(streams.out,
              start + (c.fits ? figures + list
                              : list + figures +
                                    "Lines to look at: 2, all above: scroll the window up to "
                                    "read them\n"))
        << c.window.columns << " by " << c.window.rows;
    const std::string problem = "varnel: cannot read c.xml: Access is denied.\n";
    EXPECT_EQ(streams.err, problem + problem);
  }
}

}  // namespace
}  // namespace varnel
