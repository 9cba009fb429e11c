// --log FILE: the run's lines appended to FILE in UTF-8 after a line of its
// own, standard output and error in the order written, every name as it is,
// even where standard output cannot show it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/lines.h"
#include "app/version.h"
#include "tests/declarations.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;
using Listing = std::map<std::string, std::string>;

const ToolPlatform& Platform() { return ToolPlatform::Get(); }

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");
const std::string kApr = Declaration("31", "2009-04");
// Names in UTF-8, as the files are made here: ones that no Western code page
// holds.
const std::string kCyrillic = "\xD0\x97\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBA\xD0\xB0.xml";  // Заявка
const std::string kEmoji = "\xF0\x9F\x98\x80.xml";
const std::string kPolish = "za\xC5\x9Bwiadczenie_\xC5\x81ukasz.xml";  // zaświadczenie_Łukasz

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder as the tool names it: under Wine the Unix root is drive Z:.
std::string ToolsName(const std::string& path) {
  if (!Platform().windows) return path;
  std::string name = "Z:" + path;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The log with each run's first line checked and cut to "--- FOLDER": the
// date, time and zone, then the version, are taken out.
std::string WithoutTimes(const std::string& log) {
  // "--- 2026-03-14 09:26:53 +0100  varnel 1.4  ", digits where the 9s stand.
  const std::string shape = "--- 9999-99-99 99:99:99 +9999  varnel " VARNEL_VERSION "  ";
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(at, end - at);
    bool header = line.size() > shape.size();
    for (std::size_t i = 0; header && i < shape.size(); ++i) {
      const char c = line[i];
      if (shape[i] == '9') header = c >= '0' && c <= '9';
      else if (i == 24) header = c == '+' || c == '-';
      else header = c == shape[i];
    }
    out += header ? "--- " + line.substr(shape.size()) : line;
    at = end;
  }
  return out;
}

std::string L(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) text += std::string(line) + Platform().lineEnd;
  return text;
}

const std::string kBannerLine = std::string(lines::kBanner) + " ";

// Every name reaches the log as it is, where standard output in a file holds
// '?' for those outside the code page (Windows); a diagnostic stands where it
// came, between the lines of standard output. The log in the folder is no
// candidate, and stays.
TEST(ToolLog, HoldsEveryLineAndEveryNameInTheOrderWritten) {
  ScratchDir dir;
  dir.Write(kCyrillic, kMar);
  dir.Write(kEmoji, kApr);
  dir.Write(kPolish, kFeb);
  dir.Write("b.xml", kFeb, 0);
  dir.Write("run.log", "an earlier run\n", 0666);
  std::optional<HeldOpen> holder;
  RunAs who = RunAs::Unprivileged;
  std::string refused = "Permission denied";
  if (Platform().windows) {
    // Refused by another program holding it, as the permissions do not.
    chmod((dir / "b.xml").c_str(), 0644);
    holder.emplace(dir.path(), "b.xml");
    ASSERT_TRUE(holder->held());
    who = RunAs::Self;
    refused = "Sharing violation";
  }
  const ToolRun r = RunTool(dir.path(), who, Output::Captured, 0, {"--log", "run.log"});
  holder.reset();
  ASSERT_FALSE(r.hung);
  const std::string denied = "varnel: cannot read b.xml: " + refused;
  const std::string count = "Pliki : 3";
  const std::string polish = kPolish + " -> infd_2009-02.xml";
  const std::string cyrillic = kCyrillic + " -> infd_2009-03.xml";
  const std::string emoji = kEmoji + " -> wnu_2009-04.xml";
  if (Platform().windows) {
    EXPECT_EQ(r.out, L({kBannerLine, "za?wiadczenie_?ukasz.xml -> infd_2009-02.xml",
                        "??????.xml -> infd_2009-03.xml", "?.xml -> wnu_2009-04.xml", count}));
  } else {
    EXPECT_EQ(r.out, L({kBannerLine, polish, cyrillic, emoji, count}));
  }
  EXPECT_EQ(r.err, L({denied}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutTimes(Read(dir / "run.log")),
            "an earlier run\n" +
                L({"--- " + ToolsName(dir.path()), kBannerLine, denied, polish, cyrillic, emoji,
                   count}));
  const Listing after = dir.Listing();
  EXPECT_EQ(after.count("run.log"), 1u);
  EXPECT_EQ(after.count("infd_2009-03.xml"), 1u);
  EXPECT_EQ(after.size(), 5u);
}

// A relative log is where the tool was started, the folder elsewhere; each
// run appends, a preview and the help too.
TEST(ToolLog, IsAppendedWhereTheToolStartedRunAfterRun) {
  ScratchDir dir;
  mkdir((dir / "deklaracje").c_str(), 0777);
  dir.Write("deklaracje/a.xml", kFeb);
  ToolRun r = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--log", "zapis.txt", "-n",
                                                                     "deklaracje"});
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  r = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"deklaracje", "--log=zapis.txt"});
  EXPECT_EQ(r.status, 0);
  r = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--version", "--log", "zapis.txt"});
  EXPECT_EQ(r.status, 0);
  const std::string folder = "--- " + ToolsName(dir / "deklaracje");
  EXPECT_EQ(WithoutTimes(Read(dir / "zapis.txt")),
            L({folder, kBannerLine, "a.xml -> infd_2009-02.xml", "Pliki : 1",
               "Preview: nothing changed", folder, kBannerLine, "a.xml -> infd_2009-02.xml",
               "Pliki : 1", "--- " + ToolsName(dir.path()), kBannerLine}));
  EXPECT_EQ(dir.Listing(), (Listing{{"deklaracje", "<dir>"},
                                    {"deklaracje/infd_2009-02.xml", kFeb},
                                    {"zapis.txt", Read(dir / "zapis.txt")}}));
}

// A log that cannot be written, or would be taken for a declaration, is a
// command line not understood: nothing is read or changed, not even the
// banner printed.
TEST(ToolLog, ThatCannotBeKeptIsAUsageError) {
  const ToolPlatform& p = Platform();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--log", "brak/zapis.txt"},
       "varnel: cannot open the log brak/zapis.txt: " +
           p.Reason("No such file or directory", "Path not found")},
      {{"--log", "folder"},
       "varnel: cannot open the log folder: " + p.Reason("Is a directory", "Access denied")},
      {{"-n", "--log", "zapis.XML"},
       "varnel: the log zapis.XML would be taken for a declaration: its name may not end in "
       ".xml"},
      {{"--log"}, "varnel: option --log needs a file name (try --help)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("a.xml", kFeb);
    mkdir((dir / "folder").c_str(), 0777);
    const Listing before = dir.Listing();
    const ToolRun r = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, c.args);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err + p.lineEnd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.Listing(), before);
  }
}

}  // namespace
}  // namespace varnel
