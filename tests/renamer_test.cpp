#include "app/renamer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>
#include <utility>

#include "tests/declarations.h"
#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using testing_support::CapturedStreams;
using testing_support::Declaration;
using testing_support::VirtualFileSystem;

const std::string kBannerLine = std::string(kBanner) + " \n";

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunOn(VirtualFileSystem& fs, RunOptions options = {}, int failOutputWith = 0) {
  CapturedStreams streams;
  streams.failOutputWith = failOutputWith;
  Console console(streams, "\n");
  const int status = RunRenamer(fs, console, options);
  EXPECT_EQ(fs.openHandles, 0) << "a file was left open";
  return {status, streams.out, streams.err};
}

std::string Lines(std::initializer_list<std::string_view> lines, int count) {
  std::string out = kBannerLine;
  for (auto line : lines) (out += line) += '\n';
  return out + "Pliki : " + std::to_string(count) + "\n";
}

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");

TEST(RunRenamer, EmptyDirectoryGivesBannerAndZero) {
  VirtualFileSystem fs;
  fs.AddFile("notes.txt", kFeb);
  fs.AddEntry("folder.xml", EntryKind::Directory);
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, HandlesNamesInCaseFoldedOrderWhateverTheListing) {
  VirtualFileSystem fs;
  fs.AddFile("b.xml", "b" + kFeb);
  fs.AddFile("B.xml", "B" + kFeb);
  fs.AddFile("a.xml", "a" + kFeb);
  fs.listedOrder = {"b.xml", "a.xml", "B.xml"};
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "B.xml -> infd_2009-02.xml",
                          "b.xml -> infd_2009-02.xml"},
                         3));
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", "b" + kFeb}}));
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, OrdersLongNamesByEveryByte) {
  // Listed here in handling order: past a long shared start, upper-cased
  // bytes decide, compared unsigned, then the plain bytes.
  const std::vector<std::string> order = {
      "declaration_of_20.xml",     "Declaration_of_2009_a.xml", "declaration_of_2009_a.xml",
      "DECLARATION_OF_2009_B.xml", "declaration_of_2009_b.xml", "declaration_of_2009_\xC4.xml"};
  VirtualFileSystem fs;
  for (const auto& name : order) fs.AddFile(name, name + kFeb);
  fs.listedOrder.assign(order.rbegin(), order.rend());
  const Outcome r = RunOn(fs);
  std::string expected = kBannerLine;
  for (const auto& name : order) expected += name + " -> infd_2009-02.xml\n";
  EXPECT_EQ(r.out, expected + "Pliki : 6\n");
}

TEST(RunRenamer, LeavesFilesThatBearTheirNameOrDoNotQualify) {
  VirtualFileSystem fs;
  fs.AddFile("infd_2009-02.xml", kFeb);
  fs.AddFile("other.xml", Declaration("7", "2009-02"));
  fs.AddFile("utf16.xml", std::string("\xFF\xFE<\0D\0", 6) + kFeb);
  fs.AddFile("nul.xml", std::string("<D \0", 4) + kMar);
  const auto before = fs.Listing();
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(fs.Listing(), before);
  // A file already bearing its name costs one open, one read and one close.
  EXPECT_EQ(fs.opens, 4);
  EXPECT_EQ(fs.reads, 4);
  EXPECT_EQ(fs.closes, 4);
  EXPECT_EQ(fs.identifies, 0);
  EXPECT_EQ(fs.inspects, 0);
  EXPECT_EQ(fs.renames, 0);
}

TEST(RunRenamer, RenamedFileIsNotMetAgainUnderItsNewName) {
  VirtualFileSystem fs;
  // wnd2_ is chosen by the old name; met again as wnd2_2009-03.xml it would
  // stay, but a wnd3 file met again under a wnd_ name would move once more.
  fs.AddFile("x_WND3.xml", Declaration("9", "2009-03"));
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"x_WND3.xml -> wnd3_2009-03.xml"}, 1));
  EXPECT_EQ(fs.opens, 1);
}

TEST(RunRenamer, PerCandidateCallsAreTheUnavoidableOnes) {
  VirtualFileSystem fs;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    fs.AddFile("f" + n + ".xml", Declaration("3", "2009-1" + n));
  }
  RunOn(fs);
  EXPECT_EQ(fs.opens, 10);
  EXPECT_EQ(fs.reads, 10);
  EXPECT_EQ(fs.identifies, 10);
  EXPECT_EQ(fs.closes, 10);
  EXPECT_EQ(fs.inspects, 10);
  EXPECT_EQ(fs.renames, 10);
}

// What becomes of the file that bears the name a.xml's declaration wants.
struct HolderCase {
  const char* what;
  std::function<void(VirtualFileSystem&)> holder;  // puts something at infd_2009-02.xml
  std::string out;
  std::map<std::string, std::string> after;
  int status = 0;
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.what; }

class HolderTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HolderTest, DecidesWhatHappensToTheHolder) {
  const HolderCase& c = GetParam();
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  c.holder(fs);
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(fs.Listing(), c.after);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  }
}

const std::string kOld = "an earlier export of the same\n" + kFeb;

