#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileops/file_system.h"

namespace varnel::fileops {
namespace {

Status FromErrno(int code) { return {code, std::strerror(code)}; }

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class PosixFileSystem final : public FileSystem {
 public:
  // A name is a string of bytes here: every listed name can be used as it is.
  Status ListCandidates(NameList& names, NameList& unrepresentable) override {
    names.Clear();
    unrepresentable.Clear();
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
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
          continue;
      } else if (entry->d_type != DT_REG) {
        continue;
      }
      names.Add(name);
    }
    closedir(dir);
    return status;
  }

  OpenedFile OpenForReading(const char* name) override {
    OpenedFile file;
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (code == ENOENT || code == ENOTDIR) {
        file.outcome = OpenOutcome::Vanished;
      } else if (code == ELOOP || code == ENXIO) {
        // A link (never followed) or a socket.
        file.outcome = OpenOutcome::NotRegular;
      } else {
        file.error = FromErrno(code);
      }
      return file;
    }
    file.outcome = OpenOutcome::Opened;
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
      if (n >= 0) return {static_cast<std::size_t>(n), false, {}};
      if (errno == ESPIPE || errno == EISDIR) return {0, true, {}};
      if (errno != EINTR) return {0, false, FromErrno(errno)};
    }
  }

  Identity Identify(FileHandle handle) override {
    struct stat st;
    if (fstat(static_cast<int>(handle), &st) != 0) return {OpenOutcome::Failed, {}, FromErrno(errno)};
    // The name may have been given to something else since it was listed.
    if (!S_ISREG(st.st_mode)) return {OpenOutcome::NotRegular, {}, {}};
    return {OpenOutcome::Opened, IdOf(st), {}};
  }

  void Close(FileHandle handle) override { close(static_cast<int>(handle)); }

  EntryInfo Inspect(const char* name) override {
    struct stat st;
    if (lstat(name, &st) != 0) {
      // A name too long for the file system can name nothing.
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return {};
      // Something stands there that cannot be looked at; the rename will say
      // what the system thinks of it.
      return {EntryKind::Other, {}, false};
    }
    EntryInfo info;
    info.id = IdOf(st);
    if (S_ISDIR(st.st_mode)) info.kind = EntryKind::Directory;
    else if (S_ISREG(st.st_mode)) info.kind = EntryKind::Regular;
    else info.kind = EntryKind::Other;
    // A link's own permission bits mean nothing.
    info.readOnly = !S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0;
    return info;
  }

  Status Rename(const char* from, const char* to) override {
    if (rename(from, to) != 0) return FromErrno(errno);
    return {};
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace varnel::fileops
