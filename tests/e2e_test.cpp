// The built tool, run in fresh directories: its lines, its exit status and
// the directory it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/lines.h"
#include "app/options.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/no_loss_checks.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;
using Listing = std::map<std::string, std::string>;

const ToolPlatform& Platform() { return ToolPlatform::Get(); }

std::string Lines(std::initializer_list<std::string_view> lines, int count) {
  return testing_support::Lines(lines, count, Platform().lineEnd);
}

// A line on standard error.
std::string E(std::string_view text) { return std::string(text) + Platform().lineEnd; }

// The line that ends a preview.
std::string PreviewLine() { return std::string(testing_support::kPreviewClosing) + Platform().lineEnd; }

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");
const std::string kJan5 = Declaration("5", "2009-01", "80010112345", "7");

TEST(Tool, RenamesAFolderOfEveryKind) {
  ScratchDir dir;
  dir.Write("export7.xml", kFeb);
  dir.Write("kowalski.XML", kJan5);
  dir.Write("nowak.xml", Declaration("5", "2009-01", "91121254321", "2"));
  dir.Write("Wnd2_luty.xml", Declaration("8", "2009-03"));
  dir.Write("wniosek.xml", Declaration("9", "2009-03"));
  dir.Write("zielinska.xml", Declaration("30", "2009-04", "75050567890"));
  dir.Write("wnu.xml", Declaration("32", "2009-04"));
  dir.Write("notatka.xml", Declaration("7", "2009-04"));
  dir.Write(".ukryty.xml", Declaration("31", "2009-06"));
  dir.Write("opis.txt", kMar);
  dir.Write("kopia.xml.bak", kMar);
  const ToolRun r = RunTool(dir.path());
  EXPECT_EQ(r.out, Lines({".ukryty.xml -> wnu_2009-06.xml", "export7.xml -> infd_2009-02.xml",
                          "kowalski.XML -> infdp7_2009-01_80010112345.xml",
                          "nowak.xml -> infdp_2009-01_91121254321.xml",
                          "Wnd2_luty.xml -> wnd2_2009-03.xml", "wniosek.xml -> wnd_2009-03.xml",
                          "wnu.xml -> wnu_2009-04.xml",
                          "zielinska.xml -> infup_2009-04_75050567890.xml"},
                         8));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Listing(), (Listing{{"infd_2009-02.xml", kFeb},
                                    {"infdp7_2009-01_80010112345.xml", kJan5},
                                    {"infdp_2009-01_91121254321.xml",
                                     Declaration("5", "2009-01", "91121254321", "2")},
                                    {"infup_2009-04_75050567890.xml",
                                     Declaration("30", "2009-04", "75050567890")},
                                    {"kopia.xml.bak", kMar},
                                    {"notatka.xml", Declaration("7", "2009-04")},
                                    {"opis.txt", kMar},
                                    {"wnd2_2009-03.xml", Declaration("8", "2009-03")},
                                    {"wnd_2009-03.xml", Declaration("9", "2009-03")},
                                    {"wnu_2009-04.xml", Declaration("32", "2009-04")},
                                    {"wnu_2009-06.xml", Declaration("31", "2009-06")}}));
  // A second run finds every file under its name.
  const ToolRun again = RunTool(dir.path());
  EXPECT_EQ(again.out, Lines({}, 0));
}

// What a folder holds after a run, compared as a whole: `{}` is an empty
// folder, `std::nullopt` a folder not compared.
class Folder {
 public:
  Folder(std::initializer_list<Listing::value_type> entries) : listing_(Listing(entries)) {}
  Folder(std::nullopt_t /*notCompared*/) {}
  const std::optional<Listing>& listing() const { return listing_; }

 private:
  std::optional<Listing> listing_;
};

// One directory, one run. `out` and `after` are std::nullopt where they are
// not compared.
struct Scenario {
  const char* what;
  std::function<void(const ScratchDir&)> setUp;
  std::optional<std::string> out;
  std::string err;  // compared as a whole
  int status;
  Folder after;
  RunAs who = RunAs::Self;
  Output output = Output::Captured;
  // Gives back what the run was refused, before the directory is read back.
  std::function<void(const ScratchDir&)> restore = nullptr;
  std::string heldOpen = "";  // a file another program holds open with no sharing
  // A folder of the directory to run the tool in, so that what stands
  // outside the tool's folder is checked too; empty: the directory itself.
  std::string folder = {};
  // What the preview prints, where only the real rename meets a refusal;
  // none: `out` and the preview's closing line.
  std::optional<std::string> previewOut = std::nullopt;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.what; }

