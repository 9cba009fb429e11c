#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "fileops/file_system.h"
#include "fileops/win32_error.h"

namespace varnel::fileops {
namespace {

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

class Win32FileSystem final : public FileSystem {
 public:
  // The directory is read in UTF-16 and each name spelt in the ANSI code page
  // as the ANSI functions would, but with no look-alike letters: a name that
  // needs the stand-in character cannot be reached by the ANSI functions, or
  // would reach another file, and is set aside.
  Status ListCandidates(std::vector<std::string>& names, std::vector<Unusable>& unusable) override {
    names.clear();
    unusable.clear();
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(L"*", &entry);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // Nothing matched: an empty root directory has not even "." and "..".
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {};
      return Win32Status(code);
    }
    // A UTF-8 code page spells every name and takes no question about it.
    const UINT codePage = GetACP();
    Status status;
    do {
      if ((entry.dwFileAttributes & kNotRegular) != 0) continue;
      // Only the long name counts: "*" also matches by the 8.3 short name.
      char name[4 * MAX_PATH];
      BOOL lossy = FALSE;
      const int n = WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS,
                                        entry.cFileName, -1, name, sizeof name, nullptr,
                                        codePage == CP_UTF8 ? nullptr : &lossy);
      if (n <= 0 || !HasXmlExtension(name)) continue;
      if (lossy) unusable.push_back({name, "the name cannot be represented in the system's code page"});
      else names.emplace_back(name);
    } while (FindNextFileW(find, &entry));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) status = Win32Status(code);
    FindClose(find);
    return status;
  }

  OpenedFile OpenForReading(const char* name) override {
    OpenedFile file;
    // No sharing: while the file is read, nobody else may write or delete it.
    const HANDLE handle =
        CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) {
        file.kind = EntryKind::Absent;
      } else if (code == ERROR_ACCESS_DENIED && IsDirectory(name)) {
        // A directory cannot be opened without backup semantics.
        file.kind = EntryKind::NotRegular;
      } else {
        file.error = Win32Status(code);
      }
      return file;
    }
    // A device name (CON, NUL, COM1 ...) opens the device, whatever it is followed by.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      file.kind = EntryKind::NotRegular;
      return file;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      file.error = Win32Status(GetLastError());
      CloseHandle(handle);
      return file;
    }
    // The name may have been given to something else since it was listed.
    if ((info.dwFileAttributes & kNotRegular) != 0) {
      CloseHandle(handle);
      file.kind = EntryKind::NotRegular;
      return file;
    }
    file.kind = EntryKind::Regular;
    file.handle = reinterpret_cast<FileHandle>(handle);
    return file;
  }

  ReadResult Read(FileHandle handle, std::uint64_t offset, char* buffer,
                  std::size_t size) override {
    // One call moves at most a DWORD's worth; a short read is fine for the caller.
    const DWORD wanted = size > (1u << 30) ? DWORD{1u << 30} : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(ToHandle(handle), buffer, wanted, &count, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return {0, EntryKind::Regular, {}};
      return {0, EntryKind::Failed, Win32Status(code)};
    }
    return {count, EntryKind::Regular, {}};
  }

  // The open has made sure it is a file on disk; its identity is asked anew.
  Identity Identify(FileHandle handle) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToHandle(handle), &info))
      return {EntryKind::Failed, {}, Win32Status(GetLastError())};
    if ((info.dwFileAttributes & kNotRegular) != 0) return {EntryKind::NotRegular, {}, {}};
    return {EntryKind::Regular, IdOf(info), {}};
  }

  void Close(FileHandle handle) override { CloseHandle(ToHandle(handle)); }

  EntryInfo Inspect(const char* name) override {
    EntryInfo info;
    info.name = name;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      // Only "not found" means the name is free.
      if (!IsNotFound(code)) {
        info.kind = EntryKind::Failed;
        info.error = Win32Status(code);
      }
      return info;
    }
    info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      info.kind = EntryKind::NotRegular;
      info.readOnly = false;  // a link's own attributes say nothing of its target
      return info;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.kind = EntryKind::Directory;
      return info;
    }
    // No access asked for and all sharing allowed: the look succeeds even
    // while another process holds the file open.
    const HANDLE handle = CreateFileA(
        name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) return {};
      info.kind = EntryKind::Failed;
      info.error = Win32Status(code);
      return info;
    }
    // A device name (NUL, COM1 ...) opens the device.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      info.kind = EntryKind::NotRegular;
      return info;
    }
    BY_HANDLE_FILE_INFORMATION byHandle;
    if (!GetFileInformationByHandle(handle, &byHandle)) {
      info.kind = EntryKind::Failed;
      info.error = Win32Status(GetLastError());
      CloseHandle(handle);
      return info;
    }
    CloseHandle(handle);
    info.kind = EntryKind::Regular;
    info.id = IdOf(byHandle);
    return info;
  }

  // Names are compared as the file system compares them: without regard to
  // letter case, upper-cased in the ANSI code page.
  std::string NameKey(std::string_view name) const override {
    std::string key(name);
    if (!key.empty()) CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
    return key;
  }

  Status Rename(const char* from, const char* to) override {
    // The holder of `to` is replaced by the same call, never deleted first.
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return Win32Status(GetLastError());
    return {};
  }

  // MoveFileEx replaces neither a directory nor a read-only file; a file held
  // open elsewhere is only met by renaming.
  Status RenameRefusal(const EntryInfo& atNewName) const override {
    if (atNewName.kind == EntryKind::Directory ||
        (atNewName.kind == EntryKind::Regular && atNewName.readOnly))
      return Win32Status(ERROR_ACCESS_DENIED);
    return {};
  }

 private:
  static bool IsDirectory(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace varnel::fileops
