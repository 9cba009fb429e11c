#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "fileops/keep_store.h"
#include "fileops/win32_attributes.h"
#include "fileops/win32_error.h"
#include "fileops/win32_folder.h"
#include "fileops/win32_text.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

// The path of a record's file from the working folder, as the user sees it.
std::string Relative(std::string_view run, std::string_view name) {
  std::string path(kRecordsFolder);
  if (!run.empty()) (path += '\\') += run;
  if (!name.empty()) (path += '\\') += name;
  return path;
}

Status LastError() { return Win32Status(GetLastError()); }

// Closes a handle at the end of its scope.
struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The interface carries a handle as an integer, as it does a descriptor.
FileHandle HandleOf(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

class Win32RecordFile final : public RecordFile {
 public:
  explicit Win32RecordFile(HANDLE handle) : handle_(handle) {}
  ~Win32RecordFile() override { CloseHandle(handle_); }
  Win32RecordFile(const Win32RecordFile&) = delete;
  Win32RecordFile& operator=(const Win32RecordFile&) = delete;
  Status Append(std::string_view bytes) override { return WriteAll(HandleOf(handle_), bytes); }
  Status Sync() override { return FlushFileBuffers(handle_) ? Status() : LastError(); }

 private:
  HANDLE handle_;
};

// The records' folder and its runs' folders are checked to be folders of
// their own, no reparse point (a link or junction out of the working
// folder), before anything is made in them.
class Win32KeepStore final : public KeepStore {
 public:
  explicit Win32KeepStore(FileSystem& files) : files_(files) {}

  Status MakeRecordsFolder() override {
    const std::wstring path = Path({}, {});
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return LastError();
    if (Status own = OwnFolder({}); !own.ok()) return own;
    // Out of the way in Explorer, as the folder of a program's own.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
      (void)SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    return {};
  }

  Status MakeRunFolder(std::string_view run) override {
    if (Status own = OwnFolder({}); !own.ok()) return own;
    return CreateDirectoryW(Path(run, {}).c_str(), nullptr) ? Status() : LastError();
  }

  Status List(std::string_view run, std::vector<std::string>& names) override {
    names.clear();
    if (Status own = OwnFolder(run); !own.ok()) return own;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((Path(run, {}) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return LastError();
    Status status;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8(name));
    } while (FindNextFileW(find, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) status = LastError();
    FindClose(find);
    return status;
  }

  // Written whole under a name of this process's own, then given its name
  // only where that is free: a run killed meanwhile leaves no lock without
  // its holder in it.
  Status Create(std::string_view run, std::string_view name, std::string_view text) override {
    if (Status own = OwnFolder(run); !own.ok()) return own;
    const std::wstring target = Path(run, name);
    const std::wstring draft = target + L".new." + std::to_wstring(GetCurrentProcessId());
    {
      const Handle file{CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
      if (file.handle == INVALID_HANDLE_VALUE) return LastError();
      Status written = WriteAll(HandleOf(file.handle), text);
      if (written.ok() && !FlushFileBuffers(file.handle)) written = LastError();
      if (!written.ok()) {
        DeleteFileW(draft.c_str());
        return written;
      }
    }
    if (MoveFileExW(draft.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    Status failed = LastError();
    DeleteFileW(draft.c_str());
    return failed;
  }

  Status Read(std::string_view run, std::string_view name, std::string& text) override {
    text.clear();
    if (Status own = OwnFolder(run); !own.ok()) return own;
    const Handle file{CreateFileW(Path(run, name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return LastError();
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return LastError();
      if (got == 0) return {};
      text.append(buffer, got);
    }
  }

  Status Remove(std::string_view run, std::string_view name) override {
    if (Status own = OwnFolder(run); !own.ok()) return own;
    const BOOL done = name.empty() ? RemoveDirectoryW(Path(run, {}).c_str())
                                   : DeleteFileW(Path(run, name).c_str());
    return done ? Status() : LastError();
  }

  std::unique_ptr<RecordFile> OpenRecord(std::string_view run, std::string_view name,
                                         Status& error) override {
    if (error = OwnFolder(run); !error.ok()) return nullptr;
    const HANDLE handle = CreateFileW(Path(run, name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastError();
      return nullptr;
    }
    return std::make_unique<Win32RecordFile>(handle);
  }

  Status Link(std::string_view name, std::string_view run, std::string_view kept) override {
    if (Status own = OwnFolder(run); !own.ok()) return own;
    return CreateHardLinkW(Path(run, kept).c_str(), (WorkingFolder() + Wide(name)).c_str(), nullptr)
               ? Status()
               : LastError();
  }

  Status Copy(std::string_view name, std::string_view run, std::string_view kept) override {
    if (Status own = OwnFolder(run); !own.ok()) return own;
    const std::wstring to = Path(run, kept);
    if (!CopyFileW((WorkingFolder() + Wide(name)).c_str(), to.c_str(), TRUE)) return LastError();
    const Handle copy{CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (copy.handle != INVALID_HANDLE_VALUE && FlushFileBuffers(copy.handle)) return {};
    Status failed = LastError();
    DeleteFileW(to.c_str());
    return failed;
  }

  EntryInfo InspectKept(std::string_view run, std::string_view kept) override {
    return files_.Inspect(Relative(run, kept).c_str());
  }

  FileSystem::Claim RestoreIfFree(std::string_view run, std::string_view kept,
                                  std::string_view name) override {
    if (Status own = OwnFolder(run); !own.ok()) return {FileSystem::Claim::Failed, own};
    if (MoveFileExW(Path(run, kept).c_str(), (WorkingFolder() + Wide(name)).c_str(), 0))
      return {FileSystem::Claim::Renamed, {}};
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      return {FileSystem::Claim::Occupied, {}};
    if (code == ERROR_FILE_NOT_FOUND) return {FileSystem::Claim::Gone, {}};
    return {FileSystem::Claim::Failed, Win32Status(code)};
  }

  std::string Shown(std::string_view run, std::string_view kept) const override {
    return Relative(run, kept);
  }
  bool IsBareName(std::string_view name) const override {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  }

  bool AlreadyExists(const Status& status) const override {
    return status.code() == ERROR_FILE_EXISTS || status.code() == ERROR_ALREADY_EXISTS;
  }
  bool Missing(const Status& status) const override {
    return status.code() == ERROR_FILE_NOT_FOUND || status.code() == ERROR_PATH_NOT_FOUND;
  }

 private:
  static std::wstring Path(std::string_view run, std::string_view name) {
    return WorkingFolder() + Wide(Relative(run, name));
  }

  // The records' folder (and a run's) is a folder, not a link to one.
  static Status OwnFolder(std::string_view run) {
    for (const std::wstring& path : {Path({}, {}), Path(run, {})}) {
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
      if (KindOfAttributes(attributes) != EntryKind::Directory)
        return Win32Status(ERROR_DIRECTORY);
      if (run.empty()) break;
    }
    return {};
  }

  FileSystem& files_;
};

}  // namespace

std::unique_ptr<KeepStore> MakeRealKeepStore(FileSystem& files) {
  return std::make_unique<Win32KeepStore>(files);
}

std::uint64_t ThisProcess() { return GetCurrentProcessId(); }

std::string ThisMachine() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "?";
  return Utf8(std::wstring_view(name, size));
}

bool ProcessRuns(std::uint64_t process) {
  if (process == 0 || process > 0xFFFFFFFFu) return false;
  const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
  if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  CloseHandle(handle);
  return runs;
}

}  // namespace varnel::fileops
