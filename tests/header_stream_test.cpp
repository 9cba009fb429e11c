// A text fed in pieces must give the values that the whole text gives, in
// bounded memory; a value cut short by the cap must decide about the new name
// as the whole value would.
#include "header/header_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "header/sign_search.h"
#include "naming/target_name.h"
#include "tests/declarations.h"

namespace varnel {

void PrintTo(const HeaderScan& s, std::ostream* os) {
  const auto shown = [](std::optional<std::string_view> v) {
    if (!v) return std::string("absent");
    // Appended piece by piece: GCC 12 (MinGW) takes "..." + std::string&& here
    // for an overlapping copy (-Wrestrict).
    std::string text = "\"";
    text.append(v->substr(0, 40));
    text += '"';
    return text;
  };
  *os << "code " << shown(s.fields.typeCode) << (s.settled.typeCode ? "" : "?") << " version "
      << shown(s.fields.typeVersion) << (s.settled.typeVersion ? "" : "?") << " period "
      << shown(s.fields.period) << (s.settled.period ? "" : "?") << " pesel "
      << shown(s.fields.pesel) << (s.settled.pesel ? "" : "?") << " omitted "
      << s.omitted.typeCode << "/" << s.omitted.typeVersion << "/" << s.omitted.period << "/"
      << s.omitted.pesel << " code at least " << s.typeCodeAtLeast;
}

namespace {

using testing_support::Declaration;
using testing_support::SampleTexts;


void ExpectAsWhole(const HeaderStream& stream, std::string_view fed, const std::string& what) {
  for (const TextEnd end : {TextEnd::MayContinue, TextEnd::Complete})
    EXPECT_EQ(stream.Scan(end), ScanHeader(fed, end)) << what << " after " << fed.size();
}

TEST(HeaderStream, GivesWhatTheWholeTextGivesWhereverItIsCut) {
  HeaderStream stream;
  for (const std::string& text : SampleTexts()) {
    const std::string_view all(text);
    for (std::size_t k = 0; k <= all.size(); ++k) {
      stream.Reset();
      stream.Feed(all.substr(0, k));
      ExpectAsWhole(stream, all.substr(0, k), text);
      stream.Feed(all.substr(k));
      ExpectAsWhole(stream, all, text);
    }
    for (const std::size_t piece : {1, 2, 3, 7, 64}) {
      stream.Reset();
      for (std::size_t at = 0; at < all.size(); at += piece) {
        stream.Feed(all.substr(at, piece));
        ExpectAsWhole(stream, all.substr(0, std::min(at + piece, all.size())),
                      text + " in pieces of " + std::to_string(piece));
      }
    }
  }
}

// A type code that runs on past the cap, fed a byte at a time: until it
// ends, the stream tells the fewest bytes it can hold as the whole text does,
// the last byte met (which may yet be dropped) counted with the rest.
TEST(HeaderStream, ACodeRunningOnPastTheCapIsAtLeastAsLongAsTheWholeTextSays) {
  const std::string text = "<D idTypu=\"" + std::string(3 * kMinValueCap, '3');
  HeaderStream stream(kMinValueCap);
  for (std::size_t k = 0; k < text.size(); ++k) {
    stream.Feed(std::string_view(text).substr(k, 1));
    const std::string_view fed = std::string_view(text).substr(0, k + 1);
    EXPECT_EQ(stream.Scan(TextEnd::MayContinue), ScanHeader(fed, TextEnd::MayContinue))
        << "after " << fed.size();
  }
}

// A 1 MiB period with `inside` somewhere past the cap, then `end`, which
// holds the blank that ends it.
struct CutCase {
  const char* what;
  std::string inside;
  bool qualifies;
  bool portable;
  std::string end = "\" >";
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class HeaderStreamCap : public testing::TestWithParam<CutCase> {};

std::string Feed(HeaderStream& stream, std::string_view text, std::size_t piece) {
  stream.Reset();
  for (std::size_t at = 0; at < text.size(); at += piece) stream.Feed(text.substr(at, piece));
  return std::string(text);
}

TEST_P(HeaderStreamCap, CutValueDecidesAsTheWholeValue) {
  const CutCase& c = GetParam();
  std::string value(1 << 20, 'a');
  value.replace(value.size() / 2, c.inside.size(), c.inside);
  const std::string start = "<D idTypu=\"3\" okresSprawozdawczy=\"";
  HeaderStream stream;
  const std::string text = Feed(stream, start + value + c.end, 65536);
  const HeaderScan scan = stream.Scan(TextEnd::Complete);
  ASSERT_TRUE(scan.fields.period && scan.settled.period);
  const std::string_view period = *scan.fields.period;
  EXPECT_EQ(period.substr(0, kValueCap), std::string_view(value).substr(0, kValueCap));
  EXPECT_LE(period.size(), kValueCap + 2);
  EXPECT_EQ(period.size() + scan.omitted.period, value.size());

  std::string cutName, wholeName;
  const HeaderFields whole = ExtractHeaderFields(text);
  const bool qualifies = ComposeTargetName(scan.fields, "a.xml", cutName);
  EXPECT_EQ(ComposeTargetName(whole, "a.xml", wholeName), c.qualifies);
  EXPECT_EQ(qualifies, c.qualifies);
  EXPECT_EQ(IsPortableFileName(wholeName), c.portable);
  EXPECT_EQ(IsPortableFileName(cutName), c.portable);
  EXPECT_EQ(cutName.size() + OmittedFromTargetName(scan), wholeName.size());

  // Without the blank the text ends before the value does.
  Feed(stream, start + value + "\">", 4096);
  EXPECT_FALSE(stream.Scan(TextEnd::MayContinue).settled.period);
  const HeaderScan ended = stream.Scan(TextEnd::Complete);
  EXPECT_TRUE(ended.settled.period && !ended.fields.period);
  EXPECT_EQ(ended.omitted.period, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderStreamCap,
    testing::Values(CutCase{"ordinary bytes", "x", true, true},
                    CutCase{"a slash", "/", false, true},
                    CutCase{"a backslash", "\\", false, true},
                    CutCase{"a colon", ":", false, true},
                    CutCase{"an angle bracket", "<", true, false},
                    CutCase{"a control byte", "\x01", true, false},
                    CutCase{"a quotation mark", "\"", true, false},
                    CutCase{"one of each, refused first", "<a/b?c\\", false, false},
                    // The byte before the blank is no part of the value.
                    CutCase{"a slash as the byte before the blank", "x", true, true, "/ >"}));

// A value that the kind's name leaves out adds nothing to the name's real
// length, however long it was: a PESEL in a declaration of a kind without
// one, a version in a kind whose name has none.
TEST(HeaderStream, RealNameLengthAddsNoValueTheNameLeavesOut) {
  const std::string longPesel(200000, '1'), longVersion(300000, '7'), longPeriod(100000, '2');
  for (const char* code : {"3", "30"}) {
    const std::string text = std::string("idTypu=\"") + code + "\" wersjaTypu=\"" + longVersion +
                             "\" okresSprawozdawczy=\"" + longPeriod + "\" pesel=\"" + longPesel +
                             "\" ";
    HeaderStream stream;
    Feed(stream, text, 1000);
    const HeaderScan scan = stream.Scan(TextEnd::Complete);
    std::string cutName, wholeName;
    ASSERT_TRUE(ComposeTargetName(scan.fields, "a.xml", cutName)) << code;
    ASSERT_TRUE(ComposeTargetName(ExtractHeaderFields(text), "a.xml", wholeName)) << code;
    EXPECT_EQ(cutName.size() + OmittedFromTargetName(scan), wholeName.size()) << code;
  }
}

TEST(HeaderStream, RealNameLengthAddsEveryCutValueTheNameHolds) {
  const std::string longVersion(300000, '7'), longPesel(200000, '1'), longPeriod(100000, '2');
  const std::string text = "idTypu=\"5\" wersjaTypu=\"" + longVersion + "\" okresSprawozdawczy=\"" +
                           longPeriod + "\" pesel=\"" + longPesel + "\" ";
  HeaderStream stream;
  Feed(stream, text, 1000);
  const HeaderScan scan = stream.Scan(TextEnd::MayContinue);
  ASSERT_TRUE(TargetSettled(scan));
  std::string cutName, wholeName;
  ASSERT_TRUE(ComposeTargetName(scan.fields, "a.xml", cutName));
  ASSERT_TRUE(ComposeTargetName(ExtractHeaderFields(text), "a.xml", wholeName));
  EXPECT_GT(OmittedFromTargetName(scan), 500000u);
  EXPECT_EQ(cutName.size() + OmittedFromTargetName(scan), wholeName.size());
  EXPECT_EQ(cutName.substr(0, 5 + kValueCap), wholeName.substr(0, 5 + kValueCap));
}

TEST(HeaderStream, HoldsBoundedMemoryWhateverItIsFed) {
  HeaderStream stream;
  const std::size_t held = stream.HeldBytes();
  EXPECT_LE(held, 4 * (kValueCap + 64) + 64);
  // Every value begins and none ends for 100 MiB.
  std::string piece(65536, 'x');
  for (std::size_t i = 0; i < piece.size(); i += 100) piece[i] = i % 300 ? '/' : '<';
  const std::uint64_t fed = std::uint64_t(1600) * piece.size();
  for (const std::string start : {"idTypu='okresSprawozdawczy='pesel='wersjaTypu=\"", ""}) {
    stream.Reset();
    stream.Feed(start);
    for (int i = 0; i < 1600; ++i) {
      stream.Feed(piece);
      ASSERT_EQ(stream.HeldBytes(), held);
    }
    stream.Feed("\" ");
    const HeaderScan scan = stream.Scan(TextEnd::MayContinue);
    ASSERT_EQ(scan.fields.period.has_value(), !start.empty());
    if (start.empty()) continue;
    // Each value runs from after its marker's skipped byte to the end.
    const auto realLength = [&](std::string_view marker, std::size_t skip) {
      return start.size() - start.find(marker) - marker.size() - skip + fed;
    };
    EXPECT_EQ(scan.fields.typeCode->size() + scan.omitted.typeCode,
              realLength(kTypeCodeMarker, 1));
    EXPECT_EQ(scan.fields.typeVersion.size() + scan.omitted.typeVersion,
              realLength(kVersionStartMarker, 0));
    EXPECT_EQ(scan.fields.period->size() + scan.omitted.period, realLength(kPeriodMarker, 1));
    EXPECT_EQ(scan.fields.pesel->size() + scan.omitted.pesel, realLength(kPeselMarker, 1));
    EXPECT_EQ(scan.fields.pesel->substr(kValueCap), "/<");
  }
}

// A text, the length of its shortest prefix whose outcome is settled, and
// whether the file qualifies.
struct SettleCase {
  std::string text;
  std::size_t settledAt;
  bool qualifies;
};

TEST(HeaderStream, TypeCodeLongerThanEveryCodeSettlesAtOnce) {
  const std::string tail = " okresSprawozdawczy=\"2009-02\" pesel=\"1\" ";
  const std::size_t periodEnd = tail.find("\" p") + 2, peselEnd = tail.size();
  const SettleCase cases[] = {
      // Four bytes after the skipped one and no blank: three or more bytes.
      {"<D idTypu=\"300\"" + tail, 15, false},
      {"idTypu=12345" + tail, 12, false},
      {"idTypu=\"30\">\n<P" + tail, 12, false},  // the code runs on past its tag
      // A code of the table waits for the values its kind uses.
      {"idTypu=\"3\"" + tail, 10 + periodEnd, true},
      {"idTypu=\"30\"" + tail, 11 + peselEnd, true},
  };
  for (const SettleCase& c : cases) {
    HeaderStream stream;
    std::string name;
    for (std::size_t k = 0; k <= c.text.size(); ++k) {
      const std::string_view prefix = std::string_view(c.text).substr(0, k);
      const HeaderScan scan = ScanHeader(prefix, TextEnd::MayContinue);
      EXPECT_EQ(TargetSettled(scan), k >= c.settledAt) << c.text << " at " << k;
      if (k > 0) stream.Feed(prefix.substr(k - 1));
      EXPECT_EQ(stream.Scan(TextEnd::MayContinue), scan) << c.text << " at " << k;
      if (k >= c.settledAt) {
        EXPECT_EQ(ComposeTargetName(scan.fields, "a.xml", name), c.qualifies)
            << c.text << " at " << k;
      }
    }
    EXPECT_EQ(ComposeTargetName(ExtractHeaderFields(c.text), "a.xml", name), c.qualifies);
  }
}

// Each width of the search for equals signs, whichever this processor would
// take, finds the first sign after a byte that may end a marker wherever it
// stands in or across the blocks, and nothing where there is none.
std::ptrdiff_t Scalar(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == '=' && (text[i - 1] == 'u' || text[i - 1] == 'y' || text[i - 1] == 'l'))
      return static_cast<std::ptrdiff_t>(i);
  return static_cast<std::ptrdiff_t>(text.size());
}

TEST(SignSearch, EveryWidthFindsTheFirstSignAfterAMarkerByte) {
  std::mt19937 rng(7);
  const std::string alphabet = "=uylpdk \"\n";
  for (int round = 0; round < 4000; ++round) {
    std::string text(1 + rng() % 400, 'x');
    // Mostly signs after other bytes, now and then one after a marker byte.
    for (char& c : text) c = rng() % 4 == 0 ? alphabet[rng() % alphabet.size()] : 'x';
    if (round % 2 == 0)
      for (char& c : text)
        if (c == 'u' || c == 'y' || c == 'l') c = 'x';
    const std::size_t from = 1 + rng() % text.size();
    const char* begin = text.data();
    const char* end = begin + text.size();
    const std::ptrdiff_t want = Scalar(text, from);
    EXPECT_EQ(sign_search::Search<sign_search::Bytes16>(begin + from, end) - begin, want) << text;
    EXPECT_EQ(sign_search::Search<sign_search::Bytes32>(begin + from, end) - begin, want) << text;
    EXPECT_EQ(NextCandidateSign(begin + from, end) - begin, want) << text;
  }
}

}  // namespace
}  // namespace varnel
