/*
 * Pins down how attribute values are cut out of raw declaration text by plain byte search, with no
 * XML parsing. Two tables drive the two cutting rules: one ends a value at a blank, the other at a
 * closing quotation mark. The later tests run the same rules through ExtractHeaderFields and
 * ScanHeader, which gather four fields from one text. ScanHeader also reports which of them more
 * input could no longer change. Several expected values look odd as XML but are exact results of
 * the byte rules.
 */
#include "header/header_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnel {
namespace {

using std::nullopt;
using Value = std::optional<std::string>;

// Copies the view into a string of its own and keeps nullopt apart from an empty value, so the
// tests can tell a missing attribute from an empty one.
Value AsValue(std::optional<std::string_view> v) {
  return v ? Value(std::string(*v)) : nullopt;
}

// A nullopt in expected means no value was found; "" means one was found and is empty.
struct CutCase {
  const char* what;
  std::string text;
  std::string_view marker;
  Value expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CutCase; failures then show the case's name instead of a dump of the struct.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class CutAttributeValueTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutAttributeValueTest, CutsTheValue) {
  const CutCase& c = GetParam();
  EXPECT_EQ(AsValue(CutAttributeValue(c.text, c.marker).value), c.expected) << c.what;
}

// The cut skips one byte after the first marker, runs to the next blank and drops the byte before
// that blank, whatever the two dropped bytes are. So idTypu=123 and a blank gives "2": the 1 goes
// as the opening mark, the 3 as the closing one. With a single byte before the blank nothing is
// left, which is an empty value, not a missing one. Without a later blank there is no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutAttributeValueTest,
    testing::Values(
        CutCase{"usual form", R"(<D idTypu="3" x="1">)", kTypeCodeMarker, "3"},
        CutCase{"two digits", R"(<D idTypu="30" >)", kTypeCodeMarker, "30"},
        CutCase{"last attribute runs on to the next blank",
                "<D idTypu=\"3\">\n<Platnik nazwa=\"x\">", kTypeCodeMarker,
                "3\">\n<Platni"},
        CutCase{"last attribute, no blank after it", "<D idTypu=\"3\">\n<P>", kTypeCodeMarker,
                nullopt},
        CutCase{"period", R"(okresSprawozdawczy="2009-02" )", kPeriodMarker, "2009-02"},
        CutCase{"empty value is present", R"(okresSprawozdawczy="" )", kPeriodMarker, ""},
        CutCase{"one quotation mark and a blank", R"(okresSprawozdawczy=" )", kPeriodMarker,
                ""},
        CutCase{"pesel", R"(pesel="80010112345" )", kPeselMarker, "80010112345"},
        CutCase{"marker missing", R"(<D idTypu="3" >)", kPeriodMarker, nullopt},
        CutCase{"marker at the very end", "<D idTypu=", kTypeCodeMarker, nullopt},
        CutCase{"only the skipped byte after the marker", "idTypu=\"", kTypeCodeMarker,
                nullopt},
        CutCase{"first occurrence counts, even in a comment",
                R"(<!-- idTypu="7" --> <D idTypu="3" >)", kTypeCodeMarker, "7"},
        CutCase{"a longer name ending in the marker matches", R"(<D nrpesel="111" >)",
                kPeselMarker, "111"},
        CutCase{"case matters", R"(<D Pesel="111" >)", kPeselMarker, nullopt},
        CutCase{"closing quotation mark missing", R"(idTypu="55 )", kTypeCodeMarker, "5"},
        CutCase{"no quotation marks", "idTypu=123 ", kTypeCodeMarker, "2"},
        CutCase{"one byte, no quotation marks", "idTypu=3 ", kTypeCodeMarker, ""},
        CutCase{"apostrophes", "idTypu='3' ", kTypeCodeMarker, "3"},
        CutCase{"a tab does not end a value", "idTypu=\"3\"\tx=\"1\" ", kTypeCodeMarker,
                "3\"\tx=\"1"},
        CutCase{"bytes above ASCII are ordinary", "pesel=\"\xB3\xF3\xBF\" ", kPeselMarker,
                "\xB3\xF3\xBF"},
        CutCase{"empty text", "", kTypeCodeMarker, nullopt}));

