#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <thread>
#include <utility>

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

// `path` without its closing backslash, but for the root of a drive: "N:"
// alone is that drive's current directory.
std::wstring WithoutClosingBackslash(std::wstring path) {
  if (path.size() > 1 && path.back() == L'\\' && path[path.size() - 2] != L':') path.pop_back();
  return path;
}

// Whether the two paths lead to one folder, as the file system tells one
// from another (its volume and its number there), however each is spelt (a
// short name, a letter case, a substituted drive).
bool SameFolder(const std::wstring& one, const std::wstring& other) {
  const auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE folder =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(folder, &info) != 0;
    CloseHandle(folder);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION a, b;
  return identity(one, a) && identity(other, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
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
  return Utf8(WithoutClosingBackslash(std::move(folder)));
}

void SetWindowTitle(const std::string& title) { SetConsoleTitleW(Wide(title).c_str()); }

ConsoleWindowSize ConsoleWindow() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {};
  return {static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
          static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

// A console window drops its buffer's top row for each row written past its
// last one; a taller buffer keeps them. A buffer no taller than the window
// is a pseudo console's (Windows Terminal, Wine on a Unix terminal), whose
// terminal keeps the rows that scroll off: Windows Terminal refuses such a
// buffer made taller, and broke on it before it did.
void KeepConsoleRows(std::size_t rows) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return;
  if (info.dwSize.Y <= info.srWindow.Bottom - info.srWindow.Top + 1) return;
  // The most rows a console takes: its sizes are SHORTs, one short of the top.
  constexpr std::size_t kMostRows = 32766;
  const std::size_t kept = std::min(rows, kMostRows);
  if (kept <= static_cast<std::size_t>(info.dwSize.Y)) return;
  (void)SetConsoleScreenBufferSize(output, {info.dwSize.X, static_cast<SHORT>(kept)});
}

bool WorkingFolderIsProgramFolder() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n == 0) return false;
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);  // cut short: room for a longer one
  }
  const std::size_t slash = program.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  program.resize(slash + 1);
  return SameFolder(WithoutClosingBackslash(WorkingFolder()), WithoutClosingBackslash(program));
}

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
