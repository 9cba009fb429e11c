/*
 * Stores the records and kept files of runs under the working directory with POSIX and Linux
 * calls. PosixKeepStore gets a directory descriptor from Folder, which opens a folder on first use
 * and caches it, and then names files relative to that descriptor. The records' folder must exist
 * before a run's folder is made, and the run's folder before anything is put in it. Failures
 * travel as errno codes inside Status, which AlreadyExists and Missing read back. The free
 * functions at the end name this process and machine and test whether a process is still there.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "fileops/keep_store.h"
#include "fileops/posix_error.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

// Joins only the parts that are not empty: run "r1" and name "a.xml" give ".varnel/r1/a.xml", and
// both empty give ".varnel". The result is relative, so it holds only while the working directory
// stays the same.
std::string Path(std::string_view run, std::string_view name) {
  std::string path(kRecordsFolder);
  if (!run.empty()) (path += '/') += run;
  if (!name.empty()) (path += '/') += name;
  return path;
}

// Owns the descriptor it is given and closes it when destroyed, which is why copying is deleted:
// two copies would close the same number twice. Appends follow one another through the
// descriptor's own write position.
class PosixRecordFile final : public RecordFile {
 public:
  explicit PosixRecordFile(int fd) : fd_(fd) {}
  ~PosixRecordFile() override { close(fd_); }
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;
  Status Append(std::string_view bytes) override { return WriteAll(fd_, bytes); }
  Status Sync() override { return fsync(fd_) == 0 ? Status() : ErrnoStatus(errno); }

 private:
  int fd_;
};

// Closes a descriptor at the end of its scope.
struct Descriptor {
  // May be negative, so the result of an open can be wrapped first and checked after.
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Every change is made through descriptors of the records' folder and of
// the run's, opened without following a link: whatever is put at their
// names meanwhile, nothing is made, written or removed outside the working
// folder. (Only a look at a kept file goes by its path: it changes nothing.)
class PosixKeepStore final : public KeepStore {
 public:
  explicit PosixKeepStore(FileSystem& files) : files_(files) {}
  ~PosixKeepStore() override {
    // Descriptors handed out by Folder belong to the store; methods use them but leave closing to
    // this place and to Remove.
    for (const auto& [run, fd] : runs_) close(fd);
    if (records_ >= 0) close(records_);
  }
  PosixKeepStore(const PosixKeepStore&) = delete;
  PosixKeepStore& operator=(const PosixKeepStore&) = delete;

  Status MakeRecordsFolder() override {
    if (mkdir(std::string(kRecordsFolder).c_str(), 0777) != 0 && errno != EEXIST)
      return ErrnoStatus(errno);
    // EEXIST only says that something bears the name. Opening it through Folder also proves it is
    // a directory and not a link, and leaves the descriptor cached for later calls.
    int fd = -1;
    return Folder({}, fd);
  }

  Status MakeRunFolder(std::string_view run) override {
    int records = -1;
    if (Status opened = Folder({}, records); !opened.ok()) return opened;
    // A taken name fails with EEXIST, which AlreadyExists recognises, so a caller can tell it from
    // other failures.
    return mkdirat(records, std::string(run).c_str(), 0777) == 0 ? Status() : ErrnoStatus(errno);
  }

  Status List(std::string_view run, std::vector<std::string>& names) override {
    names.clear();
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    // A fresh open of "." rather than the cached descriptor: closedir closes the one it was given,
    // and a duplicate would share its read position, so a second listing would start where the
    // first ended.
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus(errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      // Saved first, because close may overwrite errno.
      const int code = errno;
      close(fd);
      return ErrnoStatus(code);
    }
    Status status;
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart. On failure, the names read so far stay in `names`.
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) status = ErrnoStatus(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return status;
  }

  // Written whole under a name of this process's own, then given its name
  // only where that is free: a run killed meanwhile leaves no lock without
  // its holder in it.
  Status Create(std::string_view run, std::string_view name, std::string_view text) override {
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    const std::string target(name);
    // For "lock" and process 4321 the draft is "lock.new.4321". List does not filter such names
    // out.
    const std::string draft = target + ".new." + std::to_string(getpid());
    {
      // The inner scope closes the draft before it is renamed. O_TRUNC empties a draft left under
      // the same name, so no old bytes stay behind the new text.
      const Descriptor file{openat(folder, draft.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
      if (file.fd < 0) return ErrnoStatus(errno);
      Status written = WriteAll(file.fd, text);
      // Synced before the rename, so that the final name does not appear ahead of its contents on
      // the disk.
      if (written.ok() && fsync(file.fd) != 0) written = ErrnoStatus(errno);
      if (!written.ok()) {
        unlinkat(folder, draft.c_str(), 0);
        return written;
      }
    }
    if (renameat2(folder, draft.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Kept before unlinkat can change it: it decides between reporting the failure, EEXIST for a
    // taken name included, and the fallback below.
    const int code = errno;
    unlinkat(folder, draft.c_str(), 0);
    if (code != EINVAL && code != ENOSYS) return ErrnoStatus(code);
    // No such rename here: made only where free, and written after.
    const Descriptor file{openat(folder, target.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (file.fd < 0) return ErrnoStatus(errno);
    if (Status written = WriteAll(file.fd, text); !written.ok()) return written;
    return fsync(file.fd) == 0 ? Status() : ErrnoStatus(errno);
  }

  Status Read(std::string_view run, std::string_view name, std::string& text) override {
    text.clear();
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    // O_NONBLOCK keeps the open from waiting for a writer if a pipe bears the name.
    const Descriptor file{
        openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return ErrnoStatus(errno);
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(file.fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      // Only a read of 0 bytes is the end; a short read just goes round again. After an error,
      // `text` may hold the part read before it.
      if (n == 0) return {};
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  Status Remove(std::string_view run, std::string_view name) override {
    if (name.empty()) {
      int records = -1;
      if (Status opened = Folder({}, records); !opened.ok()) return opened;
      // The cached descriptor must go too: if a folder of the same name were made later, Folder
      // would still hand out the removed one. Should the removal fail, for instance because the
      // folder is not empty, the next call simply opens it again.
      if (const auto it = runs_.find(std::string(run)); it != runs_.end()) {
        close(it->second);
        runs_.erase(it);
      }
      return unlinkat(records, std::string(run).c_str(), AT_REMOVEDIR) == 0 ? Status()
                                                                            : ErrnoStatus(errno);
    }
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    return unlinkat(folder, std::string(name).c_str(), 0) == 0 ? Status() : ErrnoStatus(errno);
  }

  std::unique_ptr<RecordFile> OpenRecord(std::string_view run, std::string_view name,
                                         Status& error) override {
    int folder = -1;
    if (error = Folder(run, folder); !error.ok()) return nullptr;
    // A record is made by its run alone, which holds the lock and writes it
    // from its start: no O_APPEND, which smbnetfs refuses (EIO).
    const int fd = openat(folder, std::string(name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = ErrnoStatus(errno);
      return nullptr;
    }
    return std::make_unique<PosixRecordFile>(fd);
  }

  // The kept name becomes a second name of the same file: no data is copied, and bytes later
  // written into that file in place would show under both names.
  Status Link(std::string_view name, std::string_view run, std::string_view kept) override {
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    // Without AT_SYMLINK_FOLLOW the entry itself is linked, never what a
    // link leads to.
    return linkat(AT_FDCWD, std::string(name).c_str(), folder, std::string(kept).c_str(), 0) == 0
               ? Status()
               : ErrnoStatus(errno);
  }

  // Copies the bytes in pieces of up to 64 KiB: 150000 bytes may go as 65536, 65536 and 18928,
  // then a read of 0 leads to the sync. O_EXCL makes a taken `kept` fail before anything is
  // written, so the cleanup at the end removes only a file made here.
  Status Copy(std::string_view name, std::string_view run, std::string_view kept) override {
    int folder = -1;
    if (Status opened = Folder(run, folder); !opened.ok()) return opened;
    const Descriptor from{open(std::string(name).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (from.fd < 0) return ErrnoStatus(errno);
    const std::string keptName(kept);
    const Descriptor to{openat(folder, keptName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (to.fd < 0) return ErrnoStatus(errno);
    char buffer[65536];
    Status status;
    for (;;) {
      const ssize_t n = read(from.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = ErrnoStatus(errno);
        break;
      }
      if (n == 0) {
        if (fsync(to.fd) != 0) status = ErrnoStatus(errno);
        break;
      }
      status = WriteAll(to.fd, std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!status.ok()) break;
    }
    // A copy cut short keeps nothing.
    if (!status.ok()) unlinkat(folder, keptName.c_str(), 0);
    return status;
  }

  EntryInfo InspectKept(std::string_view run, std::string_view kept) override {
    return files_.Inspect(Path(run, kept).c_str());
  }

  FileSystem::Claim RestoreIfFree(std::string_view run, std::string_view kept,
                                  std::string_view name) override {
    int folder = -1;
    // A run's folder that cannot be opened is reported as Failed, even when it is missing; Gone
    // comes only from a rename that finds no entry.
    if (Status opened = Folder(run, folder); !opened.ok()) return {FileSystem::Claim::Failed, opened};
    if (renameat2(folder, std::string(kept).c_str(), AT_FDCWD, std::string(name).c_str(),
                  RENAME_NOREPLACE) == 0)
      return {FileSystem::Claim::Renamed, {}};
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
      // No rename to a free name only here (a share's client): the name is
      // looked at first, and taken plainly where nothing bears it.
      struct stat st {};
      if (fstatat(AT_FDCWD, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return {FileSystem::Claim::Occupied, {}};
      if (errno != ENOENT) return {FileSystem::Claim::Failed, ErrnoStatus(errno)};
      if (renameat(folder, std::string(kept).c_str(), AT_FDCWD, std::string(name).c_str()) == 0)
        return {FileSystem::Claim::Renamed, {}};
      // Replaces the "unsupported" code, so the mapping below serves whichever rename was tried
      // last.
      code = errno;
    }
    if (code == EEXIST) return {FileSystem::Claim::Occupied, {}};
    if (code == ENOENT) return {FileSystem::Claim::Gone, {}};
    return {FileSystem::Claim::Failed, ErrnoStatus(code)};
  }

  std::string Shown(std::string_view run, std::string_view kept) const override {
    return Path(run, kept);
  }
  bool IsBareName(std::string_view name) const override {
    // The explicit length 2 puts the null byte in the searched set; as a plain C string the
    // literal would end after the slash. A name with a null inside would be cut short by c_str()
    // and mean another file.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
  }

  bool AlreadyExists(const Status& status) const override { return status.code() == EEXIST; }
  bool Missing(const Status& status) const override { return status.code() == ENOENT; }

 private:
  // The records' folder (`run` empty) or a run's, opened once.
  Status Folder(std::string_view run, int& fd) {
    // A failed open leaves the member at -1, so the next call tries again. A missing folder gives
    // ENOENT, which Missing recognises; a link is reported as ENOTDIR, and so not as missing.
    if (records_ < 0) {
      records_ = open(std::string(kRecordsFolder).c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (records_ < 0) return ErrnoStatus(errno == ELOOP ? ENOTDIR : errno);
    }
    if (run.empty()) {
      fd = records_;
      return {};
    }
    const std::string name(run);
    if (const auto it = runs_.find(name); it != runs_.end()) {
      fd = it->second;
      return {};
    }
    fd = openat(records_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus(errno == ELOOP ? ENOTDIR : errno);
    runs_.emplace(name, fd);
    return {};
  }

  FileSystem& files_;
  int records_ = -1;
  // Run name to open descriptor, owned here. Folder changes the map without a lock, so calls on
  // one store must not overlap.
  std::map<std::string, int> runs_;
};

}  // namespace

// The store keeps a reference to `files`, which must outlive it.
std::unique_ptr<KeepStore> MakeRealKeepStore(FileSystem& files) {
  return std::make_unique<PosixKeepStore>(files);
}

std::uint64_t ThisProcess() { return static_cast<std::uint64_t>(getpid()); }

std::string ThisMachine() {
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
  // off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

bool ProcessRuns(std::uint64_t process) {
  // kill reads 0 and negative numbers as groups of processes: 4294967295 would become -1 in the
  // cast and stand for every process that may be signalled. Signal 0 sends nothing and only checks
  // that the process is there.
  if (process == 0 || process > static_cast<std::uint64_t>(INT32_MAX)) return false;
  // EPERM: it runs, as another user's.
  return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

}  // namespace varnel::fileops
