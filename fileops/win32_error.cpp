#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "fileops/win32_error.h"

namespace varnel::fileops {

Status Win32Status(unsigned long code) {
  // A call that failed without setting a code is a failure all the same.
  if (code == 0) return {0, "the system gave no reason"};
  char text[512];
  // MAX_WIDTH_MASK keeps the text on one line, as a diagnostic needs it.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, text, sizeof text, nullptr);
  // The system's texts are sentences; the console puts them after a colon.
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\r' ||
                        text[length - 1] == '\n' || text[length - 1] == '.'))
    --length;
  std::string reason = length > 0 ? std::string(text, length)
                                  : "error " + std::to_string(code);
  return {static_cast<int>(code), std::move(reason)};
}

}  // namespace varnel::fileops
