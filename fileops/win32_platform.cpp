#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bitset>
#include <thread>

#include "fileops/platform.h"
#include "fileops/win32_error.h"

namespace varnel::fileops {

Status EnterDirectory(const std::string& path) {
  if (!SetCurrentDirectoryA(path.c_str())) return Win32Status(GetLastError());
  return {};
}

bool SlashQuestionAsksForHelp() { return true; }

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

// Handles are limited only by memory here.
std::size_t OpenFileLimit() { return static_cast<std::size_t>(-1); }

}  // namespace varnel::fileops
