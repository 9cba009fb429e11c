// The built Windows tool in a console window of its own, as Explorer's
// entries open it: the window names its folder, and its last screen, while
// it waits for Enter, holds the run's figures and all the user must act on.
// Run by the Windows build only (VARNEL_PLATFORM).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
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

}  // namespace
}  // namespace varnel
