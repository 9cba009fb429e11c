#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/file_system.h"
#include "fileops/win32_attributes.h"
#include "fileops/win32_error.h"
#include "fileops/win32_folder.h"
#include "fileops/win32_names.h"
#include "fileops/win32_text.h"

namespace varnel::fileops {
namespace {

// The interface carries a handle as an integer, as it does a descriptor.
HANDLE ToHandle(FileHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

std::uint64_t High32Low32(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The creation time is not taken for a birth time: NTFS gives a file made
// at a name within seconds of its holder's removal or rename the holder's
// creation time ("tunnelling"), so it would not tell a file put in another's
// place. The last write time and the size do.
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // FILETIME counts 100 ns from 1601; FileId counts nanoseconds from 1970.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const auto written = static_cast<std::int64_t>(
      High32Low32(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = High32Low32(info.nFileIndexHigh, info.nFileIndexLow);
  id.modified = (written - kFrom1601To1970) * 100;
  id.size = High32Low32(info.nFileSizeHigh, info.nFileSizeLow);
  return id;
}

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// What an open handle is: a file on disk, something else (a device, a pipe),
// or not known because the call failed.
EntryKind KindOfHandle(HANDLE handle, Status& error) {
  // FILE_TYPE_UNKNOWN is also the answer of a call that failed; only the
  // error code tells the two apart.
  SetLastError(ERROR_SUCCESS);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_DISK) return EntryKind::Regular;
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    error = Win32Status(GetLastError());
    return EntryKind::Failed;
  }
  return EntryKind::NotRegular;
}

class Win32FileSystem final : public FileSystem {
 public:
  // The folder is held open for the run, shared for reading and writing but
  // not for deleting: Windows then renames and removes it for nobody (the
  // error is a sharing violation), so its path leads to this very folder
  // until the run ends, and no call by path reaches another folder put
  // there. Its files are not held by this: they are renamed as before.
  Win32FileSystem() {
    folderHandle_ = CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle_ == INVALID_HANDLE_VALUE) held_ = Win32Status(GetLastError());
    else longestName_ = LongestName(folderHandle_);
  }
  ~Win32FileSystem() override {
    if (folderHandle_ != INVALID_HANDLE_VALUE) CloseHandle(folderHandle_);
  }
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  // The directory is read in UTF-16 and each name held in UTF-8, so that
  // every name reaches its entry, whatever the code page. A name that the
  // Win32 calls of other programs would read as a path, a drive or stream, a
  // device or, its closing dots and spaces dropped, another name (a folder
  // served from Unix may hold such names) is set aside: it is never opened.
  Status ListCandidates(std::vector<std::string>& names, std::vector<Unusable>& unusable) override {
    names.clear();
    unusable.clear();
    // A folder that cannot be held could be swapped for another mid-run:
    // nothing of it is handled.
    if (!held_.ok()) return held_;
    WIN32_FIND_DATAW entry;
    // The short names are not asked for, and the listing comes in large
    // pieces: on a share, each piece is a round trip.
    const HANDLE find = FindFirstFileExW((folder_ + L"*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // Nothing matched: an empty root directory has not even "." and "..".
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {};
      return Win32Status(code);
    }
    Status status;
    do {
      if (KindOfAttributes(entry.dwFileAttributes) != EntryKind::Regular) continue;
      const std::wstring_view wide = entry.cFileName;
      if (!IsWin32XmlName(wide)) continue;
      if (Status why = WhyWin32CannotReach(wide); !why.ok())
        unusable.push_back({Utf8(wide), std::move(why)});
      else
        names.push_back(Utf8(wide));
    } while (FindNextFileW(find, &entry));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) status = Win32Status(code);
    FindClose(find);
    return status;
  }