class ToolScenario : public testing::TestWithParam<Scenario> {};

// Sets the scenario up in `dir` and runs the tool there with `args`; what the
// run was refused is given back before this returns.
ToolRun RunScenario(const Scenario& s, const ScratchDir& dir,
                    const std::vector<std::string>& args = {}) {
  s.setUp(dir);
  std::optional<HeldOpen> holder;
  if (!s.heldOpen.empty()) {
    holder.emplace(dir.path(), s.heldOpen);
    EXPECT_TRUE(holder->held()) << "no program holds " << s.heldOpen;
  }
  ToolRun r = RunTool(s.folder.empty() ? dir.path() : dir / s.folder, s.who, s.output, 0, args);
  holder.reset();
  if (s.restore) s.restore(dir);
  return r;
}

TEST_P(ToolScenario, EndsAsExpected) {
  const Scenario& s = GetParam();
  ScratchDir dir;
  const ToolRun r = RunScenario(s, dir);
  ASSERT_FALSE(r.hung);
  if (s.out) {
    EXPECT_EQ(r.out, *s.out);
  }
  EXPECT_EQ(r.err, s.err);
  EXPECT_EQ(r.status, s.status);
  if (s.after.listing()) {
    EXPECT_EQ(dir.Listing(), *s.after.listing());
  }
}

// The same directory previewed: the same lines, the same diagnostics and
// status, and nothing changed.
TEST_P(ToolScenario, APreviewPrintsTheSameAndChangesNothing) {
  const Scenario& s = GetParam();
  ScratchDir dir;
  const ToolRun r = RunScenario(s, dir, {"-n"});
  ASSERT_FALSE(r.hung);
  // The directory as it was set up, in a twin made the same way.
  ScratchDir twin;
  s.setUp(twin);
  if (s.restore) s.restore(twin);
  const Listing before = twin.Listing();
  if (s.previewOut) {
    EXPECT_EQ(r.out, *s.previewOut);
  } else if (s.out) {
    EXPECT_EQ(r.out, *s.out + PreviewLine());
  }
  if (!s.previewOut) {
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.status, s.status);
  }
  EXPECT_EQ(dir.Listing(), before);
}

void Fifo(const ScratchDir& dir, const std::string& name) { mkfifo((dir / name).c_str(), 0644); }

// a.xml wants infd_2009-02.xml, which is a link to a file beside it.
void LinkAtTheNewName(const ScratchDir& d) {
  d.Write("a.xml", kFeb);
  d.Write("outside", "untouched");
  symlink("outside", (d / "infd_2009-02.xml").c_str());
}


