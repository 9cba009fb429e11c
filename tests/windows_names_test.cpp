// The built Windows tool under the code pages of its users: every name is
// reached, shown on a console as its user writes it, and written to a file
// in the ANSI code page. Run by the Windows build only (VARNEL_PLATFORM).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "app/lines.h"
#include "tests/declarations.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;
using Listing = std::map<std::string, std::string>;

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");
// "ą" in code page 1250, "¹" in 1252: the period of a text written in either.
const std::string kAnsiPeriod = Declaration("3", "2009-\xB9");

// Names in UTF-8, as the files are made here.
const std::string kPolish = "za\xC5\x9Bwiadczenie_\xC5\x81ukasz.xml";  // zaświadczenie_Łukasz
const std::string kCyrillic = "\xD0\x97\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBA\xD0\xB0.xml";  // Заявка
const std::string kEmoji = "\xF0\x9F\x98\x80.xml";

struct CodePageRow {
  const char* title;
  const char* locale;  // the Unix locale Wine takes its code pages from
  Listing before;
  // The lines between the banner and the count: in UTF-8 on the console,
  // in the ANSI code page in a file.
  std::vector<std::string> console;
  std::vector<std::string> redirected;
  Listing after;
};

std::string Joined(const std::vector<std::string>& lines, const std::string& end,
                   const std::string& banner) {
  std::string out = banner + end;
  for (const std::string& line : lines) out += line + end;
  return out + "Pliki : " + std::to_string(lines.size()) + end;
}

class CodePage : public testing::TestWithParam<CodePageRow> {};

TEST_P(CodePage, EveryNameIsRenamedAndShownAsWritten) {
  const CodePageRow& row = GetParam();
  const std::vector<std::string> locale = {"env", std::string("VARNEL_WINE_LOCALE=") + row.locale};
  {
    ScratchDir dir;
    for (const auto& [name, text] : row.before) dir.Write(name, text);
    const ToolRun r = RunToolUnder(locale, dir.path());
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.out, Joined(row.redirected, "\r\n", std::string(lines::kBanner) + " "));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Listing(), row.after);
  }
  ScratchDir dir;
  for (const auto& [name, text] : row.before) dir.Write(name, text);
  const ToolRun r = RunToolOnConsole(locale, dir.path());
  ASSERT_FALSE(r.hung);
  // The screen has no blanks at the ends of its rows.
  EXPECT_EQ(r.out, Joined(row.console, "\n", std::string(lines::kBanner)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Listing(), row.after);
}

std::vector<CodePageRow> CodePageRows() {
  if (!ToolPlatform::Get().windows) return {};
  const Listing names = {{kPolish, kFeb}, {kCyrillic, kMar}, {kEmoji, Declaration("31", "2009-04")}};
  const Listing renamed = {
      {"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}, {"wnu_2009-04.xml", Declaration("31", "2009-04")}};
  const std::vector<std::string> console = {kPolish + " -> infd_2009-02.xml",
                                            kCyrillic + " -> infd_2009-03.xml",
                                            kEmoji + " -> wnu_2009-04.xml"};
  return {
      {"Polish names on a Polish system", "pl_PL.UTF-8", names, console,
       {"za\x9Cwiadczenie_\xA3ukasz.xml -> infd_2009-02.xml", "??????.xml -> infd_2009-03.xml",
        "?.xml -> wnu_2009-04.xml"},
       renamed},
      {"Polish names on a Western system", "en_US.UTF-8", names, console,
       {"za?wiadczenie_?ukasz.xml -> infd_2009-02.xml", "??????.xml -> infd_2009-03.xml",
        "?.xml -> wnu_2009-04.xml"},
       renamed},
      {"Cyrillic names on a Cyrillic system", "ru_RU.UTF-8", {{kCyrillic, kMar}},
       {kCyrillic + " -> infd_2009-03.xml"},
       {"\xC7\xE0\xFF\xE2\xEA\xE0.xml -> infd_2009-03.xml"}, {{"infd_2009-03.xml", kMar}}},
      // The text's bytes are read as the ANSI functions read them.
      {"a new name from a text in code page 1250", "pl_PL.UTF-8", {{"a.xml", kAnsiPeriod}},
       {"a.xml -> infd_2009-\xC4\x85.xml"}, {"a.xml -> infd_2009-\xB9.xml"},
       {{"infd_2009-\xC4\x85.xml", kAnsiPeriod}}},
      {"a new name from a text in code page 1252", "en_US.UTF-8", {{"a.xml", kAnsiPeriod}},
       {"a.xml -> infd_2009-\xC2\xB9.xml"}, {"a.xml -> infd_2009-\xB9.xml"},
       {{"infd_2009-\xC2\xB9.xml", kAnsiPeriod}}},
  };
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CodePage);
INSTANTIATE_TEST_SUITE_P(Windows, CodePage, testing::ValuesIn(CodePageRows()),
                         [](const auto& row) { return "row" + std::to_string(row.index); });

std::string Lines(const std::vector<std::string>& lines) {
  return Joined(lines, "\r\n", std::string(lines::kBanner) + " ");
}

// Two files whose names differ only in letter case, in a folder that tells
// them apart (a case-sensitive folder, a share served from Unix), are two
// files: each is renamed.
TEST(WindowsNames, NamesThatDifferOnlyInLetterCaseAreEachRenamed) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  dir.Write("A.xml", kFeb);
  dir.Write("a.xml", kMar);
  const ToolRun r = RunTool(dir.path());
  EXPECT_EQ(r.out, Lines({"A.xml -> infd_2009-02.xml", "a.xml -> infd_2009-03.xml"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Listing(), (Listing{{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}));
}

// A folder deeper than the 260 characters of a classic Windows path, and a
// new name of the 255 characters a name may have.
TEST(WindowsNames, ADeepFolderAndTheLongestNameWork) {
  if (!ToolPlatform::Get().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  std::string folder = "deklaracje";
  for (int i = 0; i < 30; ++i) folder += "/poziom_" + std::to_string(i);
  ASSERT_GT(dir.path().size() + folder.size(), 300u);
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    made = folder.substr(0, at);
    ASSERT_EQ(mkdir((dir / made).c_str(), 0777), 0) << made;
  }
  const std::string longest(255 - 9, '9');  // "infd_" and ".xml" around it
  dir.Write(folder + "/a.xml", kFeb);
  dir.Write(folder + "/b.xml", Declaration("3", longest));
  const ToolRun r = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {folder});
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "b.xml -> infd_" + longest + ".xml"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const Listing after = dir.Listing();
  EXPECT_EQ(after.count(folder + "/infd_2009-02.xml"), 1u);
  EXPECT_EQ(after.count(folder + "/infd_" + longest + ".xml"), 1u);
  EXPECT_EQ(after.count(folder + "/a.xml") + after.count(folder + "/b.xml"), 0u);
}

}  // namespace
}  // namespace varnel
