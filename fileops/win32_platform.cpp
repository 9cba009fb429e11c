#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <bitset>
#include <cstdint>
#include <thread>

#include "fileops/platform.h"
#include "fileops/win32_command_line.h"
#include "fileops/win32_error.h"
#include "fileops/win32_folder.h"
#include "fileops/win32_text.h"

namespace varnel::fileops {
namespace {

bool StartsWith(std::wstring_view s, std::wstring_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The full path of `path`, spelt so that no length limit applies to it.
Status VerbatimFolder(const std::wstring& path, std::wstring& verbatim) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    if (n == 0) return Win32Status(GetLastError());
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // the size asked for, the terminating NUL included
  }
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) verbatim = full;
  else if (StartsWith(full, L"\\\\")) verbatim = L"\\\\?\\UNC\\" + full.substr(2);
  else verbatim = L"\\\\?\\" + full;
  if (verbatim.back() != L'\\') verbatim += L'\\';
  return {};
}

std::wstring& Folder() {
  static std::wstring folder;
  return folder;
}

}  // namespace

std::wstring WorkingFolder() {
  if (!Folder().empty()) return Folder();
  // Started without a folder: the current directory.
  std::wstring folder;
  if (!VerbatimFolder(L".", folder).ok()) folder = L".\\";
  return folder;
}

Status SetWorkingFolder(std::string_view path) {
  std::wstring verbatim;
  if (Status status = VerbatimFolder(Wide(path), verbatim); !status.ok()) return status;
  // Without its closing backslash, so that a file is told from a folder;
  // but for the root of a drive, which is nothing without it.
  const bool root = verbatim.size() >= 2 && verbatim[verbatim.size() - 2] == L':';
  const DWORD attributes =
      GetFileAttributesW(verbatim.substr(0, verbatim.size() - (root ? 0 : 1)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Win32Status(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Win32Status(ERROR_DIRECTORY);
  Folder() = std::move(verbatim);
  return {};
}

// The current directory is not changed: it cannot be deeper than MAX_PATH,
// and every call goes through the folder's own path.
Status EnterDirectory(const std::string& path) { return SetWorkingFolder(path); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The ANSI arguments would lose every character outside the code page.
  (void)argc;
  (void)argv;
  return ArgumentsOf(GetCommandLineW());
}

bool SlashQuestionAsksForHelp() { return true; }

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

ConsoleOwnership OwnConsole() {
  ConsoleOwnership console;
  DWORD ids[2];
  console.processes = GetConsoleProcessList(ids, 2);
  DWORD mode;
  console.input = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  console.output = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  console.error = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  return console;
}

std::string ShownWorkingFolder() {
  std::wstring folder = WorkingFolder();
  if (StartsWith(folder, L"\\\\?\\UNC\\")) folder = L"\\" + folder.substr(7);
  else if (StartsWith(folder, L"\\\\?\\")) folder = folder.substr(4);
  // A drive's root keeps its backslash: "N:" alone is that drive's current
  // directory.
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return Utf8(folder);
}

void SetWindowTitle(const std::string& title) { SetConsoleTitleW(Wide(title).c_str()); }

void WaitForEnter() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Typed ahead or not, what stands in the input buffer is not the answer.
  FlushConsoleInputBuffer(input);
  wchar_t line[256];
  DWORD read = 0;
  (void)ReadConsoleW(input, line, 256, &read, nullptr);
}

std::chrono::nanoseconds ProcessorTime() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // In units of 100 ns.
  return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks(kernel) + ticks(user)) * 100));
}

// Wine takes it from the Unix locale (LC_ALL, LC_MESSAGES, LANG).
LanguageSettings UserLanguageSettings() {
  LanguageSettings settings;
  settings.windowsUiLanguage = GetUserDefaultUILanguage();
  return settings;
}

// Handles need no room made for them.
void MakeRoomForOpenFiles(std::size_t /*count*/) {}

// A process has one table of handles, whichever thread opens them.
void OwnOpenFiles() {}

// Handles are limited only by memory here.
std::size_t OpenFileLimit() { return static_cast<std::size_t>(-1); }

}  // namespace varnel::fileops