// Where the system's own behaviour differs, as with links, pipes and user
// permissions, the platform has a table of its own.
std::vector<Scenario> CommonScenarios() {
  const ToolPlatform& p = Platform();
  const bool folds = p.caseInsensitiveNames;
  return {
      {"an empty directory", [](auto&) {}, Lines({}, 0), "", 0, {}},
      {"a qualifying file in capitals", [](auto& d) { d.Write("EXPORT.XML", kFeb); },
       Lines({"EXPORT.XML -> infd_2009-02.xml"}, 1), "", 0, {{"infd_2009-02.xml", kFeb}}},
      {"a file already bearing its name", [](auto& d) { d.Write("infd_2009-02.xml", kFeb); },
       Lines({}, 0), "", 0, {{"infd_2009-02.xml", kFeb}}},
      {"its name in other letter case",
       [](auto& d) { d.Write("INFD_2009-02.XML", kFeb); },
       folds ? Lines({"infd_2009-02.xml istnieje !!!"}, 0)
             : Lines({"INFD_2009-02.XML -> infd_2009-02.xml"}, 1),
       "", 0, {{folds ? "INFD_2009-02.XML" : "infd_2009-02.xml", kFeb}}},
      {"a directory named like a declaration",
       [](auto& d) { mkdir((d / "folder.xml").c_str(), 0755); },
       Lines({}, 0), "", 0, {{"folder.xml", "<dir>"}}},
      {"a file holding a NUL byte before its markers",
       [](auto& d) { d.Write("a.xml", std::string("<D \0", 4) + kFeb); },
       Lines({}, 0), "", 0, {{"a.xml", std::string("<D \0", 4) + kFeb}}},
      {"two files yielding one name: the later keeps it",
       [](auto& d) {
         d.Write("a.xml", "a" + kFeb);
         d.Write("b.xml", "b" + kFeb);
       },
       Lines({"a.xml -> infd_2009-02.xml", "b.xml -> infd_2009-02.xml"}, 2), "", 0,
       {{"infd_2009-02.xml", "b" + kFeb}}},
      {"a holder that belongs elsewhere moves first",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         d.Write("infd_2009-02.xml", kMar);
       },
       Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2), "", 0,
       {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
      {"swapped names stay",
       [](auto& d) {
         d.Write("infd_2009-02.xml", kMar);
         d.Write("infd_2009-03.xml", kFeb);
       },
       Lines({"infd_2009-02.xml istnieje !!!", "infd_2009-03.xml istnieje !!!"}, 0), "", 0,
       {{"infd_2009-02.xml", kMar}, {"infd_2009-03.xml", kFeb}}},
      {"a read-only holder keeps the name",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         d.Write("infd_2009-02.xml", "kept", 0444);
       },
       Lines({"infd_2009-02.xml istnieje !!!"}, 0), "", 0,
       {{"a.xml", kFeb}, {"infd_2009-02.xml", "kept"}}},
      {"a hard link to the file at its new name",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         link((d / "a.xml").c_str(), (d / "infd_2009-02.xml").c_str());
       },
       Lines({"infd_2009-02.xml istnieje !!!"}, 0), "", 0,
       {{"a.xml", kFeb}, {"infd_2009-02.xml", kFeb}}},
      {"a directory at the new name",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         mkdir((d / "infd_2009-02.xml").c_str(), 0755);
       },
       Lines({}, 0),
       E("varnel: cannot rename a.xml -> infd_2009-02.xml: " +
         p.Reason("Is a directory", "Access denied")),
       1, {{"a.xml", kFeb}, {"infd_2009-02.xml", "<dir>"}}},
      {"a period that runs on past its tag names no file",
       [](auto& d) { d.Write("a.xml", "<D idTypu=\"3\" okresSprawozdawczy=\"2009\">\n<P x=\"1\" >"); },
       Lines({}, 0),
       E("varnel: cannot rename a.xml -> infd_2009\">?<.xml: the new name holds a character "
         "that file names may not hold"),
       1, {{"a.xml", "<D idTypu=\"3\" okresSprawozdawczy=\"2009\">\n<P x=\"1\" >"}}},
      {"standard output on a full disk",
       [](auto& d) { d.Write("a.xml", kFeb); }, std::nullopt,
       E("varnel: cannot write standard output: " +
         p.Reason("No space left on device", "Disk full")),
       1, {{"infd_2009-02.xml", kFeb}}, RunAs::Self, Output::DevFull},
      {"standard output into a closed pipe",
       [](auto& d) { d.Write("a.xml", kFeb); }, std::nullopt,
       E("varnel: cannot write standard output: " +
         p.Reason("Broken pipe", "Pipe not connected")),
       1, {{"infd_2009-02.xml", kFeb}}, RunAs::Self, Output::ClosedPipe},
  };
}

