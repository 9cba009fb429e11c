#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "fileops/log_file.h"
#include "fileops/win32_error.h"
#include "fileops/win32_folder.h"
#include "fileops/win32_text.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(HANDLE handle) : handle_(handle) {}
  ~Win32LogFile() override { CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  Win32LogFile(const Win32LogFile&) = delete;
  Win32LogFile& operator=(const Win32LogFile&) = delete;

  Status Append(std::string_view bytes) override {
    return WriteAll(reinterpret_cast<FileHandle>(handle_), bytes);  // NOLINT(performance-no-int-to-ptr)
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::string& path, Status& error) {
  // Appending only: each write lands at the end even when two runs share the
  // log, which others may read meanwhile.
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null. `error` is set only here; success
  // leaves it as it was.
  if (handle == INVALID_HANDLE_VALUE) {
    error = Win32Status(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32LogFile>(handle);
}

std::string LocalTimeNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  // Bias counts minutes to add to local time to reach UTC, so its sign is turned for display: -60
  // with a daylight bias of -60 gives -120, shown as "+0200".
  long bias = zone.Bias;  // minutes from local time to UTC
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const long offset = -bias;
  const long away = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u %c%02ld%02ld", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, offset < 0 ? '-' : '+', away / 60,
                away % 60);
  return text;
}

std::string WorkingFolderName() {
  std::wstring folder = WorkingFolder();
  // Without the prefix that lifts the length limit: "\\?\C:\a\" is C:\a.
  if (folder.starts_with(L"\\\\?\\UNC\\")) folder = L"\\\\" + folder.substr(8);
  else if (folder.starts_with(L"\\\\?\\")) folder = folder.substr(4);
  // The root "C:\" keeps its backslash, since "C:" alone means the current directory on that
  // drive.
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return Utf8(folder);
}

}  // namespace varnel::fileops
