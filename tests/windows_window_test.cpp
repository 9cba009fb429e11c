// The built Windows tool in a console window of its own, as Explorer's
// entries open it: the window names its folder, and its last screen, while
// it waits for Enter, holds the run's figures and all the user must act on.
// Run by the Windows build only (VARNEL_PLATFORM).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/lines.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

std::string Rows(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

TEST(WindowOfItsOwn, NamesTheFolderInItsTitleAndAfterTheBanner) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  const std::string folder = "Kadry \xC5\x81\xC3\xB3" "d\xC5\xBA";  // Kadry Łódź
  ASSERT_EQ(mkdir((dir / folder).c_str(), 0777), 0);
  dir.Write(folder + "/a.xml", Declaration("3", "2009-02"));
  const ToolRun r = RunToolOnConsole({}, dir.path(), {"-n", WindowsPath(dir / folder)},
                                     Window::Alone);
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.out, Rows({std::string(lines::kBanner), "In the folder " + WindowsPath(dir / folder),
                         "a.xml -> infd_2009-02.xml", "Pliki : 1",
                         std::string(testing_support::kPreviewClosing), "",
                         "To be renamed: 1, left alone: 0, problems: 0",
                         std::string("Press Enter to close the window")}));
  EXPECT_EQ(r.title, "Varnel (preview) - " + WindowsPath(dir / folder));
  EXPECT_EQ(r.status, 0);
  // A drive's root keeps its backslash, given as Explorer's entry gives it
  // (Z: is the root of the Unix system, which the preview leaves as it is;
  // its lines depend on the machine, the title does not).
  const ToolRun root = RunToolOnConsole({}, dir.path(), {"-n", "Z:\\."}, Window::Alone);
  ASSERT_FALSE(root.hung);
  EXPECT_EQ(root.title, "Varnel (preview) - Z:\\");
}

// On a Polish Windows the window's own words are Polish, with their letters,
// and the fixed lines as ever.
TEST(WindowOfItsOwn, SpeaksThePolishOfAPolishUser) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  dir.Write("a.xml", Declaration("3", "2009-02"));
  const ToolRun r = RunToolOnConsole({"env", "LANG=pl_PL.UTF-8", "VARNEL_WINE_LOCALE=pl_PL.UTF-8"},
                                     dir.path(), {"-n", WindowsPath(dir.path())}, Window::Alone);
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.out, Rows({std::string(lines::kBanner), "W folderze " + WindowsPath(dir.path()),
                         "a.xml -> infd_2009-02.xml", "Pliki : 1",
                         "Podgl\xC4\x85" "d: nic nie zmieniono", "",
                         "Do zmiany nazwy: 1, bez zmian: 0, problemy: 0",
                         "Naci\xC5\x9Bnij Enter, aby zamkn\xC4\x85\xC4\x87 okno"}));
  EXPECT_EQ(r.title, "Varnel (podgl\xC4\x85" "d) - " + WindowsPath(dir.path()));
  EXPECT_EQ(r.status, 0);
}

// 300 files: one of them held open by another program, one whose new name a
// read-only file holds. Their lines scroll away; the last screen gives them
// again under the figures, and the status is 1.
TEST(WindowOfItsOwn, TheLastScreenOfALongRunHoldsItsProblems) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  std::vector<std::string> renames;
  for (int i = 1; i <= 297; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%03d", i);
    dir.Write(std::string(name) + ".xml", Declaration("3", std::string("2009-") + name));
    renames.push_back(std::string(name) + ".xml -> infd_2009-" + name + ".xml");
  }
  dir.Write("held.xml", Declaration("3", "2009-02"));
  dir.Write("x.xml", Declaration("3", "2009-03"));
  dir.Write("infd_2009-03.xml", "kept", 0444);
  HeldOpen holder(dir.path(), "held.xml");
  ASSERT_TRUE(holder.held());
  const ToolRun r = RunToolOnConsole({}, dir.path(), {}, Window::Alone);
  ASSERT_FALSE(r.hung);
  // 24 rows above the cursor's: the end of the run, the figures, the two
  // lines again, and the prompt.
  std::vector<std::string> rows(renames.end() - 16, renames.end());
  for (const std::string& row :
       {std::string("infd_2009-03.xml istnieje !!!"), std::string(lines::kClosing) + "297",
        std::string(),
        std::string("Renamed: 297, left alone: 2, problems: 1"),
        std::string("To look at, as reported above:"),
        std::string("varnel: cannot read held.xml: Sharing violation"),
        std::string("infd_2009-03.xml istnieje !!!"), std::string("Press Enter to close the window")})
    rows.push_back(row);
  EXPECT_EQ(r.out, Rows(rows));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.title, "Varnel - " + WindowsPath(dir.path()));
}