std::vector<Scenario> PosixScenarios() {
  return {
      // What a link leads to was never judged, and were the link removed and
      // a file put there, a rename that replaces would replace that file
      // unread: the name is taken only while it is free, and stays held.
      {"a link at the new name is kept, not followed",
       LinkAtTheNewName,
       Lines({"infd_2009-02.xml istnieje !!!"}, 0), "", 0,
       {{"a.xml", kFeb}, {"infd_2009-02.xml", "-> outside"}, {"outside", "untouched"}}},
      {"what is no regular file is never opened",
       [](auto& d) {
         Fifo(d, "x.xml");
         d.Write("outside", kFeb);
         symlink("outside", (d / "link.xml").c_str());
       },
       Lines({}, 0), "", 0, {{"x.xml", "<fifo>"}, {"outside", kFeb}, {"link.xml", "-> outside"}}},
      {"a new name longer than the file system allows is not reported as occupied",
       [](auto& d) { d.Write("a.xml", Declaration("3", std::string(300, '9'))); },
       Lines({}, 0),
       E("varnel: cannot rename a.xml -> infd_" + std::string(300, '9') +
         ".xml: File name too long"),
       1, {{"a.xml", Declaration("3", std::string(300, '9'))}}},
      {"a name holding a line feed is shown on one line",
       [](auto& d) { d.Write("a\nb.xml", kFeb); },
       Lines({"a?b.xml -> infd_2009-02.xml"}, 1), "", 0, {{"infd_2009-02.xml", kFeb}}},
      {"a candidate that may not be read",
       [](auto& d) {
         d.Write("a.xml", kFeb, 0000);
         d.Write("b.xml", kMar);
       },
       Lines({"b.xml -> infd_2009-03.xml"}, 1), E("varnel: cannot read a.xml: Permission denied"),
       1, {{"a.xml", kFeb}, {"infd_2009-03.xml", kMar}}, RunAs::Unprivileged, Output::Captured,
       [](auto& d) { chmod((d / "a.xml").c_str(), 0644); }},
      // No write bit for anyone: its owner is refused too.
      {"a directory that may not be written",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         chmod(d.path().c_str(), 0555);
       },
       Lines({}, 0), E("varnel: cannot rename a.xml -> infd_2009-02.xml: Permission denied"), 1,
       {{"a.xml", kFeb}}, RunAs::Unprivileged, Output::Captured,
       [](auto& d) { chmod(d.path().c_str(), 0777); }, "", "",
       // The one refusal a preview cannot meet.
       Lines({"a.xml -> infd_2009-02.xml"}, 1) + PreviewLine()},
  };
}