  OpenedFile OpenForReading(const char* name, Access access) override {
    OpenedFile file;
    // Nobody may write the file while it is read, and a file someone holds
    // open to write (or with no sharing) is not read. It may be renamed or
    // deleted meanwhile: the tool's own reads (a read ahead, a holder's read,
    // the file it moves through its handle) meet at one file, and a file is
    // moved through its own handle, wherever it stands by then.
    const std::wstring path = Path(name);
    const auto open = [&](DWORD wanted) {
      return CreateFileW(path.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
    };
    HANDLE handle = open(GENERIC_READ | (access == Access::ReadToMove ? DELETE : 0));
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) {
        file.kind = EntryKind::Absent;
        return file;
      }
      if (code == ERROR_ACCESS_DENIED && IsDirectory(name)) {
        // A directory cannot be opened without backup semantics.
        file.kind = EntryKind::NotRegular;
        return file;
      }
      // A file that may be read but not moved (its permissions or the
      // share's deny deleting) is read all the same; moving it is refused
      // for that reason, in the words of the move.
      DWORD why = code;
      if (code == ERROR_ACCESS_DENIED && access == Access::ReadToMove) {
        handle = open(GENERIC_READ);
        if (handle == INVALID_HANDLE_VALUE) why = GetLastError();
      }
      if (handle == INVALID_HANDLE_VALUE) {
        file.error = Win32Status(why);
        return file;
      }
    }
    // A device name (CON, NUL, COM1 ...) opens the device, whatever it is followed by.
    if (const EntryKind kind = KindOfHandle(handle, file.error); kind != EntryKind::Regular) {
      CloseHandle(handle);
      file.kind = kind;
      return file;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      file.error = Win32Status(GetLastError());
      CloseHandle(handle);
      return file;
    }
    // The name may have been given to something else since it was listed;
    // a link is opened as itself, never followed.
    if (KindOfAttributes(info.dwFileAttributes) != EntryKind::Regular) {
      CloseHandle(handle);
      file.kind = EntryKind::NotRegular;
      return file;
    }
    file.kind = EntryKind::Regular;
    file.handle = reinterpret_cast<FileHandle>(handle);
    // Nobody may write the file while it is open: what the open learnt
    // holds as long as the handle.
    file.id = IdOf(info);
    file.steady = true;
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
    if (KindOfAttributes(info.dwFileAttributes) != EntryKind::Regular)
      return {EntryKind::NotRegular, {}, {}};
    return {EntryKind::Regular, IdOf(info), {}};
  }

  void Close(FileHandle handle) override { CloseHandle(ToHandle(handle)); }

