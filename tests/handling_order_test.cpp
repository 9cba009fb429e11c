// The order of the turns, against the rule it stands for, compared a byte at
// a time: upper-cased ASCII letters first, then the plain bytes.
#include "app/handling_order.h"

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

}  // namespace
}  // namespace varnel
