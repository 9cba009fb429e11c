#include "fileops/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "fileops/posix_error.h"

namespace varnel::fileops {
namespace {

Status FromErrno(int code) { return ErrnoStatus(code); }

std::int64_t Nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1'000'000'000 + nanoseconds;
}

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0,
          Nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_size),
          Nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec), static_cast<std::uint64_t>(st.st_nlink)};
}

FileId IdOf(const struct statx& stx) {
  const auto time = [](const struct statx_timestamp& t) { return Nanoseconds(t.tv_sec, t.tv_nsec); };
  return {static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor)),
          static_cast<std::uint64_t>(stx.stx_ino),
          (stx.stx_mask & STATX_BTIME) != 0 ? time(stx.stx_btime) : 0, time(stx.stx_mtime),
          stx.stx_size, (stx.stx_mask & STATX_CTIME) != 0 ? time(stx.stx_ctime) : 0,
          (stx.stx_mask & STATX_NLINK) != 0 ? stx.stx_nlink : 0};
}

// What tells a file from one put in its place, asked in every look that
// identifies: asking for more of one entry costs no request of its own.
constexpr unsigned kIdentityFields =
    STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME | STATX_CTIME | STATX_SIZE | STATX_NLINK;

// What the working folder's file system is, as far as telling files apart
// goes: a disk of this machine or memory, stamping changes by its clock in
// nanoseconds or whole seconds; a client of another machine's files (a
// network file system, or FUSE: smbnetfs, GVFS, rclone), which may answer
// from what it keeps of the server's attributes, and whose times are the
// server's or what the client says; or another (FAT's times come in steps of
// two seconds, NTFS's of a tenth of a microsecond, bcachefs's as it was made).
enum class FolderKind { OwnDisk, Client, Other };

FolderKind KindOfFolder() {
  struct statfs fs {};
  if (statfs(".", &fs) != 0) return FolderKind::Other;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x794C7630:  // overlayfs: its files are those of a disk below
      return FolderKind::OwnDisk;
    case 0x65735546:  // FUSE
    case 0xFE534D42:  // SMB2 and 3 (the kernel's cifs)
    case 0xFF534D42:  // CIFS
    case 0x0000517B:  // SMB
    case 0x00006969:  // NFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
      return FolderKind::Client;
    default: return FolderKind::Other;
  }
}

bool IsNoSuchEntry(int code) { return code == ENOENT || code == ENOTDIR; }

// What a look at `name` found: `code` is the call's errno, or 0 where it
// found an entry of `mode`, known by `id`. The name is kept only where asked:
// a look at which entry a name leads to needs it not, and a copy of it took
// a tenth of the driver's own work in a rename pass.
enum class Named { Yes, No };
EntryInfo Found(const char* name, int code, unsigned mode, FileId id, Named named = Named::Yes) {
  EntryInfo info;
  if (named == Named::Yes) info.name = name;
  if (code != 0) {
    // Only "no such entry" means the name is free; any other failure (a name
    // too long to exist included) says nothing of what is there.
    if (!IsNoSuchEntry(code)) {
      info.kind = EntryKind::Failed;
      info.error = FromErrno(code);
    }
    return info;
  }
  info.id = id;
  if (S_ISDIR(mode)) info.kind = EntryKind::Directory;
  else if (S_ISREG(mode)) info.kind = EntryKind::Regular;
  else info.kind = EntryKind::NotRegular;
  return info;
}

