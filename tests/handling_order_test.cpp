// The order of the turns, against the rule it stands for, compared a byte at
// a time: upper-cased ASCII letters first, then the plain bytes.
#include "app/handling_order.h"
#include "app/names_given.h"
#include "tests/virtual_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace varnel {
namespace {

bool ByTheRule(const std::string& a, const std::string& b) {
  const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  const auto less = [&](char x, char y) {
    return upper(static_cast<unsigned char>(x)) < upper(static_cast<unsigned char>(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less)) return false;
  return a < b;
}

TEST(HandlingOrder, NamesTakeTheirTurnsByTheirLettersWhateverTheirCase) {
  const struct {
    std::string first, second;
  } pairs[] = {
      {"A.xml", "a.xml"},                      // same letters: the plain bytes
      {"a.xml", "B.xml"},                      // letters before case
      {"INFD_2009-02.xml", "infd_2009.xml"},   // '-' (0x2D) before '.' (0x2E)
      {"abcdefgh", "abcdefghi"},               // a name before the longer one it starts
      {"abcdefg", "ABCDEFGH"},                 // the same across a word's end
      {"abcdefgh\x01", "ABCDEFGH\x01"},
      {"z.xml", "\xC5\x81.xml"},               // bytes above 0x7F after ASCII
      {"_a.xml", "a.xml"},                     // '_' (0x5F) after 'A' (0x41): upper-cased
      {"", "a"},
  };
  for (const auto& p : pairs) {
    const bool expected = ByTheRule(p.first, p.second);
    EXPECT_EQ(HandledBefore(p.first, p.second), expected) << p.first << " / " << p.second;
    EXPECT_EQ(HandledBefore(p.second, p.first), ByTheRule(p.second, p.first))
        << p.second << " / " << p.first;
  }
  EXPECT_TRUE(HandledBefore("A.xml", "a.xml"));
  EXPECT_TRUE(HandledBefore("a.xml", "B.xml"));
  EXPECT_FALSE(HandledBefore("a.xml", "a.xml"));
}

// Names of every length around the eight-byte words, of bytes that letter
// case and the words' ends make tricky.
TEST(HandlingOrder, AgreesWithTheRuleOnRandomNames) {
  std::mt19937 rng(20261225);
  const std::string alphabet = std::string("aAzZ_`@[{.-09") + '\0' + "\x7f\x80\xc0\xe1\xff";
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::string name(rng() % 20, ' ');
    for (char& c : name) c = alphabet[rng() % alphabet.size()];
    names.push_back(name);
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& a = names[i];
    const std::string& b = names[rng() % names.size()];
    ASSERT_EQ(HandledBefore(a, b), ByTheRule(a, b)) << testing::PrintToString(a) << " / "
                                                    << testing::PrintToString(b);
  }
  // The sort of a whole listing gives the same order.
  std::vector<std::string> sorted = names, expected = names;
  SortInHandlingOrder(sorted);
  std::sort(expected.begin(), expected.end(), ByTheRule);
  EXPECT_EQ(sorted, expected);
}

// Every listed name is found where it stands; a name not listed, or listed
// in another letter case only, is not.
TEST(HandlingOrder, ANameIsFoundAtItsPlaceAndOnlyByItsOwnBytes) {
  std::vector<std::string> sorted = {"b.xml", "A.xml", "a.xml", "_x.xml", "Fikcyjny_1.xml",
                                     "fikcyjny_10.xml", "z.xml"};
  SortInHandlingOrder(sorted);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    EXPECT_EQ(PlaceInHandlingOrder(sorted, sorted[i]), i) << sorted[i];
  for (const char* absent : {"B.xml", "", "a.xm", "a.xml ", "FIKCYJNY_1.xml", "zz.xml"})
    EXPECT_EQ(PlaceInHandlingOrder(sorted, absent), sorted.size()) << absent;
  EXPECT_EQ(PlaceInHandlingOrder({}, "a.xml"), 0u);
}

// The names given, listed or not, asked for before and after the names not
// listed are indexed; where the file system's keys fold letter case, by key.
TEST(NamesGiven, KnowsEveryNameGivenAndNoOther) {
  for (const bool keysIgnoreCase : {false, true}) {
    testing_support::VirtualFileSystem fs;
    fs.keysIgnoreCase = keysIgnoreCase;
    std::vector<std::string> listing = {"a.xml", "B.xml", "c.xml"};
    SortInHandlingOrder(listing);
    NamesGiven given(fs, listing);
    given.Add("B.xml");
    given.Add("infd_2009-02.xml");
    EXPECT_TRUE(given.ContainsListed(PlaceInHandlingOrder(listing, "B.xml"))) << keysIgnoreCase;
    EXPECT_FALSE(given.ContainsListed(PlaceInHandlingOrder(listing, "a.xml"))) << keysIgnoreCase;
    EXPECT_TRUE(given.Contains("infd_2009-02.xml")) << keysIgnoreCase;
    // Added once the others are indexed.
    given.Add("infd_2009-03.xml");
    given.Add("c.xml");
    for (const char* name : {"B.xml", "c.xml", "infd_2009-02.xml", "infd_2009-03.xml"})
      EXPECT_TRUE(given.Contains(name)) << name << " " << keysIgnoreCase;
    for (const char* name : {"a.xml", "infd_2009-04.xml", "infd_2009-02.xm"})
      EXPECT_FALSE(given.Contains(name)) << name << " " << keysIgnoreCase;
    // Another letter case is the same name only where keys fold it.
    EXPECT_EQ(given.Contains("INFD_2009-02.xml"), keysIgnoreCase);
    EXPECT_EQ(given.Contains("b.xml"), keysIgnoreCase);
  }
}

}  // namespace
}  // namespace varnel