// Here expected is a plain string: a missing version and an empty one both come out as "".
struct BetweenCase {
  const char* what;
  std::string text;
  std::string expected;
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.what; }

class TextBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, TakesTheVersion) {
  const BetweenCase& c = GetParam();
  EXPECT_EQ(TextBetween(c.text, kVersionStartMarker, kVersionEndMarker).value, c.expected)
      << c.what;
}

// This value ends at the next quotation mark, so blanks inside it are kept and none is needed
// after it. If no closing mark follows, the result is empty, not the rest of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetweenTest,
    testing::Values(BetweenCase{"usual form", R"(wersjaTypu="7" )", "7"},
                    BetweenCase{"no blank needed after it", R"(wersjaTypu="12">)", "12"},
                    BetweenCase{"apostrophes", "wersjaTypu='7' ", ""},
                    BetweenCase{"missing", R"(<D idTypu="5" x="1" >)", ""},
                    BetweenCase{"no closing quotation mark after the start", "wersjaTypu=\"7>",
                                ""},
                    BetweenCase{"closing mark is the last byte", "wersjaTypu=\"7\"", "7"},
                    BetweenCase{"adjacent quotation marks", R"(wersjaTypu="" )", ""},
                    BetweenCase{"blank inside the value", R"(wersjaTypu="1 " )", "1 "},
                    BetweenCase{"empty text", "", ""}));

TEST(ExtractHeaderFields, FillsEachFieldOnItsOwn) {
  // The blank before the final > matters: without it the pesel value would have no end and come
  // out as missing.
  const std::string text =
      R"(<?xml version="1.0"?><Deklaracja idTypu="5" wersjaTypu="7" )"
      R"(okresSprawozdawczy="2009-01" pesel="80010112345" >)";
  const HeaderFields f = ExtractHeaderFields(text);
  EXPECT_EQ(AsValue(f.typeCode), "5");
  EXPECT_EQ(f.typeVersion, "7");
  EXPECT_EQ(AsValue(f.period), "2009-01");
  EXPECT_EQ(AsValue(f.pesel), "80010112345");

  // On empty text the three optional fields are absent, while the version, which has no absent
  // state, is "".
  const HeaderFields empty = ExtractHeaderFields("");
  EXPECT_FALSE(empty.typeCode || empty.period || empty.pesel);
  EXPECT_EQ(empty.typeVersion, "");
}

// What a text read only in part says: a value is final once its marker and the
// byte that ends it are in; absence only when the text is complete.
TEST(ScanHeader, TellsWhichValuesAreFinal) {
  // The version lacks its closing mark, so it runs on to the mark that opens the period's value;
  // the period itself is cut off before any blank.
  const std::string text = R"(idTypu="3" wersjaTypu="1 okresSprawozdawczy="2009)";
  const HeaderScan partial = ScanHeader(text, TextEnd::MayContinue);
  EXPECT_TRUE(partial.settled.typeCode);
  EXPECT_TRUE(partial.settled.typeVersion);  // "1 okresSprawozdawczy=" up to the next mark
  EXPECT_FALSE(partial.settled.period);      // no blank yet
  EXPECT_FALSE(partial.settled.pesel);       // could still come
  // The same bytes, now declared complete: the period and pesel become settled as missing. Only
  // the settled flags differ between the scans, not the fields.
  const HeaderScan whole = ScanHeader(text, TextEnd::Complete);
  EXPECT_TRUE(whole.settled.period && whole.settled.pesel);
  EXPECT_EQ(whole.fields, partial.fields);
}

// A complete text settles every value, the missing ones as missing.
TEST(ScanHeader, ACompleteTextSettlesEveryValue) {
  // The third text has the version's start but no closing mark, and the last has a type code but
  // none of the other markers; the end of the text settles both kinds of gap.
  for (const std::string text : {"", "<D x=\"1\" >", R"(<D wersjaTypu="7 >)", R"(<D idTypu="3" >)"}) {
    const HeaderSettled s = ScanHeader(text, TextEnd::Complete).settled;
    EXPECT_TRUE(s.typeCode && s.typeVersion && s.period && s.pesel) << text;
  }
}

}  // namespace
}  // namespace varnel