// What an open file is: `code` is the call's errno, or 0.
Identity IdentityOf(int code, unsigned mode, FileId id) {
  if (code != 0) return {EntryKind::Failed, {}, FromErrno(code)};
  // The name may have been given to something else since it was listed.
  if (!S_ISREG(mode)) return {EntryKind::NotRegular, {}, {}};
  return {EntryKind::Regular, id, {}};
}

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(EntryTypes types) : types_(types), folder_(KindOfFolder()) {}

  // A change is stamped with the system's coarse clock, or a finer one that
  // is never behind it, cut to what the disk keeps; that clock never goes
  // back (but where the time is set back by hand). The fine clock will not
  // do: the coarse one may lag it by a tick, and on a loaded virtual machine
  // by more than a second.
  std::int64_t ChangeTimeFromNow() const override {
    if (folder_ != FolderKind::OwnDisk) return 0;
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
    return Nanoseconds(now.tv_sec, now.tv_nsec);
  }

  // A name is a string of bytes here: every listed name can be used as it is.
  Status ListCandidates(std::vector<std::string>& names, std::vector<Unusable>& unusable) override {
    names.clear();
    unusable.clear();
    DIR* dir = opendir(".");
    if (dir == nullptr) return FromErrno(errno);
    Status status;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) status = FromErrno(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (!HasXmlExtension(name)) continue;
      const unsigned char type =
          types_ == EntryTypes::FromListing ? entry->d_type : static_cast<unsigned char>(DT_UNKNOWN);
      // An entry of no reported type is a candidate by its name: asking it
      // here would cost a round trip per entry on the driver's path, where
      // a network file system reports no types. Its reader asks the file it
      // opens instead.
      if (type == DT_UNKNOWN) typesUnknown_ = true;
      else if (type != DT_REG) continue;
      names.emplace_back(name);
    }
    closedir(dir);
    return status;
  }

  // A file is moved by its name here: the access asked for is the same.
  OpenedFile OpenForReading(const char* name, Access /*access*/) override {
    OpenedFile file;
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (IsNoSuchEntry(code)) {
        file.kind = EntryKind::Absent;
      } else if (code == ELOOP || code == ENXIO) {
        // A link (never followed) or a socket.
        file.kind = EntryKind::NotRegular;
      } else {
        file.error = FromErrno(code);
      }
      return file;
    }
    // Where the listing could not tell, a directory, pipe or device opened
    // here is told from a file by the descriptor, never read as one.
    if (typesUnknown_) {
      Identity identity = Identify(fd);
      if (identity.kind != EntryKind::Regular) {
        close(fd);
        file.kind = identity.kind;
        file.error = std::move(identity.error);
        return file;
      }
      file.id = identity.id;
    }
    file.kind = EntryKind::Regular;
    file.handle = fd;
    return file;
  }

  // pread, not read: on a pipe, socket or terminal it fails with ESPIPE
  // without taking a byte, and on a directory with EISDIR, so whatever the
  // listed name has become meanwhile, nothing is consumed from it.
  ReadResult Read(FileHandle handle, std::uint64_t offset, char* buffer,
                  std::size_t size) override {
    for (;;) {
      const ssize_t n = pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return {static_cast<std::size_t>(n), EntryKind::Regular, {}};
      if (errno == ESPIPE || errno == EISDIR) return {0, EntryKind::NotRegular, {}};
      if (errno != EINTR) return {0, EntryKind::Failed, FromErrno(errno)};
    }
  }

  // An open file's type and number never change: they are not asked of a
  // share again.
  Identity Identify(FileHandle handle) override {
    struct statx stx = {};
    const int code = StatxIdentity(static_cast<int>(handle), "", AT_EMPTY_PATH, stx);
    if (code != kNoStatx) return IdentityOf(code, stx.stx_mode, IdOf(stx));
    struct stat st;
    if (fstat(static_cast<int>(handle), &st) != 0) return IdentityOf(errno, 0, {});
    return IdentityOf(0, st.st_mode, IdOf(st));
  }

  void Close(FileHandle handle) override { close(static_cast<int>(handle)); }

  EntryInfo Inspect(const char* name) override {
    unsigned mode = 0;
    EntryInfo info;
    struct statx stx = {};
    if (const int code =
            StatxIdentity(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, stx, kIdentityFields | STATX_MODE);
        code != kNoStatx) {
      if (code != 0) return Found(name, code, 0, {});
      mode = stx.stx_mode;
      info = Found(name, 0, mode, IdOf(stx));
    } else {
      struct stat st;
      if (lstat(name, &st) != 0) return Found(name, errno, 0, {});
      mode = st.st_mode;
      info = Found(name, 0, mode, IdOf(st));
    }
    // A link's own permission bits mean nothing.
    info.readOnly = !S_ISLNK(mode) && (mode & 0222) == 0;
    return info;
  }

  EntryInfo LookUp(const char* name) override {
    struct statx stx = {};
    const int code = StatxIdentity(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, stx);
    if (code == kNoStatx) return Inspect(name);
    return Found(name, code, stx.stx_mode, IdOf(stx), Named::No);
  }

  // No call moves an open file: the name is renamed, and the driver looks
  // afterwards at what it moved.
  Status Rename(FileHandle /*file*/, const char* from, const char* to) override {
    if (rename(from, to) != 0) return FromErrno(errno);
    return {};
  }

  Claim RenameIfFree(FileHandle /*file*/, const char* from, const char* to) override {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {Claim::Renamed, {}};
    const int code = errno;
    if (code == EEXIST) return {Claim::Occupied, {}};
    // The target's folder is the working directory, which is there.
    if (IsNoSuchEntry(code)) return {Claim::Gone, {}};
    // The flag is unknown to this kernel or file system.
    if (code == EINVAL || code == ENOSYS) return {Claim::Unsupported, {}};
    return {Claim::Failed, FromErrno(code)};
  }

  // rename(2) replaces anything but a directory; the permission to change
  // the directory is only met by renaming.
  Status RenameRefusal(const EntryInfo& atNewName) const override {
    if (atNewName.kind == EntryKind::Directory) return FromErrno(EISDIR);
    return {};
  }

  std::string NameKey(std::string_view name) const override { return std::string(name); }
  bool SameName(std::string_view a, std::string_view b) const override { return a == b; }
  bool NamesAreKeys() const override { return true; }
  bool KnowsFilesByText() const override { return folder_ == FolderKind::Client; }
  bool OpenFilesBlockRenames() const override { return folder_ == FolderKind::Client; }
 private:
  static constexpr int kNoStatx = -1;
  // What `name` (or, with AT_EMPTY_PATH, the open file) is: 0, or the call's
  // errno; kNoStatx where statx is not to be had (a system or sandbox
  // without it, or a C library that stands in for it without these flags:
  // EINVAL), and the caller asks the old way.
  int Statx(int dir, const char* name, int flags, unsigned fields, struct statx& stx) {
    if (!statxUsable_.load(std::memory_order_relaxed)) return kNoStatx;
    if (statx(dir, name, flags, fields, &stx) == 0) return 0;
    const int code = errno;
    if (code != ENOSYS && code != EPERM && code != EINVAL) return code;
    statxUsable_.store(false, std::memory_order_relaxed);
    return kNoStatx;
  }
  // The same: from what a client of a server has it ask the server, which
  // may have put another file at the name, or written the file, since the
  // client last asked (a look answered from a second's cache saw the file
  // that was there before); elsewhere from what the system has.
  int StatxIdentity(int dir, const char* name, int flags, struct statx& stx,
                    unsigned fields = kIdentityFields) {
    return Statx(dir, name, flags | Sync(), fields, stx);
  }
  int Sync() const {
    return folder_ == FolderKind::Client ? AT_STATX_FORCE_SYNC : AT_STATX_DONT_SYNC;
  }

  EntryTypes types_;
  const FolderKind folder_;
  // Cleared where statx is not to be had; looked at from the looking threads too.
  std::atomic<bool> statxUsable_{true};
  // Whether the listing met an entry of no reported type. Set by the
  // listing, before any reader starts, and only read afterwards.
  bool typesUnknown_ = false;
};

}  // namespace

Status NameTooLong() { return FromErrno(ENAMETOOLONG); }
Status NoSuchEntry() { return FromErrno(ENOENT); }

std::unique_ptr<FileSystem> MakePosixFileSystem(EntryTypes types) {
  return std::make_unique<PosixFileSystem>(types);
}

bool RenamesThroughHandles() { return false; }

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return MakePosixFileSystem(EntryTypes::FromListing);
}

}  // namespace varnel::fileops
