// Reading a file only as far as its outcome needs must decide exactly as
// reading it whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/renamer.h"
#include "header/header_fields.h"
#include "naming/target_name.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"

namespace varnel {
namespace {

using testing_support::Declaration;
using testing_support::SampleTexts;


// Cuts each sample at every length, the empty prefix and the full text included, and scans it as
// text that may go on. The scan may leave a field open, but what it calls settled must already
// match the whole text.
TEST(IncrementalReading, EverySettledPrefixDecidesAsTheWholeText) {
  std::string whole, partial;
  for (const std::string& text : SampleTexts()) {
    const HeaderFields all = ExtractHeaderFields(text);
    const bool allQualify = ComposeTargetName(all, "x_wnd2.xml", whole);
    for (std::size_t k = 0; k <= text.size(); ++k) {
      const HeaderScan scan = ScanHeader(std::string_view(text).substr(0, k), TextEnd::MayContinue);
      const auto& f = scan.fields;
      const auto& s = scan.settled;
      // An unsettled field may still change, so it is not compared. A settled one must match even
      // when absent: settled with no value means the whole text has none either.
      EXPECT_TRUE(!s.typeCode || f.typeCode == all.typeCode) << text << " at " << k;
      EXPECT_TRUE(!s.typeVersion || f.typeVersion == all.typeVersion) << text << " at " << k;
      EXPECT_TRUE(!s.period || f.period == all.period) << text << " at " << k;
      EXPECT_TRUE(!s.pesel || f.pesel == all.pesel) << text << " at " << k;
      if (!TargetSettled(scan)) continue;
      EXPECT_EQ(ComposeTargetName(f, "x_wnd2.xml", partial), allQualify) << text << " at " << k;
      // The names must match only where the whole text qualifies; otherwise there is no target
      // name to hold the prefix to.
      EXPECT_TRUE(!allQualify || partial == whole) << text << " at " << k;
    }
  }
}

TEST(IncrementalReading, TheDriverDecidesAlikeWhateverThePieceSize) {
  for (const std::string& text : SampleTexts()) {
    std::string expected;
    for (const std::size_t piece : {std::size_t(1 << 20), std::size_t(1), std::size_t(2),
                                    std::size_t(3), std::size_t(7), std::size_t(64)}) {
      // Made anew for each piece size, since a run may rename the file.
      testing_support::VirtualFileSystem fs;
      fs.AddFile("x_wnd2.xml", text);
      const testing_support::DriverRun r = testing_support::RunDriver(fs, {piece});
      const std::string got = r.out + r.err + fs.Listing().begin()->first;
      // The first run, in pieces of 1 MiB, sets the result that the smaller pieces must reproduce.
      if (expected.empty()) expected = got;
      EXPECT_EQ(got, expected) << text << " in pieces of " << piece;
    }
  }
}

TEST(IncrementalReading, ReadsOnlyTheFirstPieceWhenTheHeaderStandsThere) {
  testing_support::VirtualFileSystem fs;
  fs.AddFile("big.xml", Declaration("3", "2009-02") + std::string(8 << 20, 'x'));
  // The filler is 204800 bytes, three pieces of 65536 and 8192 more, so the declaration begins in
  // the fourth piece.
  const std::string late = std::string(200 << 10, 'x') + Declaration("3", "2009-03");
  fs.AddFile("late.xml", late);
  testing_support::RunDriver(fs, {64 << 10});
  EXPECT_EQ(fs.Listing().count("infd_2009-02.xml"), 1u);
  EXPECT_EQ(fs.Listing().count("infd_2009-03.xml"), 1u);
  // The first piece of the first; all of the second, whose header stands at its end.
  EXPECT_EQ(fs.bytesRead, std::uint64_t(64 << 10) + late.size());
}

}  // namespace
}  // namespace varnel
