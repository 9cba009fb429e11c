// -v: a line for each candidate left alone, saying why, and for each rename
// that replaces a file, saying which; nothing else changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/renamer.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using testing_support::Declaration;
using testing_support::DriverRun;
using testing_support::Lines;
using testing_support::RunDriver;
using testing_support::RunPreview;
using testing_support::VirtualFileSystem;

// Both have type 3, for which the expected name is "infd_" and the period, so kFeb belongs at
// infd_2009-02.xml and kMar at infd_2009-03.xml.
const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");

RunOptions Verbose() {
  RunOptions options;
  options.verbose = true;
  return options;
}

TEST(Verbose, SaysWhyEachFileLeftAloneKeepsItsName) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", "notatka bez naglowka\n");
  fs.AddFile("b.xml", Declaration("7", "2009-04"));
  fs.AddFile("c.xml", "<D idTypu=\"3\" wersjaTypu=\"1\" >\n");
  fs.AddFile("d.xml", Declaration("30", "2009-04"));
  fs.AddFile("e.xml", Declaration("3", "2009/04"));
  // Control characters stand both in the name and in the idTypu; each is expected as "?" so that
  // neither reaches the console raw.
  fs.AddFile("f\x01.xml", Declaration("7\x1b", "2009-04"));
  fs.AddFile("g.xml", "<D idTypu=\"\" >\n");
  fs.AddFile("infd_2009-02.xml", kFeb);
  fs.AddFile("x.xml", kMar);
  const DriverRun r = RunDriver(fs, Verbose());
  EXPECT_EQ(r.out, Lines({"a.xml left alone: no declaration, no idTypu",
                          "b.xml left alone: no declaration, idTypu \"7\"",
                          "c.xml left alone: no okresSprawozdawczy",
                          "d.xml left alone: no pesel",
                          "e.xml left alone: character \"/\" in the new name infd_2009/04.xml",
                          "f?.xml left alone: no declaration, idTypu \"7?\"",
                          "g.xml left alone: no declaration, idTypu \"\"",
                          "infd_2009-02.xml left alone: already has its name",
                          "x.xml -> infd_2009-03.xml"},
                         1));
  // The reasons belong to standard output: a file left alone is no error, so standard error stays
  // empty and the status is 0.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// What a.xml, a declaration for infd_2009-02.xml, replaces there.
