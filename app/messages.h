#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "fileops/platform.h"
#include "fileops/status.h"

// The language of the tool's own texts. The English text is the key: the
// Polish catalogue (po/pl.po) is built into the program, so nothing is
// looked up outside it. The fixed lines of lines.h are never translated.
namespace varnel {

enum class Language { English, Polish };

// The language of this run; English until set.
void SetLanguage(Language language);
Language RunLanguage();

// `english` in the run's language: its translation where the run is Polish
// and the catalogue has one, else `english` itself. Called with a string
// literal, so that the build finds every text and fails on one the catalogue
// lacks.
std::string_view Tr(std::string_view english);

// `pattern` with each {N} replaced by args[N]; nothing else in it is read,
// so a translated pattern can do no more than place the arguments.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);
// The same, appended to `text`: in room reserved there, nothing is
// allocated.
void FormatInto(std::string& text, std::string_view pattern,
                std::initializer_list<std::string_view> args);

// The reason a failed call gives, as a line shows it: the system's text as
// the system gave it, or the tool's own text in the run's language with its
// argument in place.
std::string Reason(const fileops::Status& status);

// The language the user's settings ask for, as gettext reads them: on POSIX
// the locale of messages (LC_ALL, else LC_MESSAGES, else LANG) and, unless
// that is "C" or "POSIX", the LANGUAGE list before it, whose first language
// the tool has decides; on Windows the language of the user interface.
Language LanguageOf(const fileops::LanguageSettings& settings);

}  // namespace varnel
