/*
 * Turns a raw command line into UTF-8 arguments, splitting further those that still hold a quote
 * after CommandLineToArgvW.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "fileops/win32_command_line.h"
#include "fileops/win32_text.h"

namespace varnel::fileops {

std::vector<std::string> ArgumentsOf(const std::wstring& commandLine) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(commandLine.c_str(), &count);
  // A failed split gives the same empty list as a command line without arguments.
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    std::wstring_view arg = wide[i];
    std::size_t quote = arg.find(L'"');
    if (quote == std::wstring_view::npos) {
      args.push_back(Utf8(arg));
      continue;
    }
    args.push_back(Utf8(arg.substr(0, quote)) + "\\");
    // The rest was never quoted: words between blanks, each repaired alike.
    for (std::wstring_view rest = arg.substr(quote + 1); !rest.empty();) {
      const std::size_t start = rest.find_first_not_of(L" \t");
      if (start == std::wstring_view::npos) break;
      rest.remove_prefix(start);
      std::size_t end = rest.find_first_of(L" \t");
      if (end == std::wstring_view::npos) end = rest.size();
      const std::wstring_view word = rest.substr(0, end);
      quote = word.find(L'"');
      args.push_back(quote == std::wstring_view::npos ? Utf8(word)
                                                      : Utf8(word.substr(0, quote)) + "\\");
      rest.remove_prefix(end);
    }
  }
  // One call frees the array and its strings; `arg` and `rest` only view them, so this must follow
  // the copying.
  LocalFree(wide);
  return args;
}

}  // namespace varnel::fileops