// 30 files whose new names read-only copies of them hold, and one held open
// by another program: the 31 lines to act on take more rows than the window
// has, and than the console keeps (30, of which the window shows 25). They
// stay within reach above the last screen, which ends with the figures and
// how many lines there are above.
TEST(WindowOfItsOwn, ProblemsTallerThanTheWindowStayAboveTheFigures) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  std::vector<std::string> toLookAt;
  for (int i = 1; i <= 30; ++i) {
    char month[16];
    std::snprintf(month, sizeof month, "%02d", i);
    const std::string declaration = Declaration("3", std::string("2009-") + month);
    dir.Write(std::string("a") + month + ".xml", declaration);
    dir.Write(std::string("infd_2009-") + month + ".xml", declaration, 0444);
    toLookAt.push_back(std::string("infd_2009-") + month + ".xml" + std::string(lines::kOccupied));
  }
  dir.Write("held.xml", Declaration("3", "2010-01"));
  HeldOpen holder(dir.path(), "held.xml");
  ASSERT_TRUE(holder.held());
  const ToolRun r = RunToolOnConsole({"env", "VARNEL_SCREEN_BUFFER_ROWS=30"}, dir.path(), {},
                                     Window::Alone);
  ASSERT_FALSE(r.hung);
  toLookAt.push_back("varnel: cannot read held.xml: Sharing violation");
  // From the end of the run on: what the console keeps above the last
  // screen, whose last rows the cursor's row follows.
  std::vector<std::string> rows = {std::string(lines::kClosing) + "0", "",
                                   "To look at, as reported above:"};
  rows.insert(rows.end(), toLookAt.begin(), toLookAt.end());
  for (const char* row : {"Renamed: 0, left alone: 60, problems: 1",
                          "Lines to look at: 31, all above: scroll the window up to read them",
                          "Press Enter to close the window"})
    rows.emplace_back(row);
  const std::string tail = Rows(rows);
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(r.status, 1);
}

// A double-click on varnel.exe starts it with no folder in its own folder,
// which holds no declarations of the user's (here a copy of the program
// beside one): the window says how to start it on a folder, and nothing is
// renamed. Given that folder, as dropped onto the program, or run from a
// console it shares, it renames as ever.
TEST(WindowOfItsOwn, StartedInItsOwnFolderSaysHowToStartItOnAFolder) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  const std::string howTo = Rows(
      {std::string(lines::kBanner),
       "Varnel gives each XML declaration of a folder the canonical name its",
       "content asks for (infd_2009-02.xml, infdp7_2009-01_<PESEL>.xml, ...).",
       "Started in its own folder with no folder given, it renames nothing.", "",
       "To start it on a folder of declarations:",
       "- right-click the folder, the background of an open folder or a drive,",
       "  open \"Varnel\" (on Windows 11 under \"Show more options\") and choose",
       "  \"Podgl\xC4\x85" "d (nic nie zmienia)\" for a preview that changes nothing,",
       "  \"Nadaj nazwy deklaracjom\" to rename the declarations, or",
       "  \"Cofnij ostatnie nadanie nazw\" to undo the last renaming",
       "  (the installer adds these entries);", "- or drag the folder onto varnel.exe;",
       "- or, in cmd: varnel.exe FOLDER (varnel.exe /? shows the options).",
       "Press Enter to close the window"});
  const std::string program = ToolPlatform::Get().screenTool;
  ASSERT_EQ(program.substr(0, 2), "Z:");
  struct Case {
    const char* how;
    std::vector<std::string> prefix;
    Window window;
    bool folderGiven;
    bool renames;
  };
  const std::vector<Case> cases = {
      {"double-clicked", {}, Window::Alone, false, false},
      {"double-clicked on a Polish Windows",
       {"env", "LANG=pl_PL.UTF-8", "VARNEL_WINE_LOCALE=pl_PL.UTF-8"}, Window::Alone, false,
       false},
      {"its folder dropped onto it", {}, Window::Alone, true, true},
      {"run from a console it shares", {}, Window::Shared, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScratchDir dir;
    {
      std::ifstream from(program.substr(2), std::ios::binary);
      std::ofstream to(dir / "varnel.exe", std::ios::binary);
      to << from.rdbuf();
      ASSERT_TRUE(from && to);
    }
    dir.Write("a.xml", Declaration("3", "2009-02"));
    const std::vector<std::string> args =
        c.folderGiven ? std::vector{WindowsPath(dir.path())} : std::vector<std::string>{};
    const ToolRun r =
        RunToolOnConsole(c.prefix, dir.path(), args, c.window, WindowsPath(dir / "varnel.exe"));
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    const auto listing = dir.Listing();
    EXPECT_EQ(listing.count(c.renames ? "infd_2009-02.xml" : "a.xml"), 1U) << r.out;
    EXPECT_EQ(listing.size(), 2U);
    if (c.renames) {
      EXPECT_NE(r.out.find("a.xml -> infd_2009-02.xml\n"), std::string::npos) << r.out;
    } else if (c.prefix.empty()) {
      EXPECT_EQ(r.out, howTo);
      EXPECT_EQ(r.title, "Varnel");
    } else {
      EXPECT_NE(r.out.find("\nAby uruchomi\xC4\x87 go na folderze z deklaracjami:\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\n- albo przeci\xC4\x85gnij folder na varnel.exe;\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\nNaci\xC5\x9Bnij Enter, aby zamkn\xC4\x85\xC4\x87 okno\n"),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
}  // namespace varnel
