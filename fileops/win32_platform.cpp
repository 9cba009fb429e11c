#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileops/platform.h"
#include "fileops/win32_error.h"

namespace varnel::fileops {

Status EnterDirectory(const std::string& path) {
  if (!SetCurrentDirectoryA(path.c_str())) return Win32Status(GetLastError());
  return {};
}

bool SlashQuestionAsksForHelp() { return true; }

}  // namespace varnel::fileops
