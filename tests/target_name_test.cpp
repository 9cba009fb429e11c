/*
 * Table-driven tests that check how a file name is composed from header fields, why a file keeps
 * its name, and when enough of the header is known to decide. Each case goes into HeaderFields,
 * ComposeTargetName fills a name, and JudgeTargetName then gets the same fields together with that
 * name, so the order of the two calls matters. The first suite also holds the two functions to the
 * same answer. Two plain tests cover TargetSettled and IsPortableFileName on their own.
 */
#include "naming/target_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnel {
namespace {

using std::nullopt;
using Opt = std::optional<std::string_view>;

// Shared by the cases that need a pesel; it ends the composed name, as in
// infdp_2009-01_80010112345.xml.
constexpr std::string_view P = "80010112345";

// The views point at string literals, which outlive the copies that the test framework keeps of
// each case.
struct NameCase {
  Opt code;
  std::string_view version;
  Opt period;
  Opt pesel;
  std::string_view currentName;
  std::string_view expected;  // empty: does not qualify
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.currentName << " -> " << (c.expected.empty() ? "(does not qualify)" : c.expected);
}

class ComposeTargetNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ComposeTargetNameTest, ComposesTheCanonicalName) {
  const NameCase& c = GetParam();
  // Filled beforehand so that a composer that appends to the name instead of replacing it fails
  // the comparison below.
  std::string name = "left over from before";
  const HeaderFields fields{c.code, c.version, c.period, c.pesel};
  const bool qualifies = ComposeTargetName(fields, c.currentName, name);
  // The verdict on the name agrees with it.
  const NameVerdict::Kind verdict = JudgeTargetName(fields, c.currentName, name).kind;
  // A file that already bears its name still qualifies: infd_2009-02.xml composes to itself and
  // the result is true.
  EXPECT_EQ(qualifies, verdict == NameVerdict::Qualifies || verdict == NameVerdict::AlreadyNamed);
  if (c.expected.empty()) {
    EXPECT_FALSE(qualifies) << name;
  } else {
    EXPECT_TRUE(qualifies);
    EXPECT_EQ(name, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ComposeTargetNameTest,
    testing::Values(
        NameCase{"3", "", "2009-02", nullopt, "export7.xml", "infd_2009-02.xml"},
        NameCase{"5", "2", "2009-01", P, "a.xml", "infdp_2009-01_80010112345.xml"},
        NameCase{"5", "7", "2009-01", P, "a.xml", "infdp7_2009-01_80010112345.xml"},
        NameCase{"5", "", "2009-01", P, "a.xml", "infdp_2009-01_80010112345.xml"},
        NameCase{"5", "7", "2009-01", nullopt, "a.xml", ""},
        NameCase{"8", "", "2009-03", nullopt, "Wnd2_jan.xml", "wnd2_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "x_wnd3.XML", "wnd3_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "plain.xml", "wnd_2009-03.xml"},
        NameCase{"30", "", "2009-04", P, "b.xml", "infup_2009-04_80010112345.xml"},
        NameCase{"32", "", "2009-04", nullopt, "c.xml", "wnu_2009-04.xml"},
        NameCase{"31", "", "2009-04", nullopt, "c.xml", "wnu_2009-04.xml"},
        NameCase{"7", "", "2009-04", nullopt, "c.xml", ""},
        NameCase{"3", "", nullopt, nullopt, "d.xml", ""},
        NameCase{"3", "", "", nullopt, "d.xml", "infd_.xml"}));

// Codes and versions are matched as whole text, not as numbers: code 05 is not 5, and version 4
// adds nothing to infdp while 04 gives infdp04. WND2 wins over WND3 even when it comes later in
// the current name. A pesel that the kind does not use is ignored, as code 3 shows.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ComposeTargetNameTest,
    testing::Values(
        NameCase{"8", "", "2009-03", nullopt, "wNd3_WND2.xml", "wnd2_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "ubezpWND3.xml", "wnd3_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "WND_3.xml", "wnd_2009-03.xml"},
        NameCase{"5", "4", "2009-01", P, "a.xml", "infdp_2009-01_80010112345.xml"},
        NameCase{"5", "04", "2009-01", P, "a.xml", "infdp04_2009-01_80010112345.xml"},
        NameCase{"5", "1 ", "2009-01", P, "a.xml", "infdp1 _2009-01_80010112345.xml"},
        NameCase{"5", "12", "2009-01", P, "a.xml", "infdp12_2009-01_80010112345.xml"},
        NameCase{"30", "", "", P, "b.xml", "infup__80010112345.xml"},
        NameCase{"3", "", "2009-02", P, "b.xml", "infd_2009-02.xml"},
        NameCase{"30", "", "2009-04", nullopt, "b.xml", ""},
        NameCase{"3", "", "2009/01", nullopt, "d.xml", ""},
        NameCase{"3", "", "2009\\01", nullopt, "d.xml", ""},
        NameCase{"5", "c:", "2009-01", P, "d.xml", ""},
        NameCase{"05", "", "2009-01", P, "d.xml", ""},
        NameCase{"5a", "", "2009-01", P, "d.xml", ""},
        NameCase{"3x", "", "2009-01", P, "d.xml", ""},
        NameCase{nullopt, "", "2009-01", P, "d.xml", ""},
        NameCase{"3", "", "2009-02", nullopt, "infd_2009-02.xml", "infd_2009-02.xml"},
        // WND2 whole, in a name of any length.
        NameCase{"9", "", "2009-03", nullopt, "xnd2.xml", "wnd_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "WND", "wnd_2009-03.xml"},
        NameCase{"9", "", "2009-03", nullopt, "WND2", "wnd2_2009-03.xml"}));

struct VerdictCase {
  Opt code;
  std::string_view version;
  Opt period;
  Opt pesel;
  std::string_view currentName;
  NameVerdict::Kind kind;
  // Compared in every case, so a kind listed without a detail must come back with an empty one.
  std::string_view detail = {};
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.currentName << " code " << (c.code ? std::string(*c.code) : "(none)");
}

class JudgeTargetNameTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(JudgeTargetNameTest, SaysWhyAFileKeepsItsName) {
  const VerdictCase& c = GetParam();
  const HeaderFields fields{c.code, c.version, c.period, c.pesel};
  std::string name;
  // Run for the name it leaves, which the verdict takes as input; the result is not needed because
  // the expected kind is stated in full.
  ComposeTargetName(fields, c.currentName, name);
  const NameVerdict verdict = JudgeTargetName(fields, c.currentName, name);
  EXPECT_EQ(verdict.kind, c.kind) << name;
  EXPECT_EQ(verdict.detail, c.detail) << name;
}

using V = NameVerdict;
// The rows pin the order of the reasons: code, then period, then pesel. Code 5 lacking both of the
// latter reports NoPeriod, and NoPesel only once the period is there. An empty code is a code of
// no kind, not a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeTargetNameTest,
    testing::Values(
        VerdictCase{"3", "", "2009-02", nullopt, "a.xml", V::Qualifies},
        VerdictCase{"3", "", "2009-02", nullopt, "infd_2009-02.xml", V::AlreadyNamed},
        // Names are compared byte for byte: other letter case is another name.
        VerdictCase{"3", "", "2009-02", nullopt, "INFD_2009-02.XML", V::Qualifies},
        VerdictCase{nullopt, "", "2009-02", P, "a.xml", V::NoTypeCode},
        VerdictCase{"7", "", "2009-02", P, "a.xml", V::TypeCodeOfNoKind, "7"},
        VerdictCase{"05", "", "2009-02", P, "a.xml", V::TypeCodeOfNoKind, "05"},
        VerdictCase{"", "", "2009-02", P, "a.xml", V::TypeCodeOfNoKind, ""},
        // The code decides first: a file of no kind needs nothing else.
        VerdictCase{"7", "", nullopt, nullopt, "a.xml", V::TypeCodeOfNoKind, "7"},
        VerdictCase{"3", "", nullopt, nullopt, "a.xml", V::NoPeriod},
        VerdictCase{"5", "7", nullopt, nullopt, "a.xml", V::NoPeriod},
        VerdictCase{"5", "7", "2009-01", nullopt, "a.xml", V::NoPesel},
        VerdictCase{"30", "", "2009-01", nullopt, "a.xml", V::NoPesel},
        VerdictCase{"31", "", "2009-01", nullopt, "a.xml", V::Qualifies},
        VerdictCase{"3", "", "2009/01", nullopt, "a.xml", V::UnusableByte, "/"},
        VerdictCase{"5", "c:", "2009-01", P, "a.xml", V::UnusableByte, ":"},
        VerdictCase{"30", "", "2009-01", "8\\1", "a.xml", V::UnusableByte, "\\"},
        // The first such byte of the name is the one shown.
        VerdictCase{"3", "", "a:b/c", nullopt, "a.xml", V::UnusableByte, ":"}));

TEST(TargetSettled, NeedsOnlyWhatTheKindUses) {
  // The field values stay fixed, so only the code and the four flags, in the order of
  // HeaderFields, can change the answer.
  const auto settled = [](Opt code, HeaderSettled s) {
    return TargetSettled({{code, "", "2009-01", P}, s});
  };
  // Not yet known whether the code will be recognised.
  EXPECT_FALSE(settled(nullopt, {false, true, true, true}));
  // An unrecognised code settles that the file does not qualify.
  EXPECT_TRUE(settled("7", {true, false, false, false}));
  EXPECT_TRUE(settled("3", {true, false, true, false}));
  EXPECT_FALSE(settled("3", {true, true, false, true}));
  // The version must be settled for code 5 because it can enter the name: infdp or infdp7.
  EXPECT_FALSE(settled("5", {true, false, true, true}));
  EXPECT_FALSE(settled("5", {true, true, true, false}));
  EXPECT_TRUE(settled("5", {true, true, true, true}));
  EXPECT_FALSE(settled("30", {true, true, true, false}));
  // Code 30 puts the pesel in its name but not the version, so an open version does not hold it
  // back.
  EXPECT_TRUE(settled("30", {true, false, true, true}));
}

TEST(IsPortableFileName, RefusesWhatTheHomePlatformRefuses) {
  EXPECT_TRUE(IsPortableFileName("infd_2009-02.xml"));
  // Bytes above 0x7F must pass even where char is signed and they compare below a blank. The
  // literal is split because the d would otherwise be read as a further digit of the hex escape.
  EXPECT_TRUE(IsPortableFileName("infd_\xB3\xF3" "d\xBC.xml"));
  // A blank and DEL are no control bytes to the home platform.
  EXPECT_TRUE(IsPortableFileName("infdp1 _2009-01_80010112345.xml"));
  EXPECT_TRUE(IsPortableFileName("infd_\x7F.xml"));
  // 0x1F is the last control byte refused; the blank right after it, 0x20, is accepted above.
  for (const char* bad : {"a\nb.xml", "a\x01.xml", "a\x1F.xml", "a<.xml", "a>.xml",
                          "a\".xml", "a|.xml", "a?.xml", "a*.xml"})
    EXPECT_FALSE(IsPortableFileName(bad)) << bad;
}

}  // namespace
}  // namespace varnel
