#include "app/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/catalogue.h"

namespace varnel {
namespace {

// The user's settings as gettext reads them, and as Windows gives them.
TEST(LanguageOf, ReadsTheSettingsAsGettextAndWindowsDo) {
  const struct {
    const char* when;
    fileops::LanguageSettings settings;
    Language language;
  } cases[] = {
      {"nothing set", {}, Language::English},
      {"LANG=pl", {"", "", "", "pl"}, Language::Polish},
      {"LANG=pl_PL", {"", "", "", "pl_PL"}, Language::Polish},
      {"LANG=pl_PL.UTF-8", {"", "", "", "pl_PL.UTF-8"}, Language::Polish},
      {"LANG=pl_PL.ISO-8859-2@euro", {"", "", "", "pl_PL.ISO-8859-2@euro"}, Language::Polish},
      {"LANG=en_US.UTF-8", {"", "", "", "en_US.UTF-8"}, Language::English},
      {"LANG=de_DE.UTF-8: no catalogue", {"", "", "", "de_DE.UTF-8"}, Language::English},
      {"LANG=plx: no language", {"", "", "", "plx_PL"}, Language::English},
      {"LC_MESSAGES before LANG", {"", "", "pl_PL.UTF-8", "en_US.UTF-8"}, Language::Polish},
      {"LC_ALL before LC_MESSAGES", {"", "en_US.UTF-8", "pl_PL.UTF-8", "pl_PL"}, Language::English},
      {"LC_ALL=pl", {"", "pl_PL.UTF-8", "en_US.UTF-8", ""}, Language::Polish},
      {"LC_ALL=C", {"", "C", "pl_PL.UTF-8", "pl_PL.UTF-8"}, Language::English},
      // LANGUAGE decides, but not where the locale is C.
      {"LANGUAGE=pl", {"pl", "", "", "en_US.UTF-8"}, Language::Polish},
      {"LANGUAGE=en", {"en", "", "", "pl_PL.UTF-8"}, Language::English},
      {"LANGUAGE=de:pl", {"de:pl_PL", "", "", "en_US.UTF-8"}, Language::Polish},
      {"LANGUAGE=de:en:pl", {"de::en_GB:pl", "", "", "pl_PL.UTF-8"}, Language::English},
      {"LANGUAGE=de alone: untranslated", {"de", "", "", "pl_PL.UTF-8"}, Language::English},
      {"LANGUAGE=pl, LC_ALL=C", {"pl", "C", "", ""}, Language::English},
      {"LANGUAGE=pl, LANG=POSIX", {"pl", "", "", "POSIX"}, Language::English},
      {"LANGUAGE=pl, LANG=C.UTF-8", {"pl", "", "", "C.UTF-8"}, Language::English},
      {"LANGUAGE=pl, no locale", {"pl", "", "", ""}, Language::English},
      // Windows: the primary language of the interface's identifier.
      {"pl-PL", {"", "", "", "", 0x0415}, Language::Polish},
      {"en-US", {"", "", "", "", 0x0409}, Language::English},
      {"de-DE", {"", "", "", "", 0x0407}, Language::English},
      {"Windows, whatever the variables", {"pl", "pl_PL", "pl_PL", "pl_PL", 0x0409},
       Language::English},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageOf(c.settings), c.language) << c.when;
}

TEST(Tr, GivesTheTextInTheRunsLanguage) {
  EXPECT_EQ(Tr("Press Enter to close the window"), "Press Enter to close the window");
  SetLanguage(Language::Polish);
  EXPECT_EQ(RunLanguage(), Language::Polish);
  EXPECT_EQ(Tr("Press Enter to close the window"),
            "Naci\xC5\x9Bnij Enter, aby zamkn\xC4\x85\xC4\x87 okno");
  EXPECT_EQ(Tr("Preview: nothing changed"), "Podgl\xC4\x85" "d: nic nie zmieniono");
  // A text the catalogue does not hold stays as it is.
  EXPECT_EQ(Tr("no such text"), "no such text");
  SetLanguage(Language::English);
  EXPECT_EQ(Tr("Preview: nothing changed"), "Preview: nothing changed");
}

TEST(Format, PutsTheArgumentsInTheirPlacesAndNothingElse) {
  EXPECT_EQ(Format("cannot rename {0} -> {1}: cannot read {1}: {2}", {"a.xml", "b.xml", "why"}),
            "cannot rename a.xml -> b.xml: cannot read b.xml: why");
  EXPECT_EQ(Format("{1}{0}", {"x", "y"}), "yx");
  // Arguments are not read again: a brace in one is its text.
  EXPECT_EQ(Format("{0} and {1}", {"{1}", "%s"}), "{1} and %s");
  // What is no placeholder stays as it is.
  EXPECT_EQ(Format("{ {} {x} {2} {0", {"a"}), "{ {} {x} {2} {0");
  EXPECT_EQ(Format("}{0}{", {"a"}), "}a{");
  EXPECT_EQ(Format("", {"a"}), "");
}

// A reason the tool words itself reads in the run's language, its argument
// in place; the system's text stays as the system gave it, even where it is
// a text of the catalogue.
TEST(Reason, ShowsTheToolsOwnTextsInTheRunsLanguage) {
  const fileops::Status device(123, fileops::OwnText("Windows takes the name for the device {0}"),
                               "NUL");
  const fileops::Status none(0, "");
  const fileops::Status system(5, "Preview: nothing changed");
  EXPECT_EQ(device.reason(), "Windows takes the name for the device NUL");
  const struct {
    Language language;
    const char* device;
    const char* none;
  } cases[] = {
      {Language::English, "Windows takes the name for the device NUL", "unknown failure"},
      {Language::Polish, "Windows bierze t\xC4\x99 nazw\xC4\x99 za urz\xC4\x85" "dzenie NUL",
       "nieznany b\xC5\x82\xC4\x85" "d"},
  };
  for (const auto& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(Reason(device), c.device);
    EXPECT_EQ(Reason(none), c.none);
    EXPECT_EQ(Reason(system), "Preview: nothing changed");
  }
  SetLanguage(Language::English);
}

// What the build checks of each text the code uses holds in the table it
// made: sorted for the search, every translation with the placeholders of
// its English, valid UTF-8 with no control character but the line end.
TEST(Catalogue, EveryTranslationKeepsItsPlaceholders) {
  ASSERT_GT(catalogue::kPolishSize, 30u);
  // The {N} of a text.
  const auto placeholders = [](std::string_view text) {
    std::multiset<std::string> found;
    for (std::size_t open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
      std::size_t end = open + 1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end > open + 1 && end < text.size() && text[end] == '}')
        found.insert(std::string(text.substr(open, end + 1 - open)));
    }
    return found;
  };
  for (std::size_t i = 0; i < catalogue::kPolishSize; ++i) {
    const catalogue::Entry& e = catalogue::kPolish[i];
    if (i > 0) {
      EXPECT_LT(catalogue::kPolish[i - 1].english, e.english);
    }
    EXPECT_FALSE(e.polish.empty()) << e.english;
    EXPECT_NE(e.polish, e.english);
    EXPECT_EQ(placeholders(e.polish), placeholders(e.english)) << e.english;
    for (std::size_t at = 0; at < e.polish.size();) {
      const auto lead = static_cast<unsigned char>(e.polish[at]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                                 : lead >= 0xE0 && lead < 0xF0               ? 3
                                                                             : 0;
      ASSERT_NE(length, 0u) << e.polish;
      ASSERT_LE(at + length, e.polish.size()) << e.polish;
      for (std::size_t j = 1; j < length; ++j)
        ASSERT_EQ(static_cast<unsigned char>(e.polish[at + j]) & 0xC0, 0x80) << e.polish;
      if (length == 1) {
        EXPECT_TRUE(lead >= 0x20 || lead == '\n') << e.polish;
      }
      at += length;
    }
  }
}

}  // namespace
}  // namespace varnel