  EntryInfo Inspect(const char* name) override {
    EntryInfo info;
    info.name = name;
    // A name longer than the volume's names can be names nothing, but is
    // not free either.
    const std::wstring wide = Wide(name);
    if (wide.size() > longestName_) {
      info.kind = EntryKind::Failed;
      info.error = Win32Status(ERROR_FILENAME_EXCED_RANGE);
      return info;
    }
    const std::wstring path = folder_ + wide;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      // Only "not found" means the name is free.
      if (!IsNotFound(code)) {
        info.kind = EntryKind::Failed;
        info.error = Win32Status(code);
      }
      return info;
    }
    switch (LearnOwnName(wide, path, info)) {
      case EntryKind::Absent: return {};  // gone since it was looked at
      case EntryKind::Failed: return info;
      default: break;
    }
    info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    switch (KindOfAttributes(attributes)) {
      case EntryKind::NotRegular:
        info.kind = EntryKind::NotRegular;
        info.readOnly = false;  // a link's own attributes say nothing of its target
        return info;
      case EntryKind::Directory: info.kind = EntryKind::Directory; return info;
      default: break;
    }
    // No access asked for and all sharing allowed: the look succeeds even
    // while another process holds the file open.
    const HANDLE handle = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) return {};
      info.kind = EntryKind::Failed;
      info.error = Win32Status(code);
      return info;
    }
    // A device name (NUL, COM1 ...) opens the device.
    if (const EntryKind kind = KindOfHandle(handle, info.error); kind != EntryKind::Regular) {
      CloseHandle(handle);
      info.kind = kind;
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
    // Made a link between the two looks: the handle is the link's own.
    if (KindOfAttributes(byHandle.dwFileAttributes) != EntryKind::Regular) {
      info.kind = EntryKind::NotRegular;
      info.readOnly = false;
      return info;
    }
    info.kind = EntryKind::Regular;
    info.id = IdOf(byHandle);
    return info;
  }

  // The file of the handle is moved, wherever it stands by now: the file
  // moved is the file that was read. Without replacing, the move fails if
  // anything bears `to`.
  Claim RenameIfFree(FileHandle file, const char* from, const char* to) override {
    // What the handle leads to no longer bears the name: for the name it is gone.
    if (!Bears(file, from)) return {Claim::Gone, {}};
    if (MoveByHandle(file, to, false)) {
      // Where two names are links to one file, a move between them may be
      // granted as the rename(2) of a Unix file system beneath (Wine, a share
      // served from Unix) grants it: doing nothing. The old name then still
      // leads to the very file, and the new one is held, by the file itself.
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(ToHandle(file), &info) && info.nNumberOfLinks > 1 &&
          Inspect(from).id == IdOf(info))
        return {Claim::Occupied, {}};
      return {Claim::Renamed, {}};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {Claim::Occupied, {}};
    // The file to move is open: "not found" speaks of the new name, which
    // may be too long to exist (so Wine words it).
    if (IsNotFound(code)) return {Claim::LookFirst, {}};
    return {Claim::Failed, Win32Status(code)};
  }

  // Names are compared as the file system compares them: without regard to
  // letter case.
  std::string NameKey(std::string_view name) const override {
    std::wstring key = Wide(name);
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return Utf8(key);
  }

  void SpellTextAsName(std::string& name) const override { name = Utf8FromAnsi(name); }

  Status Rename(FileHandle file, const char* from, const char* to) override {
    if (!Bears(file, from)) return Win32Status(ERROR_FILE_NOT_FOUND);
    // The holder of `to` is replaced by the same call, never deleted first.
    if (!MoveByHandle(file, to, true)) return Win32Status(GetLastError());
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
  std::wstring Path(const char* name) const { return folder_ + Wide(name); }

  // The most UTF-16 units a name of the folder's volume may hold: through
  // the folder's verbatim path, a longer name is merely not found.
  static std::size_t LongestName(HANDLE folder) {
    DWORD longest = 0;
    if (!GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0))
      longest = 0;
    return longest > 0 ? longest : 255;
  }

  // Whether the open file bears `from` (in any letter case), as the system
  // names the handle's file: a file that another program renamed since it
  // was read does not. Nor does, under Wine, a file reached through a Unix
  // symbolic link at `from`: Wine shows such a link as the file it points
  // to, opens the target even without following links, and would move the
  // target. Where the system cannot name the handle's file, it is taken to.
  bool Bears(FileHandle file, const char* from) {
    if (nameBuffer_.empty()) nameBuffer_.resize(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(nameBuffer_.data());
    if (!GetFileInformationByHandleEx(ToHandle(file), FileNameInfo, info,
                                      static_cast<DWORD>(nameBuffer_.size())))
      return true;
    std::wstring_view path(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (const std::size_t slash = path.find_last_of(L"\\/"); slash != std::wstring_view::npos)
      path.remove_prefix(slash + 1);
    const std::wstring name = Wide(from);
    return CompareStringOrdinal(path.data(), static_cast<int>(path.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  }

  // Gives the open file the name `to` in the folder; false with the last
  // error set.
  bool MoveByHandle(FileHandle file, const char* to, bool replace) const {
    const std::wstring name = Wide(to);
    if (name.empty()) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (name.size() > longestName_) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    // A plain name may be read against the current directory, which is not
    // the folder: the new name is given as a full path.
    const std::wstring path = folder_ + name;
    const std::size_t bytes = path.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, path.data(), bytes);
    return SetFileInformationByHandle(ToHandle(file), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
  }

  // Fills in the long name of the entry that the name `asked` reaches (at
  // `path`) and whether that is another name than `asked` (not merely in
  // letter case): an 8.3 short name, or whatever else the system resolves.
  // Absent when no entry bears the name any more, Failed (`info.error` says
  // why) when the look failed, Regular when the name is known.
  static EntryKind LearnOwnName(const std::wstring& asked, const std::wstring& path,
                                EntryInfo& info) {
    WIN32_FIND_DATAW entry;
    // With no wildcard in it, the name is matched against the long and the
    // short names; the answer spells the long one.
    const HANDLE find = FindFirstFileW(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) return EntryKind::Absent;
      info.kind = EntryKind::Failed;
      info.error = Win32Status(code);
      return EntryKind::Failed;
    }
    FindClose(find);
    // Letter case is compared as the file system compares it.
    info.alias = CompareStringOrdinal(entry.cFileName, -1, asked.c_str(), -1, TRUE) != CSTR_EQUAL;
    info.name = Utf8(entry.cFileName);
    return EntryKind::Regular;
  }

  bool IsDirectory(const char* name) const {
    const DWORD attributes = GetFileAttributesW(Path(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  // The folder's own path, so that no name of it is read against the
  // current directory and none is too deep to reach.
  const std::wstring folder_ = WorkingFolder();
  HANDLE folderHandle_ = INVALID_HANDLE_VALUE;  // held for the run
  Status held_;                                 // why the folder could not be held
  std::size_t longestName_ = 255;
  // The handle's own name, asked by the driver alone before each move.
  std::vector<unsigned char> nameBuffer_;
};

}  // namespace

Status NameTooLong() { return Win32Status(ERROR_FILENAME_EXCED_RANGE); }
Status NoSuchEntry() { return Win32Status(ERROR_FILE_NOT_FOUND); }

bool RenamesThroughHandles() { return true; }

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace varnel::fileops