std::vector<Scenario> WindowsScenarios() {
  const std::string longPeriod(300, '9');
  const auto cannotHandle = [](std::string_view name, std::string_view reason) {
    return E("varnel: cannot handle " + std::string(name) + ": " + std::string(reason));
  };
  const std::string separator = "the name holds \\ or /, which Windows takes for a folder separator";
  const std::string trailing = "the name ends in a dot or a space, which Windows drops";
  const std::string device = "Windows takes the name for the device ";
  return {
      // Wine shows a Unix link as the file it leads to, a file that is no
      // declaration, judged and replaced as one: the name's holder is the
      // link, not its target.
      {"a Unix link at the new name is replaced, not followed",
       LinkAtTheNewName,
       Lines({"a.xml -> infd_2009-02.xml"}, 1), "", 0,
       {{"infd_2009-02.xml", kFeb}, {"outside", "untouched"}}},
      // Wine shows a Unix link to a file as the file it points to and opens
      // the target even without following links; a move through that handle
      // would move the target. The link is told by the name of the file the
      // handle leads to, and left alone without a word; that is known only
      // at the move, which a preview does not make.
      {"a Unix link to a file, which Wine shows as that file, is never moved",
       [](auto& d) {
         d.Write("outside", kFeb);
         symlink("outside", (d / "link.xml").c_str());
       },
       Lines({}, 0), "", 0, {{"outside", kFeb}, {"link.xml", "-> outside"}}, RunAs::Self,
       Output::Captured, nullptr, "", {},
       Lines({"link.xml -> infd_2009-02.xml"}, 1) + PreviewLine()},
      {"a new name longer than the file system allows is not reported as occupied",
       [=](auto& d) { d.Write("a.xml", Declaration("3", longPeriod)); },
       Lines({}, 0),
       E("varnel: cannot rename a.xml -> infd_" + longPeriod + ".xml: File name is too long"), 1,
       {{"a.xml", Declaration("3", longPeriod)}}},
      // A folder served from Unix may hold names that the Win32 calls would
      // follow into another folder: each is reported and left alone, and so
      // is what it would have reached.
      {"a name read as a path is never opened",
       [](auto& d) {
         d.Write("victim.xml", Declaration("3", "1999-01"));
         mkdir((d / "work").c_str(), 0777);
         mkdir((d / "work/sub").c_str(), 0777);
         d.Write("work/sub/b.xml", Declaration("3", "1999-02"));
         d.Write("work/..\\victim.xml", Declaration("3", "1999-03"));
         d.Write("work/sub\\b.xml", Declaration("3", "1999-04"));
         d.Write("work/a:b.xml", Declaration("3", "1999-05"));
         d.Write("work/ok.xml", kFeb);
       },
       Lines({"ok.xml -> infd_2009-02.xml"}, 1),
       cannotHandle("..\\victim.xml", separator) +
           cannotHandle("a:b.xml",
                        "the name holds a colon, which Windows takes for a drive or a stream") +
           cannotHandle("sub\\b.xml", separator),
       1,
       {{"victim.xml", Declaration("3", "1999-01")},
        {"work", "<dir>"},
        {"work/sub", "<dir>"},
        {"work/sub/b.xml", Declaration("3", "1999-02")},
        {"work/..\\victim.xml", Declaration("3", "1999-03")},
        {"work/sub\\b.xml", Declaration("3", "1999-04")},
        {"work/a:b.xml", Declaration("3", "1999-05")},
        {"work/infd_2009-02.xml", kFeb}},
       RunAs::Self, Output::Captured, nullptr, "", "work"},
      {"a device name, a wildcard or a name ending in a dot or space is never opened",
       [](auto& d) {
         d.Write("nul.xml", Declaration("3", "1999-01"));
         d.Write("con.xml", Declaration("3", "1999-02"));
         d.Write("Aux.tar.xml", Declaration("3", "1999-03"));
         d.Write("COM1.xml", Declaration("3", "1999-04"));
         d.Write("lpt3 .xml", Declaration("3", "1999-05"));
         d.Write("a*b.xml", Declaration("3", "1999-06"));
         d.Write("a.xml.", Declaration("3", "1999-07"));
         d.Write("b.xml ", Declaration("3", "1999-08"));
         d.Write("ok.xml", kFeb);
       },
       Lines({"ok.xml -> infd_2009-02.xml"}, 1),
       cannotHandle("a*b.xml", "the name holds a character that Windows file names may not hold") +
           cannotHandle("a.xml.", trailing) + cannotHandle("Aux.tar.xml", device + "AUX") +
           cannotHandle("b.xml ", trailing) + cannotHandle("COM1.xml", device + "COM1") +
           cannotHandle("con.xml", device + "CON") + cannotHandle("lpt3 .xml", device + "LPT3") +
           cannotHandle("nul.xml", device + "NUL"),
       1,
       {{"nul.xml", Declaration("3", "1999-01")},
        {"con.xml", Declaration("3", "1999-02")},
        {"Aux.tar.xml", Declaration("3", "1999-03")},
        {"COM1.xml", Declaration("3", "1999-04")},
        {"lpt3 .xml", Declaration("3", "1999-05")},
        {"a*b.xml", Declaration("3", "1999-06")},
        {"a.xml.", Declaration("3", "1999-07")},
        {"b.xml ", Declaration("3", "1999-08")},
        {"infd_2009-02.xml", kFeb}}},
      // WNU_~EHU.XML is the short name Wine gives wnu_something_long.xml: the
      // new name reaches that file only through it, so it is not its holder.
      {"a file reached only by its short name is not replaced",
       [](auto& d) {
         d.Write("b.xml", Declaration("32", "~EHU"));
         d.Write("wnu_something_long.xml", "kept");
       },
       Lines({"wnu_~EHU.xml istnieje !!!"}, 0), "", 0,
       {{"b.xml", Declaration("32", "~EHU")}, {"wnu_something_long.xml", "kept"}}},
      {"a holder moved first is shown under its own spelling",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         d.Write("INFD_2009-02.XML", kMar);
       },
       Lines({"INFD_2009-02.XML -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2), "", 0,
       {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
      // Every name is reached; in a file the lines are in the ANSI code
      // page, where a character outside it is a question mark.
      {"a name outside the code page is renamed",
       [](auto& d) {
         d.Write("\xE6\x97\xA5\xE6\x9C\xAC.xml", kFeb);
         d.Write("b.xml", kMar);
       },
       Lines({"b.xml -> infd_2009-03.xml", "??.xml -> infd_2009-02.xml"}, 2), "", 0,
       {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
      {"a file held open elsewhere with no sharing is left alone",
       [](auto& d) {
         d.Write("a.xml", kFeb);
         d.Write("b.xml", kMar);
       },
       Lines({"b.xml -> infd_2009-03.xml"}, 1), E("varnel: cannot read a.xml: Sharing violation"),
       1, {{"a.xml", kFeb}, {"infd_2009-03.xml", kMar}}, RunAs::Self, Output::Captured, nullptr,
       "a.xml"},
  };
}

// Everything under a directory, by paths relative to it: names to contents,
// "<dir>" and "-> target" for what is no file; what may not be read is left
// out.
Listing Tree(const std::string& root) {
  namespace fs = std::filesystem;
  Listing tree;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[name] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// One folder, one command line.
struct CommandLine {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  // What the run puts in the folder (paths to contents) and takes away; the
  // rest stays as it was.
  Listing made = {};
  std::vector<std::string> gone = {};
  RunAs who = RunAs::Self;
};

void PrintTo(const CommandLine& c, std::ostream* os) {
  *os << "varnel";
  for (const auto& a : c.args) *os << " [" << a << "]";
}

class ToolCommandLine : public testing::TestWithParam<CommandLine> {};

const std::string kCopy = "drugi eksport\n" + kFeb;
const std::string kNote = Declaration("7", "2009-04");
const std::string kWnd = Declaration("8", "2009-03");
const std::string kWnu = Declaration("31", "2009-06");

// Declarations at the top, in the folder "deklaracje" and in a folder named
// like an option; "zamkniety" may not be entered but by root.
void CommandLineFolder(const ScratchDir& d) {
  d.Write("export7.xml", kFeb);
  d.Write("korekta.xml", kCopy);
  d.Write("notatka.xml", kNote);
  d.Write("infd_2009-03.xml", kMar);
  mkdir((d / "deklaracje").c_str(), 0777);
  d.Write("deklaracje/wniosek_WND2.xml", kWnd);
  d.Write("deklaracje/x.xml", kMar);
  mkdir((d / "-n").c_str(), 0777);
  d.Write("-n/a.xml", kWnu);
  mkdir((d / "zamkniety").c_str(), 0777);
  d.Write("zamkniety/a.xml", kFeb);
  chmod((d / "zamkniety").c_str(), 0);
}

TEST_P(ToolCommandLine, PrintsChangesAndEndsAsExpected) {
  const CommandLine& c = GetParam();
  ScratchDir dir;
  CommandLineFolder(dir);
  // Opened again at the end, so that the folder can be removed.
  const struct Unlock {
    std::string path;
    ~Unlock() { chmod(path.c_str(), 0755); }
  } unlock{dir / "zamkniety"};
  Listing expected = Tree(dir.path());
  const ToolRun r = RunTool(dir.path(), c.who, Output::Captured, 0, c.args);
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  for (const auto& name : c.gone) EXPECT_EQ(expected.erase(name), 1u) << name;
  for (const auto& [name, content] : c.made) expected[name] = content;
  EXPECT_EQ(Tree(dir.path()), expected);
}

std::string HelpLines() {
  std::string text;
  for (const char c : HelpText(Platform().windows)) {
    if (c == '\n') text += Platform().lineEnd;
    else text += c;
  }
  return text;
}

std::vector<CommandLine> CommonCommandLines() {
  const ToolPlatform& p = Platform();
  const std::string run =
      Lines({"export7.xml -> infd_2009-02.xml", "korekta.xml -> infd_2009-02.xml"}, 2);
  const std::string verbose = Lines({"export7.xml -> infd_2009-02.xml",
                                     "infd_2009-03.xml left alone: already has its name",
                                     "korekta.xml -> infd_2009-02.xml",
                                     "export7.xml replaced: a declaration of the same name",
                                     "notatka.xml left alone: no declaration, idTypu \"7\""},
                                    2);
  const Listing top = {{"infd_2009-02.xml", kCopy}};
  const std::vector<std::string> topGone = {"export7.xml", "korekta.xml"};
  const std::string inFolder =
      Lines({"wniosek_WND2.xml -> wnd2_2009-03.xml", "x.xml -> infd_2009-03.xml"}, 2);
  const std::string notFound = p.Reason("No such file or directory", "File not found");
  const std::string tryHelp = " (try --help)";
  return {
      {{}, run, "", 0, top, topGone},
      {{"-n"}, run + PreviewLine(), "", 0, {}},
      {{"--dry-run", "--verbose"}, verbose + PreviewLine(), "", 0, {}},
      {{"-vn"}, verbose + PreviewLine(), "", 0, {}},
      {{"-v"}, verbose, "", 0, top, topGone},
      {{"--help"}, HelpLines(), "", 0, {}},
      {{"-h", "-n"}, HelpLines(), "", 0, {}},
      {{"--version"}, std::string(lines::kBanner) + " " + p.lineEnd, "", 0, {}},
      {{"--dry-rn"}, "", E("varnel: unknown option --dry-rn" + tryHelp), 2, {}},
      {{"-nxv"}, "", E("varnel: unknown option -x in -nxv" + tryHelp), 2, {}},
      {{"--help", "--bogus"}, "", E("varnel: unknown option --bogus" + tryHelp), 2, {}},
      {{"deklaracje", "-n", "inne"}, "", E("varnel: more than one folder: inne" + tryHelp), 2, {}},
      {{"-n", "deklaracje"}, inFolder + PreviewLine(), "", 0, {}},
      // The lines show bare names, as in the folder itself.
      {{"deklaracje"}, inFolder, "", 0,
       {{"deklaracje/wnd2_2009-03.xml", kWnd}, {"deklaracje/infd_2009-03.xml", kMar}},
       {"deklaracje/wniosek_WND2.xml", "deklaracje/x.xml"}},
      {{"--", "-n"}, Lines({"a.xml -> wnu_2009-06.xml"}, 1), "", 0,
       {{"-n/wnu_2009-06.xml", kWnu}}, {"-n/a.xml"}},
      {{"-n", "brak"}, "", E("varnel: cannot enter the folder brak: " + notFound), 2, {}},
      {{"export7.xml"}, "",
       E("varnel: cannot enter the folder export7.xml: " +
         p.Reason("Not a directory", "Directory name invalid")),
       2, {}},
      // Where "/?" asks for help, it does; elsewhere it is a path.
      {{"/?"}, p.windows ? HelpLines() : "",
       p.windows ? "" : E("varnel: cannot enter the folder /?: No such file or directory"),
       p.windows ? 0 : 2, {}},
      {{"/n"}, p.windows ? run + PreviewLine() : "",
       p.windows ? "" : E("varnel: cannot enter the folder /n: No such file or directory"),
       p.windows ? 0 : 2, {}},
      {{"/V", "/n"}, p.windows ? verbose + PreviewLine() : "",
       p.windows ? "" : E("varnel: more than one folder: /n" + tryHelp), p.windows ? 0 : 2, {}},
      {{"-?"}, p.windows ? HelpLines() : "",
       p.windows ? "" : E("varnel: unknown option -? (try --help)"), p.windows ? 0 : 2, {}},
      // A quote where a quoted folder's last backslash was ("deklaracje\" as
      // Windows splits it): the folder it names. Elsewhere a name like any.
      {{"-n", "deklaracje\""}, p.windows ? inFolder + PreviewLine() : "",
       p.windows ? "" : E("varnel: cannot enter the folder deklaracje\": " + notFound),
       p.windows ? 0 : 2, {}},
  };
}

std::vector<CommandLine> PosixCommandLines() {
  return {
      {{"-n", "zamkniety"}, "", E("varnel: cannot enter the folder zamkniety: Permission denied"),
       2, {}, {}, RunAs::Unprivileged},
  };
}


// The path of a kept file as the platform shows it.
std::string Kept(std::string_view run, std::string_view kept) {
  const char separator = Platform().windows ? '\\' : '/';
  return ".varnel" + std::string(1, separator) + std::string(run) + separator + std::string(kept);
}

// A run with -k, then --undo: every file has its old name back, and every
// file the run replaced is back, byte for byte; a second undo finds nothing.
TEST(ToolKeep, ARunKeptIsUndoneWholeAndOnlyOnce) {
  ScratchDir dir;
  const std::string note = "notatka\n", other = Declaration("9", "2009-03");
  dir.Write("a.xml", kFeb);
  dir.Write("infd_2009-02.xml", note);      // replaced: no declaration
  dir.Write("b.xml", kMar);
  dir.Write("infd_2009-03.xml", other);     // belongs elsewhere: moves first
  dir.Write("c.xml", kJan5);
  dir.Write("infdp7_2009-01_80010112345.xml", kJan5);  // a second export: replaced
  const Listing start = dir.Listing();
  const ToolRun run = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"-k"});
  EXPECT_EQ(run.out, Lines({"a.xml -> infd_2009-02.xml", "infd_2009-03.xml -> wnd_2009-03.xml",
                            "b.xml -> infd_2009-03.xml", "c.xml -> infdp7_2009-01_80010112345.xml"},
                           4));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const ToolRun undo = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--undo"});
  EXPECT_EQ(undo.out, Lines({"infdp7_2009-01_80010112345.xml -> c.xml",
                             Kept("000001", "5") + " -> infdp7_2009-01_80010112345.xml",
                             "infd_2009-03.xml -> b.xml", "wnd_2009-03.xml -> infd_2009-03.xml",
                             "infd_2009-02.xml -> a.xml",
                             Kept("000001", "1") + " -> infd_2009-02.xml"},
                            6));
  EXPECT_EQ(undo.err, "");
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(WithoutRecords(dir.Listing()), start);
  const ToolRun again = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--undo"});
  EXPECT_EQ(again.out, Lines({"Nothing to undo: no run kept in this folder"}, 0));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(WithoutRecords(dir.Listing()), start);
}

// A record that cannot be trusted changes nothing, and says where it broke.
TEST(ToolKeep, ADamagedRecordIsToldAndChangesNothing) {
  ScratchDir dir;
  dir.Write("a.xml", kFeb);
  ASSERT_EQ(RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"-k"}).status, 0);
  const std::string path = dir / ".varnel/000001/record";
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(text.ends_with("\n")) << text;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 1);
  const Listing before = dir.Listing();
  const ToolRun undo = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--undo"});
  EXPECT_EQ(undo.out, std::string(lines::kBanner) + " " + Platform().lineEnd);
  EXPECT_EQ(undo.err, E("varnel: the record of run 000001 cannot be read (line 3: a line cut short "
                        "or changed); nothing was changed"));
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(dir.Listing(), before);
}

// While another run holds the folder's records, a run with -k changes
// nothing and says who holds them.
TEST(ToolKeep, ARunKeptWaitsForNoOtherAndChangesNothing) {
  if (Platform().windows) GTEST_SKIP() << "the lock's holder is named as Linux names it";
  ScratchDir dir;
  dir.Write("a.xml", kFeb);
  ASSERT_EQ(mkdir((dir / ".varnel").c_str(), 0755), 0);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  dir.Write(".varnel/lock", std::to_string(getpid()) + " " + host + "\n");
  const Listing before = dir.Listing();
  const ToolRun run = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"-k"});
  EXPECT_EQ(run.out, std::string(lines::kBanner) + " " + Platform().lineEnd);
  EXPECT_EQ(run.err, E("varnel: the folder's records are in use by process " +
                       std::to_string(getpid()) + " on " + host + "; nothing was changed"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Common, ToolCommandLine, testing::ValuesIn(CommonCommandLines()));
INSTANTIATE_TEST_SUITE_P(Platform, ToolCommandLine,
                         testing::ValuesIn(Platform().windows ? std::vector<CommandLine>{}
                                                              : PosixCommandLines()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToolCommandLine);

INSTANTIATE_TEST_SUITE_P(Common, ToolScenario, testing::ValuesIn(CommonScenarios()));
INSTANTIATE_TEST_SUITE_P(Platform, ToolScenario,
                         testing::ValuesIn(Platform().windows ? WindowsScenarios()
                                                              : PosixScenarios()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToolScenario);

}  // namespace
}  // namespace varnel
