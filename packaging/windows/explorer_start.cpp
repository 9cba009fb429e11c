// Starts an Explorer entry's command as Explorer does: reads the command
// line registered under KEY (HKLM\... or HKCU\..., its default value), puts
// FOLDER in place of %V, and hands the line whole to CreateProcessW, which
// leaves its splitting to the program started. A GUI program, like
// Explorer; the program started is given this one's standard handles, so
// that the test reads its lines (and it does not wait for Enter), and its
// exit status is this one's.
// Usage: explorer_start KEY FOLDER
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) return 100;
  std::wstring_view key = argv[1];
  HKEY root = nullptr;
  if (key.starts_with(L"HKLM\\")) root = HKEY_LOCAL_MACHINE;
  else if (key.starts_with(L"HKCU\\")) root = HKEY_CURRENT_USER;
  else return 101;
  const std::wstring subkey(key.substr(5));
  wchar_t command[4096];
  DWORD size = sizeof command;
  if (RegGetValueW(root, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, command, &size) !=
      ERROR_SUCCESS)
    return 102;
  std::wstring line = command;
  for (std::size_t at; (at = line.find(L"%V")) != std::wstring::npos;) line.replace(at, 2, argv[2]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return 103;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
