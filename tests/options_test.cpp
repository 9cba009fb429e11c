#include "app/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {
namespace {

using Action = Options::Action;
using Kind = UsageError::Kind;
using Result = std::variant<Options, UsageError>;

Options Run(bool dryRun = false, bool verbose = false, std::optional<std::string> folder = {}) {
  return {Action::Run, dryRun, verbose, std::move(folder)};
}
Options With(Action action, bool dryRun = false, bool verbose = false) {
  return {action, dryRun, verbose, {}};
}

struct LineCase {
  std::vector<std::string_view> args;
  Result expected;
  bool slashHelp = false;
};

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
        LineCase{{""}, Run(false, false, "")},
        // Help outranks the version, and both outrank a run.
        LineCase{{"-h"}, With(Action::Help)},
        LineCase{{"--help"}, With(Action::Help)},
        LineCase{{"-nh", "deklaracje"}, Options{Action::Help, true, false, "deklaracje"}},
        LineCase{{"--version"}, With(Action::Version)},
        LineCase{{"--version", "-n"}, With(Action::Version, true)},
        LineCase{{"--version", "--help"}, With(Action::Help)},
        LineCase{{"/?"}, With(Action::Help), true},
        // Where "/?" is no option, it is a path like any other.
        LineCase{{"/?"}, Run(false, false, "/?")},
        LineCase{{"--", "/?"}, Run(false, false, "/?"), true},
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
        // A help option only where it is the platform's convention.
        LineCase{{"/h"}, Run(false, false, "/h")},
        LineCase{{"-?"}, UsageError{Kind::UnknownOption, "-?", "-?"}},
        LineCase{{"/x"}, Run(false, false, "/x"), true},
        LineCase{{"/n", "/x"}, Run(true, false, "/x"), true}));

// The help text names every option the command line understands, and fits a
// console of 80 columns in plain ASCII.
TEST(HelpText, ShowsEveryOptionInPlainLines) {
  for (const bool slashHelp : {false, true}) {
    const std::string text = HelpText(slashHelp);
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
                               "--"}) {
      // A whole word: "--" must stand alone, not as the start of "--dry-run".
      EXPECT_TRUE(words.contains(option)) << option;
      const std::string_view arg = option;
      if (arg != "--") {
        EXPECT_EQ(ParseCommandLine(std::span(&arg, 1), slashHelp).index(), 0u) << option;
      }
    }
    EXPECT_EQ(text.find("/?") != std::string::npos, slashHelp);
    for (const std::string_view option : {"/n", "/v", "/h", "-?"}) {
      EXPECT_EQ(words.contains(option), slashHelp) << option;
      if (slashHelp) {
        EXPECT_EQ(ParseCommandLine(std::span(&option, 1), true).index(), 0u) << option;
      }
    }
    ASSERT_TRUE(text.ends_with("\n"));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LT(line.size(), 80u) << line;
      for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
  }
}

}  // namespace
}  // namespace varnel
