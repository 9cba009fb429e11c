/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, with UTF-16 as the middle step for
 * ANSI. Each system conversion runs twice, first to measure and then to fill.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileops/win32_text.h"
#include "fileops/wtf8.h"

namespace varnel::fileops {

std::wstring Wide(std::string_view utf8) { return WideFromUtf8<wchar_t>(utf8); }

std::string Utf8(std::wstring_view wide) { return Utf8FromWide(wide); }

std::string Utf8FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  // Bytes that cannot be converted come back unchanged.
  if (n <= 0) return std::string(bytes);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
  return Utf8(wide);
}

std::string AnsiFromUtf8(std::string_view utf8) {
  const UINT codePage = GetACP();
  // WideCharToMultiByte refuses the no-best-fit flag and a default character for UTF-8, so this
  // case must return early.
  if (codePage == CP_UTF8) return std::string(utf8);
  std::wstring wide = Wide(utf8);
  // A character beyond the 16-bit range is one character, so one '?'; the
  // code page's own conversion would give one for each half of its pair.
  std::wstring::size_type out = 0;
  // Rewrites in place: `out` never passes `i`. "a", a surrogate pair and "b" become "a?b"; a lone
  // surrogate also becomes one '?'.
  for (std::wstring::size_type i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c >= 0xD800 && c < 0xE000) {
      if (c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) ++i;
      wide[out++] = L'?';
    } else {
      wide[out++] = c;
    }
  }
  wide.resize(out);
  // The conversion treats a length of zero as an error.
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                    "?", nullptr);
  if (n <= 0) return std::string(utf8);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), n, "?",
                      nullptr);
  return bytes;
}

}  // namespace varnel::fileops
