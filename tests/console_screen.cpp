// Runs a program on the console this one was started on, then writes what
// the console's screen shows, row by row up to the cursor, in UTF-8 to a
// file: the lines as a user reads them, whatever the console's code page.
// Usage: console_screen [--alone] SCREEN-FILE PROGRAM [ARGUMENT...]
// Alone, the rows are those of the window as last seen. With
// VARNEL_SCREEN_BUFFER_ROWS=N in the environment, the console keeps N rows,
// as a console window keeps more than it shows for its user to scroll back
// to, and the rows are all those it keeps.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace {

// A word of a command line as the C runtime of the program reads it back.
std::wstring Quoted(const std::wstring& word) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  int first = 2;
  const bool alone = std::wstring_view(argv[1]) == L"--alone";
  if (alone) ++first;
  std::wstring command;
  for (int i = first; i < argc; ++i) command += (i > first ? L" " : L"") + Quoted(argv[i]);
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  const HANDLE keys = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  wchar_t rows[8] = {};
  const DWORD given = GetEnvironmentVariableW(L"VARNEL_SCREEN_BUFFER_ROWS", rows, 8);
  const auto bufferRows =
      static_cast<SHORT>(given > 0 && given < 8 ? std::wcstol(rows, nullptr, 10) : 0);
  CONSOLE_SCREEN_BUFFER_INFO start;
  if (bufferRows > 0 &&
      (!GetConsoleScreenBufferInfo(screen, &start) ||
       !SetConsoleScreenBufferSize(screen, {start.dwSize.X, bufferRows})))
    return 6;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                      alone ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &process))
    return 3;
  if (alone) {
    // Keys typed at the prompt are not echoed: the screen stays as the user
    // saw it while the tool waited.
    DWORD mode = 0;
    GetConsoleMode(keys, &mode);
    SetConsoleMode(keys, mode & ~DWORD{ENABLE_ECHO_INPUT});
    FreeConsole();
    ResumeThread(process.hThread);
    INPUT_RECORD enter[2] = {};
    for (int i = 0; i < 2; ++i) {
      enter[i].EventType = KEY_EVENT;
      enter[i].Event.KeyEvent.bKeyDown = i == 0;
      enter[i].Event.KeyEvent.wRepeatCount = 1;
      enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
      enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
      DWORD n = 0;
      WriteConsoleInputW(keys, enter, 2, &n);
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 4;
  std::string text;
  // Alone, the tool's window as it was last seen: its visible rows.
  const SHORT top = alone && bufferRows == 0 ? info.srWindow.Top : SHORT{0};
  for (SHORT y = top; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y}, &read);
    row.resize(read);
    // The row is as wide as the screen: what the program wrote ends at the
    // last character that is not a blank.
    while (!row.empty() && row.back() == L' ') row.pop_back();
    const int n = WideCharToMultiByte(CP_UTF8, 0, row.data(), static_cast<int>(row.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, row.data(), static_cast<int>(row.size()), utf8.data(), n,
                        nullptr, nullptr);
    if (y < info.dwCursorPosition.Y || !utf8.empty()) text += utf8 + "\n";
  }
  const HANDLE file = CreateFileW(argv[first - 1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return 5;
  CloseHandle(file);
  return static_cast<int>(status);
}
