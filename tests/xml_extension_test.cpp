/*
 * Checks that a name's last four bytes alone decide, with or without a stem.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "fileops/file_system.h"

namespace varnel::fileops {
namespace {

TEST(HasXmlExtension, IsADotAndXmlInAnyLetterCaseAtTheEnd) {
  for (const std::string_view name : {".xml", "a.xml", "A.XML", "b.XmL", "a.b.xml", "\xB3.xml"})
    EXPECT_TRUE(HasXmlExtension(name)) << name;
  // "" and "xml" are shorter than the suffix; \xD8 is 'X' (0x58) plus the high bit, which a
  // careless case mask would drop.
  for (const std::string_view name : {"", "xml", "axml", "a_xml", "a.xm", "a.xmll", "a.xml.bak",
                                      "a.yml", "a.xnl", "a.xmk", "a.\xD8ml"})
    EXPECT_FALSE(HasXmlExtension(name)) << name;
}

}  // namespace
}  // namespace varnel::fileops
