// The built tool speaks the language of its user's settings: Polish, with its
// letters, where they ask for it, English elsewhere; in a file or pipe and on
// a console alike, in the bytes each of them takes. The fixed lines are the
// same in both.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/lines.h"
#include "app/messages.h"
#include "app/options.h"
#include "tests/declarations.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

const ToolPlatform& Platform() { return ToolPlatform::Get(); }

// The settings of a Polish and of an English user: the variables gettext
// reads, and the Unix locale Wine takes the Windows language and code pages
// from (wine-run.sh).
const std::vector<std::string> kPolishUser = {"env", "LANG=pl_PL.UTF-8",
                                              "VARNEL_WINE_LOCALE=pl_PL.UTF-8"};
const std::vector<std::string> kEnglishUser = {"env", "LANG=en_US.UTF-8",
                                               "VARNEL_WINE_LOCALE=en_US.UTF-8"};

// Text in UTF-8 as Windows writes it to a file or pipe: in the ANSI code page
// of the user's system, 1250 for a Polish one (the Polish letters only: the
// tool's texts hold no others), and with CR LF line ends.
std::string Redirected(std::string_view utf8, bool polish) {
  static const std::map<std::string, char> kCp1250 = {
      {"\xC4\x85", '\xB9'}, {"\xC4\x87", '\xE6'}, {"\xC4\x99", '\xEA'}, {"\xC5\x82", '\xB3'},
      {"\xC5\x84", '\xF1'}, {"\xC3\xB3", '\xF3'}, {"\xC5\x9B", '\x9C'}, {"\xC5\xBA", '\x9F'},
      {"\xC5\xBC", '\xBF'}, {"\xC4\x84", '\xA5'}, {"\xC4\x86", '\xC6'}, {"\xC4\x98", '\xCA'},
      {"\xC5\x81", '\xA3'}, {"\xC5\x83", '\xD1'}, {"\xC3\x93", '\xD3'}, {"\xC5\x9A", '\x8C'},
      {"\xC5\xB9", '\x8F'}, {"\xC5\xBB", '\xAF'}};
  if (!Platform().windows) return std::string(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (utf8[i] == '\n') {
      out += "\r\n";
    } else if (byte >= 0x80) {
      const auto it = kCp1250.find(std::string(utf8.substr(i, 2)));
      EXPECT_TRUE(polish && it != kCp1250.end()) << "no such letter in a Polish text";
      if (it != kCp1250.end()) out += it->second;
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// What a console shows of standard output and error: on a terminal as it
// was written; on a Windows console its rows, in UTF-8 without the blanks at
// their ends.
std::string OnConsole(std::string_view utf8) {
  if (!Platform().windows) return std::string(utf8);
  std::string out, row;
  for (const char c : utf8) {
    if (c != '\n') {
      row += c;
      continue;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
    row.clear();
  }
  return out + row;
}

struct Spoken {
  const char* what;
  bool polish;
  std::vector<std::string> args;
  std::string out, err;  // in UTF-8, lines ended by "\n"
  int status;
};

void PrintTo(const Spoken& s, std::ostream* os) { *os << s.what; }

class ToolLanguage : public testing::TestWithParam<Spoken> {};

// A folder with a declaration and a file that is none.
void SpokenFolder(const ScratchDir& dir) {
  dir.Write("a.xml", Declaration("3", "2009-02"));
  dir.Write("notatka.xml", Declaration("7", "2009-04"));
}

TEST_P(ToolLanguage, SpeaksTheUsersLanguageInAFileAndOnAConsole) {
  const Spoken& s = GetParam();
  const std::vector<std::string>& user = s.polish ? kPolishUser : kEnglishUser;
  {
    ScratchDir dir;
    SpokenFolder(dir);
    const ToolRun r = RunToolUnder(user, dir.path(), s.args);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.out, Redirected(s.out, s.polish));
    EXPECT_EQ(r.err, Redirected(s.err, s.polish));
    EXPECT_EQ(r.status, s.status);
  }
  ScratchDir dir;
  SpokenFolder(dir);
  const ToolRun r = Platform().windows ? RunToolOnConsole(user, dir.path(), s.args)
                                       : RunToolOnTerminal(user, dir.path(), s.args);
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.out, OnConsole(s.out + s.err));
  EXPECT_EQ(r.status, s.status);
}

std::string HelpIn(Language language) {
  SetLanguage(language);
  std::string text = HelpText(Platform().windows);
  SetLanguage(Language::English);
  return text;
}

std::vector<Spoken> SpokenRows() {
  const std::string banner = std::string(lines::kBanner) + " \n";
  const std::string renamed = banner + "a.xml -> infd_2009-02.xml\n";
  // The help in Polish, as the catalogue words it, begins so.
  const std::string polishHelp = HelpIn(Language::Polish);
  EXPECT_TRUE(polishHelp.starts_with("U\xC5\xBCycie: varnel [OPCJA]... [FOLDER]\n"));
  EXPECT_TRUE(HelpIn(Language::English).starts_with("Usage: varnel [OPTION]... [FOLDER]\n"));
  return {
      {"the help, Polish", true, {"--help"}, polishHelp, "", 0},
      {"the help, English", false, {"--help"}, HelpIn(Language::English), "", 0},
      {"a diagnostic, Polish", true, {"-nxv"}, "",
       "varnel: nieznana opcja -x w -nxv (pomoc: --help)\n", 2},
      {"a diagnostic, English", false, {"-nxv"}, "",
       "varnel: unknown option -x in -nxv (try --help)\n", 2},
      // The fixed lines stay as they are; the reasons and the preview's
      // closing line are the tool's own.
      {"a preview, Polish", true, {"-nv"},
       renamed +
           "notatka.xml bez zmian: nie deklaracja, idTypu \"7\"\n"
           "Pliki : 1\n"
           "Podgl\xC4\x85" "d: nic nie zmieniono\n",
       "", 0},
      {"a preview, English", false, {"-nv"},
       renamed +
           "notatka.xml left alone: no declaration, idTypu \"7\"\n"
           "Pliki : 1\n"
           "Preview: nothing changed\n",
       "", 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Both, ToolLanguage, testing::ValuesIn(SpokenRows()),
                         [](const auto& row) { return "row" + std::to_string(row.index); });

// On a Polish Windows every reason in a line is Polish: the tool's own, for
// names that the Win32 calls would read as others (a folder served from Unix
// holds them), and the system's, for a file another program holds open.
TEST(PolishWindows, GivesEveryReasonInPolish) {
  if (!Platform().windows) GTEST_SKIP() << "a Windows tool under Wine";
  ScratchDir dir;
  for (const char* name : {"nul.xml", "t.xml.", "a*b.xml", "a:b.xml", "held.xml"})
    dir.Write(name, Declaration("3", "2009-02"));
  HeldOpen holder(dir.path(), "held.xml");
  ASSERT_TRUE(holder.held());
  const ToolRun r = RunToolUnder(kPolishUser, dir.path());
  ASSERT_FALSE(r.hung);
  const std::string cannotHandle = "varnel: nie mo\xC5\xBCna obs\xC5\x82u\xC5\xBCy\xC4\x87 ";
  EXPECT_EQ(r.err,
            Redirected(cannotHandle +
                           "a*b.xml: nazwa zawiera znak, kt\xC3\xB3rego nazwy plik\xC3\xB3w w "
                           "Windows nie mog\xC4\x85 zawiera\xC4\x87\n" +
                           cannotHandle +
                           "a:b.xml: nazwa zawiera dwukropek, kt\xC3\xB3ry Windows bierze za "
                           "oznaczenie dysku lub strumienia\n" +
                           cannotHandle +
                           "nul.xml: Windows bierze t\xC4\x99 nazw\xC4\x99 za urz\xC4\x85"
                           "dzenie NUL\n" +
                           cannotHandle +
                           "t.xml.: nazwa ko\xC5\x84" "czy si\xC4\x99 kropk\xC4\x85 lub "
                           "spacj\xC4\x85, kt\xC3\xB3re Windows pomija\n"
                           "varnel: nie mo\xC5\xBCna odczyta\xC4\x87 held.xml: Naruszenie "
                           "wsp\xC3\xB3\xC5\x82" "dzielenia\n",
                       true));
  EXPECT_EQ(r.out, Redirected(std::string(lines::kBanner) + " \nPliki : 0\n", true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.Listing().size(), 5u);
}

}  // namespace
}  // namespace varnel
