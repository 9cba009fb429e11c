#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileops/win32_names.h"

#include <array>
#include <string>
#include <utility>

namespace varnel::fileops {
namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::wstring_view WithoutTrailingDotsAndSpaces(std::wstring_view name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  return name;
}

// The device a name opens in place of a file: the word before the first dot,
// without the spaces that end it, whatever extension follows.
std::wstring_view DeviceWord(std::wstring_view name) {
  std::wstring_view word = name.substr(0, name.find(L'.'));
  while (!word.empty() && word.back() == L' ') word.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 4> kPlain = {L"AUX", L"CON", L"NUL", L"PRN"};
  for (const std::wstring_view device : kPlain)
    if (EqualsIgnoringAsciiCase(word, device)) return word;
  if (word.size() == 4 && (EqualsIgnoringAsciiCase(word.substr(0, 3), L"COM") ||
                           EqualsIgnoringAsciiCase(word.substr(0, 3), L"LPT"))) {
    // The system also takes the superscript digits one to three for digits.
    const wchar_t digit = word[3];
    if ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
        digit == L'\u00B3')
      return word;
  }
  return {};
}

}  // namespace

bool IsWin32XmlName(std::wstring_view name) {
  name = WithoutTrailingDotsAndSpaces(name);
  return name.size() >= 4 && EqualsIgnoringAsciiCase(name.substr(name.size() - 4), L".xml");
}

Status WhyWin32CannotReach(std::wstring_view name) {
  constexpr int kInvalidName = ERROR_INVALID_NAME;
  if (name.find_first_of(L"\\/") != std::wstring_view::npos)
    return {kInvalidName,
            OwnText("the name holds \\ or /, which Windows takes for a folder separator")};
  if (name.find(L':') != std::wstring_view::npos)
    return {kInvalidName,
            OwnText("the name holds a colon, which Windows takes for a drive or a stream")};
  for (const wchar_t c : name) {
    // Wildcards, and what no Windows name may hold.
    if (c < 0x20 || std::wstring_view(L"<>\"|?*").find(c) != std::wstring_view::npos)
      return {kInvalidName,
              OwnText("the name holds a character that Windows file names may not hold")};
  }
  if (const std::wstring_view device = DeviceWord(name); !device.empty()) {
    std::string word;
    for (const wchar_t c : device) {
      // A superscript digit is shown as the digit it stands for.
      switch (c) {
        case L'\u00B9': word += '1'; break;
        case L'\u00B2': word += '2'; break;
        case L'\u00B3': word += '3'; break;
        default: word += static_cast<char>(AsciiUpper(c)); break;
      }
    }
    // The device's name is the system's word: the same in every language.
    return {kInvalidName, OwnText("Windows takes the name for the device {0}"), std::move(word)};
  }
  if (WithoutTrailingDotsAndSpaces(name).size() != name.size())
    return {kInvalidName, OwnText("the name ends in a dot or a space, which Windows drops")};
  return {};
}

}  // namespace varnel::fileops
