// Windows names held in UTF-8 and given back to the system in UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "fileops/wtf8.h"

namespace varnel::fileops {
namespace {

TEST(Wtf8, EveryWindowsNameComesBackAsItWas) {
  const std::u16string names[] = {
      u"a.xml",
      u"za\u015Bwiadczenie_\u0141ukasz.xml",  // two bytes each
      u"\u0417\u0430\u044F\u0432\u043A\u0430 \u2013 \u65E5.xml",
      u"\U0001F600.xml",  // a pair of surrogates, four bytes
      std::u16string(u"x") + char16_t(0xD800) + u".xml",  // a surrogate without its pair
      std::u16string(1, char16_t(0xDFFF)) + char16_t(0xD83D),
      u"\uFFFF\uFFFE\uE000.xml",  // the last of three bytes each
  };
  for (const std::u16string& name : names)
    EXPECT_EQ(WideFromUtf8<char16_t>(Utf8FromWide<char16_t>(name)), name);
  EXPECT_EQ(Utf8FromWide<char16_t>(u"za\u015B\U0001F600"), "za\xC5\x9B\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8FromWide<char16_t>(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
  EXPECT_EQ(Utf8FromWide<char16_t>(u"\uFFFF"), "\xEF\xBF\xBF");
  EXPECT_EQ(WideFromUtf8<char16_t>("\xF0\x90\x80\x80"), u"\U00010000");
}

TEST(Wtf8, ABrokenSequenceIsOneReplacementCharacterPerByte) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},         // a continuation byte alone
      {"\xC5", u"\uFFFD"},             // cut short at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},   // an overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(WideFromUtf8<char16_t>(c.utf8), c.wide) << c.utf8;
}

}  // namespace
}  // namespace varnel::fileops
