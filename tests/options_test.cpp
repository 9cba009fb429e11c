#include "app/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/messages.h"

namespace varnel {
namespace {

using Action = Options::Action;
using Kind = UsageError::Kind;
using Result = std::variant<Options, UsageError>;

Options Run(bool dryRun = false, bool verbose = false, std::optional<std::string> folder = {},
            std::optional<std::string> log = {}) {
  return {Action::Run, dryRun, verbose, std::move(folder), std::move(log)};
}
Options With(Action action, bool dryRun = false, bool verbose = false) {
  return {action, dryRun, verbose, {}, {}};
}
Options Kept(Action action = Action::Run, bool dryRun = false,
             std::optional<std::string> folder = {}) {
  return {action, dryRun, false, std::move(folder), {}, action == Action::Run};
}

// One command line and what it must parse to. The arguments do not include the program's name, so
// an empty list stands for a bare call. With slashHelp set, spellings such as "/?", "/n" and "-?"
// are options.
struct LineCase {
  std::vector<std::string_view> args;
  Result expected;
  bool slashHelp = false;
};

// googletest finds this by argument-dependent lookup and uses it to show a failing case, so it
// must stay in the namespace of LineCase. The brackets keep empty arguments and spaces visible: a
// single "" prints as "varnel []".
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "varnel";
  for (const auto a : c.args) *os << " [" << a << "]";
  if (c.slashHelp) *os << " (where /? asks for help)";
}

class ParseCommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseCommandLineTest, ReadsTheArguments) {
  const LineCase& c = GetParam();
  const Result got = ParseCommandLine(c.args, c.slashHelp);
  ASSERT_EQ(got.index(), c.expected.index());
  if (const auto* options = std::get_if<Options>(&got)) {
    const Options& want = std::get<Options>(c.expected);
    EXPECT_EQ(options->action, want.action);
    EXPECT_EQ(options->dryRun, want.dryRun);
    EXPECT_EQ(options->verbose, want.verbose);
    EXPECT_EQ(options->folder, want.folder);
    EXPECT_EQ(options->log, want.log);
    EXPECT_EQ(options->keep, want.keep);
  } else {
    const UsageError& error = std::get<UsageError>(got);
    const UsageError& want = std::get<UsageError>(c.expected);
    EXPECT_EQ(int(error.kind), int(want.kind));
    EXPECT_EQ(error.argument, want.argument);
    EXPECT_EQ(error.option, want.option);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Understood, ParseCommandLineTest,
    testing::Values(
        LineCase{{}, Run()},
        LineCase{{"-n"}, Run(true)},
        LineCase{{"--dry-run"}, Run(true)},
        LineCase{{"-v"}, Run(false, true)},
        LineCase{{"--verbose"}, Run(false, true)},
        LineCase{{"-nv"}, Run(true, true)},
        LineCase{{"-vn"}, Run(true, true)},
        LineCase{{"-v", "--dry-run", "-n"}, Run(true, true)},
        LineCase{{"deklaracje"}, Run(false, false, "deklaracje")},
        LineCase{{"deklaracje", "-n"}, Run(true, false, "deklaracje")},
        LineCase{{"-n", "deklaracje", "-v"}, Run(true, true, "deklaracje")},
        // "--" ends the options: what follows is a folder, whatever its name.
        LineCase{{"--", "-n"}, Run(false, false, "-n")},
        LineCase{{"-n", "--", "--"}, Run(true, false, "--")},
        LineCase{{"-"}, Run(false, false, "-")},
        // A run kept for its undo, and the undo, with the other options.
        LineCase{{"-k"}, Kept()},
        LineCase{{"--keep", "deklaracje"}, Kept(Action::Run, false, "deklaracje")},
        LineCase{{"-nk"}, Kept(Action::Run, true)},
        LineCase{{"/k"}, Kept(), true},
        LineCase{{"--undo"}, Kept(Action::Undo)},
        LineCase{{"-n", "--undo", "deklaracje"}, Kept(Action::Undo, true, "deklaracje")},
        LineCase{{"--undo", "--help"}, With(Action::Help)},
        LineCase{{""}, Run(false, false, "")},
        // Help outranks the version, and both outrank a run.
        LineCase{{"-h"}, With(Action::Help)},
        LineCase{{"--help"}, With(Action::Help)},
        LineCase{{"-nh", "deklaracje"}, Options{Action::Help, true, false, "deklaracje", {}}},
        LineCase{{"--version"}, With(Action::Version)},
        LineCase{{"--version", "-n"}, With(Action::Version, true)},
        LineCase{{"--version", "--help"}, With(Action::Help)},
        LineCase{{"/?"}, With(Action::Help), true},
        // Where "/?" is no option, it is a path like any other.
        LineCase{{"/?"}, Run(false, false, "/?")},
        LineCase{{"--", "/?"}, Run(false, false, "/?"), true},
        // --log takes the next argument whatever it is, or what follows "=".
        LineCase{{"--log", "run.log"}, Run(false, false, {}, "run.log")},
        LineCase{{"--log=run.log", "-n", "a"}, Run(true, false, "a", "run.log")},
        LineCase{{"--log", "-n", "a"}, Run(false, false, "a", "-n")},
        LineCase{{"--log", "--", "-n"}, Run(true, false, {}, "--")},
        LineCase{{"--log", "a.log", "--log", "b.log"}, Run(false, false, {}, "b.log")},
        LineCase{{"--log", "logs/run.xml.txt"}, Run(false, false, {}, "logs/run.xml.txt")},
        LineCase{{"--log", "run.xml/log"}, Run(false, false, {}, "run.xml/log")},
        // The home platform's spellings, each a word of its own.
        LineCase{{"/n"}, Run(true), true},
        LineCase{{"/V", "/N", "deklaracje"}, Run(true, true, "deklaracje"), true},
        LineCase{{"/h", "/n"}, With(Action::Help, true), true},
        LineCase{{"/H"}, With(Action::Help), true},
        LineCase{{"-?"}, With(Action::Help), true},
        LineCase{{"-n?"}, With(Action::Help, true), true},
        LineCase{{"--", "/n"}, Run(false, false, "/n"), true},
        LineCase{{"/nv"}, Run(false, false, "/nv"), true},
        // Elsewhere they are paths, or no option.
        LineCase{{"/n"}, Run(false, false, "/n")},
        LineCase{{"/v"}, Run(false, false, "/v")}));

INSTANTIATE_TEST_SUITE_P(
    NotUnderstood, ParseCommandLineTest,
    testing::Values(
        LineCase{{"--dry-rn"}, UsageError{Kind::UnknownOption, "--dry-rn", "--dry-rn"}},
        // Long options are spelt out in full, and take no value.
        LineCase{{"--dry"}, UsageError{Kind::UnknownOption, "--dry", "--dry"}},
        LineCase{{"--dry-run=1"}, UsageError{Kind::UnknownOption, "--dry-run=1", "--dry-run=1"}},
        LineCase{{"--HELP"}, UsageError{Kind::UnknownOption, "--HELP", "--HELP"}},
        LineCase{{"---"}, UsageError{Kind::UnknownOption, "---", "---"}},
        LineCase{{"--kep"}, UsageError{Kind::UnknownOption, "--kep", "--kep"}},
        LineCase{{"--undo=1"}, UsageError{Kind::UnknownOption, "--undo=1", "--undo=1"}},
        LineCase{{"-N"}, UsageError{Kind::UnknownOption, "-N", "-N"}},
        LineCase{{"-nxv"}, UsageError{Kind::UnknownOption, "-nxv", "-x"}},
        LineCase{{"-dry-run"}, UsageError{Kind::UnknownOption, "-dry-run", "-d"}},
        // Nothing outranks a usage error, wherever it stands.
        LineCase{{"--help", "--bogus"}, UsageError{Kind::UnknownOption, "--bogus", "--bogus"}},
        LineCase{{"--bogus", "--version"}, UsageError{Kind::UnknownOption, "--bogus", "--bogus"}},
        LineCase{{"a", "b"}, UsageError{Kind::SecondFolder, "b", ""}},
        LineCase{{"-h", "a", "b"}, UsageError{Kind::SecondFolder, "b", ""}},
        LineCase{{"--", "a", "-n"}, UsageError{Kind::SecondFolder, "-n", ""}},
        LineCase{{"/?", "a"}, UsageError{Kind::SecondFolder, "a", ""}},
        LineCase{{"--log"}, UsageError{Kind::NoLogName, "--log", "--log"}},
        LineCase{{"-n", "--log"}, UsageError{Kind::NoLogName, "--log", "--log"}},
        LineCase{{"--logs", "a"}, UsageError{Kind::UnknownOption, "--logs", "--logs"}},
        // A log named like a declaration would be read as one in its folder,
        // however the name is spelt.
        LineCase{{"--log", "run.xml"}, UsageError{Kind::XmlLog, "run.xml", "--log"}},
        LineCase{{"--log=logs/RUN.XML"}, UsageError{Kind::XmlLog, "logs/RUN.XML", "--log"}},
        LineCase{{"--log", "C:\\logs\\run.xml"}, UsageError{Kind::XmlLog, "C:\\logs\\run.xml", "--log"}},
        LineCase{{"--log", "run.xml. "}, UsageError{Kind::XmlLog, "run.xml. ", "--log"}},
        LineCase{{"--log", "run.xml:data"}, UsageError{Kind::XmlLog, "run.xml:data", "--log"}},
        LineCase{{"--log", "run.xml", "--bogus"}, UsageError{Kind::XmlLog, "run.xml", "--log"}},
        // A help option only where it is the platform's convention.
        LineCase{{"/h"}, Run(false, false, "/h")},
        LineCase{{"-?"}, UsageError{Kind::UnknownOption, "-?", "-?"}},
        LineCase{{"/x"}, Run(false, false, "/x"), true},
        LineCase{{"/n", "/x"}, Run(true, false, "/x"), true}));

// The characters of UTF-8 `line`, or -1 where it is no UTF-8.
int Characters(std::string_view line) {
  // Counts characters, not bytes, since Polish letters take two bytes each: "-n ż" is five bytes
  // but gives 4.
  int count = 0;
  for (std::size_t i = 0; i < line.size(); ++count) {
    const auto lead = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length. Zero marks bytes that cannot start a character here: 0x80 to
    // 0xC1, and 0xF0 upwards, so a four-byte character also yields -1.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0               ? 3
                                                                           : 0;
    // Must come before the loop below, which would otherwise read past the end of a line cut off
    // inside a character.
    if (length == 0 || i + length > line.size()) return -1;
    for (std::size_t j = 1; j < length; ++j)
      if ((static_cast<unsigned char>(line[i + j]) & 0xC0) != 0x80) return -1;
    i += length;
  }
  return count;
}

// The help text names every option the command line understands, and fits a
// console of 80 columns: in plain ASCII in English, in UTF-8 in Polish.
TEST(HelpText, ShowsEveryOptionInPlainLines) {
  for (const auto& [slashHelp, language] :
       {std::pair{false, Language::English}, std::pair{true, Language::English},
        std::pair{false, Language::Polish}, std::pair{true, Language::Polish}}) {
    SetLanguage(language);
    const std::string text = HelpText(slashHelp);
    SetLanguage(Language::English);
    std::set<std::string, std::less<>> words;
    std::string word;
    for (const char c : text) {
      if (c != ' ' && c != ',' && c != '\n') {
        word += c;
      } else if (!word.empty()) {
        words.insert(word);
        word.clear();
      }
    }
    for (const char* option : {"-n", "--dry-run", "-v", "--verbose", "-h", "--help", "--version",
                               "--log=FILE", "--"}) {
      if (language == Language::Polish && option == std::string_view("--log=FILE"))
        option = "--log=PLIK";
      // A whole word: "--" must stand alone, not as the start of "--dry-run".
      EXPECT_TRUE(words.contains(option)) << option;
      const std::string_view arg = option;
      if (arg != "--" && !arg.starts_with("--log")) {
        EXPECT_EQ(ParseCommandLine(std::span(&arg, 1), slashHelp).index(), 0u) << option;
      }
    }
    EXPECT_EQ(text.find("/?") != std::string::npos, slashHelp);
    // man takes the Polish page from the locale alone, and only where that
    // locale is built, while the tool speaks Polish without it: the help
    // names the way to the page where there is man (not on Windows).
    EXPECT_EQ(text.find("man -L pl varnel") != std::string::npos, !slashHelp);
    for (const std::string_view option : {"/n", "/v", "/h", "-?"}) {
      EXPECT_EQ(words.contains(option), slashHelp) << option;
      if (slashHelp) {
        EXPECT_EQ(ParseCommandLine(std::span(&option, 1), true).index(), 0u) << option;
      }
    }
    ASSERT_TRUE(text.ends_with("\n"));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const int width = Characters(line);
      EXPECT_GE(width, 0) << line;
      EXPECT_LT(width, 80) << line;
      for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (language == Language::English) {
          EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << line;
        } else {
          EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace varnel
