/*
 * Picks the run's language from the user's settings and puts the tool's English texts into it. The
 * choice sits in one atomic that Tr reads at each call, so a text asked for before SetLanguage
 * comes out in English. Reason joins the two halves: Tr finds the pattern, then Format places the
 * argument.
 */
#include "app/messages.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "app/catalogue.h"

namespace varnel {
namespace {

std::atomic<Language> g_language{Language::English};

// The language a locale or LANGUAGE entry names ("pl", "pl_PL",
// "pl_PL.UTF-8", "pl@euro"), where the tool has it; English where the tool
// has nothing else.
std::optional<Language> LanguageOfName(std::string_view name) {
  // With no separator the whole name is kept; the match is exact, so "PL" is unknown.
  const std::string_view code = name.substr(0, name.find_first_of("_.@"));
  if (code == "pl") return Language::Polish;
  if (code == "en" || code == "C" || code == "POSIX") return Language::English;
  return std::nullopt;
}

// LANG_POLISH, the primary language of a Windows language identifier.
constexpr unsigned kWindowsPolish = 0x15;

}  // namespace

void SetLanguage(Language language) { g_language.store(language, std::memory_order_relaxed); }

Language RunLanguage() { return g_language.load(std::memory_order_relaxed); }

std::string_view Tr(std::string_view english) {
  if (RunLanguage() != Language::Polish) return english;
  const catalogue::Entry* begin = catalogue::kPolish;
  const catalogue::Entry* end = begin + catalogue::kPolishSize;
  // Binary search: kPolish must be sorted by its English text in string_view order, or entries are
  // missed and stay English.
  const auto* found = std::lower_bound(
      begin, end, english, [](const catalogue::Entry& e, std::string_view key) { return e.english < key; });
  return found != end && found->english == english ? found->polish : english;
}

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(pattern.size() + 64);
  FormatInto(text, pattern, args);
  return text;
}

void FormatInto(std::string& text, std::string_view pattern,
                std::initializer_list<std::string_view> args) {
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t open = pattern.find('{', at);
    // With no brace left, the huge count is clamped to the rest of the pattern.
    text += pattern.substr(at, open - at);
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    std::size_t index = 0;
    bool number = close != std::string_view::npos && close > open + 1;
    for (std::size_t i = open + 1; number && i < close; ++i) {
      const char c = pattern[i];
      if (c < '0' || c > '9') number = false;
      else index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    // "{12}" reads as 1 * 10 + 2; with two arguments it stays text.
    if (number && index < args.size()) {
      text += args.begin()[index];
      at = close + 1;
    } else {
      // No placeholder: the brace is text.
      text += '{';
      // Only the brace is passed over, so "{{0}" gives a brace, then argument 0.
      at = open + 1;
    }
  }
}

std::string Reason(const fileops::Status& status) {
  if (status.ownText().empty()) return status.reason();
  return Format(Tr(status.ownText()), {status.argument()});
}

Language LanguageOf(const fileops::LanguageSettings& settings) {
  // The low ten bits hold the primary language: 0x0415 & 0x3FF is 0x15, Polish. Zero falls through
  // to the locale settings.
  if (settings.windowsUiLanguage != 0)
    return (settings.windowsUiLanguage & 0x3FF) == kWindowsPolish ? Language::Polish
                                                                   : Language::English;
  std::string_view locale = settings.lcAll;
  if (locale.empty()) locale = settings.lcMessages;
  if (locale.empty()) locale = settings.lang;
  // Tested before the list, so LANGUAGE has no say under "C.UTF-8" either.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C."))
    return Language::English;
  std::string_view list = settings.language;
  // "de:pl:en" drops "de" and returns Polish; an empty entry matches nothing and is skipped.
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    if (const auto language = LanguageOfName(list.substr(0, colon))) return *language;
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  // LANGUAGE names no language the tool has: untranslated, as gettext does.
  if (!settings.language.empty()) return Language::English;
  return LanguageOfName(locale).value_or(Language::English);
}

}  // namespace varnel
