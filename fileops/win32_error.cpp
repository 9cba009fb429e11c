#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "fileops/win32_error.h"
#include "fileops/win32_text.h"

namespace varnel::fileops {
namespace {

DWORD SystemText(unsigned long code, WORD language, wchar_t* text, DWORD size) {
  // MAX_WIDTH_MASK keeps the text on one line, as a diagnostic needs it.
  return FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, language, text, size, nullptr);
}

}  // namespace

Status Win32Status(unsigned long code) {
  // A call that failed without setting a code is a failure all the same.
  if (code == 0) return {0, OwnText("the system gave no reason")};
  wchar_t text[512];
  // The reason ends a sentence in the user's language, so it is asked for in
  // the language of the user's interface; where the system has no text in
  // that one, in English, and else in whichever it has (language 0).
  const WORD languages[] = {GetUserDefaultUILanguage(),
                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
  DWORD length = 0;
  for (const WORD language : languages)
    if (length == 0) length = SystemText(code, language, text, 512);
  // The system's texts are sentences; the console puts them after a colon.
  while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'\r' ||
                        text[length - 1] == L'\n' || text[length - 1] == L'.'))
    --length;
  if (length == 0) return {static_cast<int>(code), OwnText("error {0}"), std::to_string(code)};
  return {static_cast<int>(code), Utf8(std::wstring_view(text, length))};
}

}  // namespace varnel::fileops
