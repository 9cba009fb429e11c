// The POSIX file layer on a real directory: what the listing yields whether
// or not the file system reports entry types, that it lets go of the
// directory, and what it makes of the system's answers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ios>
#include <map>
#include <string>
#include <vector>

#include "fileops/log_file.h"
#include "fileops/posix_file_system.h"
#include "tests/tool_runner.h"

namespace varnel::fileops {
namespace {

// A scratch folder holding `files` (name and text), worked in, and the file
// system of the platform made there.
struct InScratch {
  explicit InScratch(std::initializer_list<std::pair<const char*, const char*>> named) {
    for (const auto& [name, text] : named) dir.Write(name, text);
  }
  testing_support::ScratchDir dir;
  const testing_support::WorkingDirectory inDir{dir.path()};
  const std::unique_ptr<FileSystem> files = MakeRealFileSystem();
};

int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

TEST(PosixListing, YieldsRegularFilesWhetherOrNotEntryTypesAreReported) {
  testing_support::ScratchDir dir;
  dir.Write("a.xml", "x");
  dir.Write("B.XML", "x");
  dir.Write("notes.txt", "x");
  ASSERT_EQ(mkdir((dir / "dir.xml").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.xml", (dir / "link.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0644), 0);
  const testing_support::WorkingDirectory inDir(dir.path());
  // Without types every *.xml entry is a candidate, and its open tells a
  // file from the rest, leaving nothing open but the file.
  const struct {
    EntryTypes types;
    std::vector<std::string> names;
  } cases[] = {
      {EntryTypes::FromListing, {"B.XML", "a.xml"}},
      {EntryTypes::Unreported, {"B.XML", "a.xml", "dir.xml", "link.xml", "pipe.xml"}},
  };
  for (const auto& c : cases) {
    const auto files = MakePosixFileSystem(c.types);
    std::vector<std::string> names;
    std::vector<FileSystem::Unusable> unusable;
    const int before = OpenDescriptors();
    EXPECT_TRUE(files->ListCandidates(names, unusable).ok());
    EXPECT_EQ(OpenDescriptors(), before) << "the directory was left open";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(unusable.empty());
    for (const std::string& name : names) {
      const OpenedFile file = files->OpenForReading(name.c_str(), FileSystem::Access::Read);
      const bool regular = name == "a.xml" || name == "B.XML";
      EXPECT_EQ(file.kind, regular ? EntryKind::Regular : EntryKind::NotRegular) << name;
      if (file.kind != EntryKind::Regular) {
        EXPECT_EQ(OpenDescriptors(), before) << name << " was left open";
        continue;
      }
      // Where the open asked, it says what Identify would.
      if (c.types == EntryTypes::Unreported) {
        ASSERT_TRUE(file.id.has_value()) << name;
        EXPECT_EQ(*file.id, files->Identify(file.handle).id) << name;
      }
      files->Close(file.handle);
    }
  }
}

// Calls on a handle the system does not know fail with its reason; a read is
// not tried again.
TEST(PosixFileSystem, ARefusedCallOnAHandleSaysWhy) {
  const auto files = MakeRealFileSystem();
  char buffer[8];
  const ReadResult read = files->Read(-1, 0, buffer, sizeof buffer);
  EXPECT_EQ(read.kind, EntryKind::Failed);
  EXPECT_EQ(read.error.reason(), std::strerror(EBADF));
  const Identity identity = files->Identify(-1);
  EXPECT_EQ(identity.kind, EntryKind::Failed);
  EXPECT_EQ(identity.error.reason(), std::strerror(EBADF));
}

// Runs `call` in a child process in which the given system calls fail with
// `error`, as they do on some systems and file systems; whether it returned
// true.
bool WhereCallsFail(std::initializer_list<long> numbers, int error, const std::function<bool()>& call) {
  std::fflush(nullptr);  // what is buffered is written once, not again by the child
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long number : numbers) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
      filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(2);
    _exit(call() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "no system call filter here";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PosixFileSystem, ClaimsANameOnlyWhileItIsFree) {
  InScratch at({{"a.xml", "a"}, {"b.xml", "b"}});
  auto& dir = at.dir;
  auto& files = at.files;
  EXPECT_EQ(files->RenameIfFree(-1, "a.xml", "b.xml").result, FileSystem::Claim::Occupied);
  const FileSystem::Claim gone = files->RenameIfFree(-1, "gone.xml", "c.xml");
  EXPECT_EQ(gone.result, FileSystem::Claim::Gone);
  // Where renaming only to a free name is unknown, the system says so in
  // one of two ways.
  for (const int error : {ENOSYS, EINVAL}) {
    const bool unsupported = WhereCallsFail({SYS_renameat2}, error, [&] {
      return files->RenameIfFree(-1, "a.xml", "c.xml").result == FileSystem::Claim::Unsupported;
    });
    EXPECT_TRUE(unsupported) << error;
  }
  EXPECT_EQ(files->RenameIfFree(-1, "a.xml", "c.xml").result, FileSystem::Claim::Renamed);
  EXPECT_EQ(dir.Listing(), (std::map<std::string, std::string>{{"b.xml", "b"}, {"c.xml", "a"}}));
}

// A look up says which entry a name leads to, and Identify what an open file
// is, as the full look does; where the system has no statx, or a sandbox
// refuses it, the full look is made.
TEST(PosixFileSystem, LooksUpWhichEntryANameLeadsTo) {
  testing_support::ScratchDir dir;
  dir.Write("a.xml", "a");
  ASSERT_EQ(mkdir((dir.path() + "/d.xml").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.xml", (dir.path() + "/l.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/p.xml").c_str(), 0644), 0);
  const testing_support::WorkingDirectory inDir(dir.path());
  const auto files = MakeRealFileSystem();
  const std::string tooLong(300, 'x');
  const struct {
    std::string name;
    EntryKind kind;
  } cases[] = {
      {"a.xml", EntryKind::Regular},   {"d.xml", EntryKind::Directory},
      {"l.xml", EntryKind::NotRegular}, {"p.xml", EntryKind::NotRegular},
      {"gone.xml", EntryKind::Absent},  {"a.xml/x", EntryKind::Absent},
      {tooLong, EntryKind::Failed},
  };
  const auto sameAsInspect = [&] {
    bool same = true;
    for (const auto& c : cases) {
      const EntryInfo up = files->LookUp(c.name.c_str());
      const EntryInfo full = files->Inspect(c.name.c_str());
      EXPECT_EQ(up.kind, c.kind) << c.name.substr(0, 20);
      EXPECT_EQ(up.id, full.id) << c.name.substr(0, 20);
      EXPECT_EQ(up.error.reason(), full.error.reason()) << c.name.substr(0, 20);
      same = same && up.kind == c.kind && up.id == full.id &&
             up.error.reason() == full.error.reason();
    }
    for (const char* name : {"a.xml", "d.xml"}) {
      const int fd = open(name, O_RDONLY);
      const Identity identity = files->Identify(fd);
      close(fd);
      const EntryInfo full = files->Inspect(name);
      const EntryKind kind = full.kind == EntryKind::Regular ? full.kind : EntryKind::NotRegular;
      EXPECT_EQ(identity.kind, kind) << name;
      same = same && identity.kind == kind && (kind != EntryKind::Regular || identity.id == full.id);
    }
    return same;
  };
  EXPECT_TRUE(sameAsInspect());
  EXPECT_EQ(files->Inspect(tooLong.c_str()).error.reason(), std::strerror(ENAMETOOLONG));
  for (const int error : {ENOSYS, EPERM})
    EXPECT_TRUE(WhereCallsFail({SYS_statx}, error, sameAsInspect)) << error;
}

// What a refused open means: the name is free, or stands for no regular
// file (a link, never followed, or a socket), or the system's own words say
// why, whatever its code.
TEST(PosixFileSystem, ARefusedOpenIsReadAsTheSystemMeantIt) {
  InScratch at({{"a.xml", "a"}});
  auto& files = at.files;
  const struct {
    int error;
    EntryKind kind;
  } cases[] = {{ENOENT, EntryKind::Absent},     {ENOTDIR, EntryKind::Absent},
               {ELOOP, EntryKind::NotRegular},  {ENXIO, EntryKind::NotRegular},
               {EPERM, EntryKind::Failed},      {EACCES, EntryKind::Failed},
               {EIO, EntryKind::Failed}};
  for (const auto& c : cases) {
    const bool meant = WhereCallsFail({SYS_openat}, c.error, [&] {
      const OpenedFile file = files->OpenForReading("a.xml", FileSystem::Access::Read);
      return file.kind == c.kind &&
             (c.kind != EntryKind::Failed ||
              (file.error.code() == c.error && file.error.reason() == std::strerror(c.error)));
    });
    EXPECT_TRUE(meant) << std::strerror(c.error);
  }
}

// A listing the system breaks off is reported with its reason.
TEST(PosixListing, ABrokenOffListingSaysWhy) {
  InScratch at({{"a.xml", "a"}});
  auto& files = at.files;
  const bool said = WhereCallsFail({SYS_getdents64}, EIO, [&] {
    std::vector<std::string> names;
    std::vector<FileSystem::Unusable> unusable;
    const Status listed = files->ListCandidates(names, unusable);
    return !listed.ok() && listed.reason() == std::strerror(EIO);
  });
  EXPECT_TRUE(said);
}

// A file with no write bit for anyone is read-only, its owner's included;
// one bit for anyone is enough to be replaceable.
TEST(PosixFileSystem, AFileWithNoWriteBitForAnyoneIsReadOnly) {
  InScratch at({});
  auto& dir = at.dir;
  auto& files = at.files;
  const struct {
    mode_t mode;
    bool readOnly;
  } cases[] = {{0444, true}, {0555, true}, {0500, true}, {0000, true},
               {0644, false}, {0200, false}, {0020, false}, {0002, false}};
  for (const auto& c : cases) {
    dir.Write("a.xml", "a", c.mode);
    EXPECT_EQ(files->Inspect("a.xml").readOnly, c.readOnly) << std::oct << c.mode;
    ASSERT_EQ(unlink("a.xml"), 0);
  }
}

// A file written anew in place with its size kept and its modification time
// put back (touch -d, a copy that keeps times) is the same file, but shows
// that it was written by its change time. The number of its names is known
// from the look that identifies it.
TEST(PosixIdentity, AWriteThatPutsTheTimeBackIsSeenByItsChangeTime) {
  InScratch at({{"a.xml", "pierwszy"}, {"probe", ""}});
  auto& dir = at.dir;
  auto& files = at.files;
  const EntryInfo then = files->Inspect("a.xml");
  ASSERT_EQ(then.kind, EntryKind::Regular);
  ASSERT_NE(then.id.changed, 0);
  EXPECT_EQ(then.id.links, 1u);
  struct stat st;
  ASSERT_EQ(stat("a.xml", &st), 0);
  // The change time follows a coarse clock: it must have moved on first.
  for (;;) {
    ASSERT_EQ(utimensat(AT_FDCWD, "probe", nullptr, 0), 0);
    if (files->Inspect("probe").id.changed > then.id.changed) break;
  }
  dir.Write("a.xml", "pierwsze");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.xml", times, 0), 0);
  const EntryInfo now = files->Inspect("a.xml");
  EXPECT_EQ(now.id, then.id);
  EXPECT_EQ(now.id.modified, then.id.modified);
  EXPECT_EQ(now.id.size, then.id.size);
  EXPECT_TRUE(WrittenSince(now.id, then.id));
  EXPECT_TRUE(WrittenSince(files->LookUp("a.xml").id, then.id));
  ASSERT_EQ(link("a.xml", "b.xml"), 0);
  EXPECT_EQ(files->LookUp("b.xml").id.links, 2u);
  EXPECT_EQ(files->Inspect("a.xml").id.links, 2u);
}

// A change time below the clock's reading shows a file that stood still
// since; one in whole seconds does so only from an earlier second.
TEST(PosixIdentity, AChangeTimeTellsAFileStoodStillOnlyFromBeforeTheReading) {
  constexpr std::int64_t s = 1'000'000'000;
  const struct {
    std::int64_t changed, from;
    bool stood;
  } cases[] = {
      {5 * s + 500, 5 * s + 600, true},   {5 * s + 600, 5 * s + 600, false},
      {5 * s + 700, 5 * s + 600, false},  {5 * s, 5 * s + 600, false},
      {4 * s, 5 * s + 600, true},         {0, 5 * s + 600, false},
      {5 * s + 500, 0, false},
  };
  for (const auto& c : cases) {
    FileId id;
    id.changed = c.changed;
    EXPECT_EQ(StoodStillSince(id, c.from), c.stood) << c.changed << " " << c.from;
  }
}

// On a disk of this machine a change is stamped by its clock: a write made
// after the clock was asked never passes for one made before, however
// coarsely the system reads its clock. A scratch folder is on such a disk.
TEST(PosixIdentity, AWriteAfterTheClockIsAskedIsStampedNoEarlier) {
  InScratch at({{"a.xml", ""}});
  auto& dir = at.dir;
  auto& files = at.files;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t from = files->ChangeTimeFromNow();
    ASSERT_NE(from, 0);
    dir.Write("a.xml", std::to_string(i));
    const EntryInfo now = files->LookUp("a.xml");
    ASSERT_EQ(now.kind, EntryKind::Regular);
    ASSERT_FALSE(StoodStillSince(now.id, from)) << now.id.changed << " " << from;
  }
}

// In a working directory that was removed, the folder has no name to give.
TEST(PosixLog, AWorkingDirectoryRemovedHasNoFullName) {
  testing_support::ScratchDir dir;
  const std::string gone = dir / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  const testing_support::WorkingDirectory inDir(gone);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(WorkingFolderName(), ".");
}

}  // namespace
}  // namespace varnel::fileops

namespace varnel::fileops {
namespace {

// A file is known by what a rename keeps: its number and its birth time (or,
// where none is reported, its last write and size). A file put at its name
// after it was closed and removed is another, though ext4 gives it the
// number just freed.
TEST(PosixIdentity, ARenameKeepsTheFileAndAFileMadeInItsPlaceIsAnother) {
  InScratch at({{"a.xml", "pierwszy"}});
  auto& dir = at.dir;
  auto& files = at.files;
  const OpenedFile file = files->OpenForReading("a.xml", FileSystem::Access::Read);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  const Identity read = files->Identify(file.handle);
  files->Close(file.handle);
  ASSERT_EQ(read.kind, EntryKind::Regular);
  EXPECT_EQ(files->Inspect("a.xml").id, read.id);
  ASSERT_TRUE(files->Rename(-1, "a.xml", "b.xml").ok());
  EXPECT_EQ(files->LookUp("b.xml").id, read.id);
  EXPECT_EQ(files->Inspect("b.xml").id, read.id);
  ASSERT_EQ(unlink("b.xml"), 0);
  dir.Write("b.xml", "drugi, innej dlugosci");
  for (const EntryInfo& now : {files->LookUp("b.xml"), files->Inspect("b.xml")}) {
    ASSERT_EQ(now.kind, EntryKind::Regular);
    EXPECT_NE(now.id, read.id) << "number " << now.id.index << ", read as " << read.id.index;
  }
}

}  // namespace
}  // namespace varnel::fileops