struct ReplaceCase {
  const char* what;
  std::function<void(VirtualFileSystem&)> setUp;
  std::string out;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its description;
// without it the parameter would be printed as raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }

class VerboseReplace : public testing::TestWithParam<ReplaceCase> {};

// The case is set up twice because the first run renames the files in `fs`; the preview needs the
// folder as it was before any rename.
TEST_P(VerboseReplace, SaysWhichFileARenameReplaced) {
  const ReplaceCase& c = GetParam();
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  c.setUp(fs);
  EXPECT_EQ(RunDriver(fs, Verbose()).out, c.out);
  // The preview says the same of the folder as the run would leave it.
  VirtualFileSystem again;
  again.AddFile("a.xml", kFeb);
  c.setUp(again);
  RunOptions options = Verbose();
  // The preview has to give the run's lines, count included, and then its own closing line, so one
  // expected text serves both.
  EXPECT_EQ(RunPreview(again, options).out,
            c.out + std::string(testing_support::kPreviewClosing) + "\n");
}

// The replaced file is named in a line after the rename that replaced it, by the name it had at
// the start. In the second case a.xml takes infd_2009-02.xml first; b.xml then takes the same
// name, so the file lost is the one that began as a.xml. The extra first line, such as "drugi",
// makes the contents differ while the file remains a declaration. The number given to Lines counts
// renames, so the read-only case, where a.xml cannot move, has 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerboseReplace,
    testing::Values(
        ReplaceCase{"a file that is no declaration",
                    [](auto& fs) { fs.AddFile("infd_2009-02.xml", "junk"); },
                    Lines({"a.xml -> infd_2009-02.xml",
                           "infd_2009-02.xml replaced: no declaration"},
                          1)},
        ReplaceCase{"a second export, by the name it had when the run began",
                    [](auto& fs) { fs.AddFile("b.xml", "drugi\n" + kFeb); },
                    Lines({"a.xml -> infd_2009-02.xml", "b.xml -> infd_2009-02.xml",
                           "a.xml replaced: a declaration of the same name"},
                          2)},
        ReplaceCase{"a declaration already bearing the name",
                    [](auto& fs) { fs.AddFile("infd_2009-02.xml", "stary\n" + kFeb); },
                    Lines({"a.xml -> infd_2009-02.xml",
                           "infd_2009-02.xml replaced: a declaration of the same name"},
                          1)},
        ReplaceCase{"nothing, when the holder moves first",
                    [](auto& fs) { fs.AddFile("infd_2009-02.xml", kMar); },
                    Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"},
                          2)},
        // The holder moved on to infd_2009-03.xml, where b.xml replaces it:
        // it is named by the name it had when the run began.
        ReplaceCase{"a holder that moved first, then was replaced",
                    [](auto& fs) {
                      fs.AddFile("infd_2009-02.xml", kMar);
                      fs.AddFile("b.xml", "drugi\n" + kMar);
                    },
                    Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml",
                           "b.xml -> infd_2009-03.xml",
                           "infd_2009-02.xml replaced: a declaration of the same name"},
                          3)},
        ReplaceCase{"nothing, when a read-only holder keeps the name",
                    [](auto& fs) { fs.AddFile("infd_2009-02.xml", "junk", true); },
                    Lines({"infd_2009-02.xml istnieje !!!",
                           "infd_2009-02.xml left alone: no declaration, no idTypu"},
                          0)}));

// The reasons are told from what the run reads anyway: -v asks nothing more
// of the file system, and the lines of a run without it are all there, in
// the same order.
TEST(Verbose, AsksNothingMoreOfTheFileSystem) {
  // Fills both file systems by the same steps in the same order, so that their logs and listings
  // can be compared directly. The entries bring together a doubled name, holders that are and are
  // not declarations, a name taken by something that is no regular file, and a type that is not
  // handled.
  const auto folder = [](VirtualFileSystem& fs) {
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", "drugi\n" + kFeb);
    fs.AddFile("infd_2009-03.xml", kMar);
    fs.AddFile("infd_2009-04.xml", "junk");
    fs.AddFile("n.xml", Declaration("7", "2009-04"));
    fs.AddFile("w.xml", Declaration("3", "2009-04"));
    fs.AddEntry("infd_2009-05.xml", EntryKind::NotRegular);
    fs.AddFile("z.xml", Declaration("3", "2009-05"));
  };
  VirtualFileSystem plain, verbose;
  folder(plain);
  folder(verbose);
  const DriverRun quiet = RunDriver(plain);
  const DriverRun told = RunDriver(verbose, Verbose());
  // The log holds every call with its name in order, so an extra, missing or reordered call makes
  // the two differ.
  EXPECT_EQ(verbose.log, plain.log);
  EXPECT_EQ(verbose.Listing(), plain.Listing());
  std::string kept;
  for (std::size_t at = 0; at < told.out.size();) {
    // The line keeps its "\n", so what is left after filtering can be compared with the quiet
    // output byte for byte.
    const std::size_t end = told.out.find('\n', at) + 1;
    const std::string line = told.out.substr(at, end - at);
    if (line.find(" left alone: ") == std::string::npos &&
        line.find(" replaced: ") == std::string::npos)
      kept += line;
    at = end;
  }
  EXPECT_EQ(kept, quiet.out);
  // Shows that the filter had something to remove; if -v printed nothing extra, the comparison
  // above would pass without proving anything.
  EXPECT_NE(told.out, quiet.out);
}

}  // namespace
}  // namespace varnel