INSTANTIATE_TEST_SUITE_P(
    Cases, HolderTest,
    testing::Values(
        HolderCase{"a second export of the same declaration is replaced",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kOld); },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that yields no name is replaced",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", "junk"); },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that belongs elsewhere moves first",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kMar); },
                   Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2),
                   {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
        HolderCase{"a read-only holder stays",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kOld, true); },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kOld}}},
        HolderCase{"an unreadable holder stays",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kOld);
                     fs.entries["infd_2009-02.xml"].openError = EACCES;
                   },
                   // Its own turn reports why it could not be read.
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kOld}}, 1},
        HolderCase{"a holder whose own name is held by a file that stays",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.AddFile("infd_2009-03.xml", "kept", true);
                   },
                   Lines({"infd_2009-03.xml istnieje !!!", "infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kMar}, {"infd_2009-03.xml", "kept"}}},
        HolderCase{"a chain of holders moves from its far end",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.AddFile("infd_2009-03.xml", Declaration("3", "2009-04"));
                   },
                   Lines({"infd_2009-03.xml -> infd_2009-04.xml",
                          "infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"},
                         3),
                   {{"infd_2009-02.xml", kFeb},
                    {"infd_2009-03.xml", kMar},
                    {"infd_2009-04.xml", Declaration("3", "2009-04")}}},
        HolderCase{"a hard link to the file itself",
                   [](auto& fs) { fs.AddLink("infd_2009-02.xml", "a.xml"); },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kFeb}}},
        HolderCase{"a link or pipe holding the name is replaced",
                   [](auto& fs) { fs.AddEntry("infd_2009-02.xml", EntryKind::Other); },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        // The holder is looked at, then read: between the two it may change.
        HolderCase{"a holder that vanishes before it is read leaves the name free",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.entries.erase(name);
                     };
                   },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that becomes a pipe before it is read is replaced unread",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.AddEntry(name, EntryKind::Other);
                     };
                   },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder replaced before it is read by one that belongs elsewhere",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kOld);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.AddFile(name, kMar);
                     };
                   },
                   Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2),
                   {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
        HolderCase{"a directory at the new name refuses the rename",
                   [](auto& fs) { fs.AddEntry("infd_2009-02.xml", EntryKind::Directory); },
                   Lines({}, 0), {{"a.xml", kFeb}, {"infd_2009-02.xml", "<dir>"}}, 1}));

TEST(RunRenamer, SwappedNamesStayAsTheyAre) {
  VirtualFileSystem fs;
  fs.AddFile("infd_2009-02.xml", kMar);
  fs.AddFile("infd_2009-03.xml", kFeb);
  const auto before = fs.Listing();
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"infd_2009-02.xml istnieje !!!", "infd_2009-03.xml istnieje !!!"}, 0));
  EXPECT_EQ(fs.Listing(), before);
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, RefusedRenameIsReportedWithItsReasonAndNotCounted) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  fs.AddFile("infd_2009-03.xml", "junk");
  fs.renameErrors = {{"a.xml", EACCES}, {"b.xml", EBUSY}};
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"infd_2009-03.xml istnieje !!!"}, 0));
  EXPECT_EQ(r.err, "varnel: cannot rename a.xml -> infd_2009-02.xml: " +
                       std::string(std::strerror(EACCES)) + "\n" +
                       "varnel: cannot rename b.xml -> infd_2009-03.xml: " +
                       std::string(std::strerror(EBUSY)) + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(RunRenamer, NameThatTheHomePlatformRefusesIsNotTried) {
  VirtualFileSystem fs;
  // A period that is the last attribute of its tag runs on to the next blank.
  fs.AddFile("a.xml", "<D idTypu=\"3\" okresSprawozdawczy=\"2009-02\">\n<P x=\"1\" >");
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err,
            "varnel: cannot rename a.xml -> infd_2009-02\">?<.xml: the new name holds a "
            "character that file names may not hold\n");
  EXPECT_EQ(fs.renames, 0);
  EXPECT_EQ(r.status, 1);
}

TEST(RunRenamer, UnreadableFileIsLeftWithADiagnosticAndTheRunGoesOn) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.entries["a.xml"].openError = EACCES;
  fs.AddFile("b.xml", kMar);
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"b.xml -> infd_2009-03.xml"}, 1));
  EXPECT_EQ(r.err, "varnel: cannot read a.xml: " + std::string(std::strerror(EACCES)) + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(RunRenamer, EntryThatVanishesOrBecomesAPipeAfterListingIsSkippedSilently) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  fs.AddFile("c.xml", Declaration("3", "2009-04"));
  fs.beforeOpen = [&](const std::string& name) {
    if (name == "a.xml") fs.entries.erase("a.xml");
    if (name == "b.xml") fs.AddEntry("b.xml", EntryKind::Other);
  };
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"c.xml -> infd_2009-04.xml"}, 1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, NamesAreShownWithoutControlBytes) {
  VirtualFileSystem fs;
  fs.AddFile("a\n\x1b[2J\x7f.xml", kFeb);
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, Lines({"a??[2J?.xml -> infd_2009-02.xml"}, 1));
}

TEST(RunRenamer, LostStandardOutputIsReportedAndTheRenamesStillHappen) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  const Outcome r = RunOn(fs, {}, ENOSPC);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnel: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb}}));
  EXPECT_EQ(r.status, 1);
}

TEST(RunRenamer, NoMemoryEndsTheRunWithStatusThree) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  fs.beforeOpen = [](const std::string& name) {
    if (name == "b.xml") throw std::bad_alloc();
  };
  const Outcome r = RunOn(fs);
  EXPECT_EQ(r.out, kBannerLine + "a.xml -> infd_2009-02.xml\n");
  EXPECT_EQ(r.err, "\nAbnormal program termination\n");
  EXPECT_EQ(r.status, 3);
}

}  // namespace
}  // namespace varnel
