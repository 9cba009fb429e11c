// The built tool over a file system like a network share: a FUSE passthrough
// that reports no entry types and refuses renames to a free name only, as
// NFS and CIFS clients do. The lines, the exit status and the folder must be
// those of the same folder on the local disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/declarations.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

// What a folder of the office holds: files that move to a free name, one
// that replaces an older export, a holder that moves first, files that stay,
// and entries of *.xml that are no files.
void MakeFolder(const ScratchDir& dir) {
  dir.Write("export7.xml", Declaration("3", "2009-02"));
  dir.Write("korekta.xml", "drugi eksport\n" + Declaration("3", "2009-02"));
  dir.Write("infd_2009-02.xml", Declaration("3", "2009-03"));
  dir.Write("kowalski.xml", Declaration("5", "2009-01", "80010112345", "7"));
  dir.Write("infdp7_2009-01_80010112345.xml", "stary eksport");
  dir.Write("wnu_2009-04.xml", Declaration("31", "2009-04"));
  dir.Write("notatka.xml", Declaration("7", "2009-04"));
  ASSERT_EQ(mkdir((dir / "katalog.xml").c_str(), 0755), 0);
  ASSERT_EQ(symlink("export7.xml", (dir / "skrot.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "potok.xml").c_str(), 0644), 0);
}

// The same, with as many exports besides as start the readers, and two
// exports of each of their names: with a round trip in every call, the
// readers grow and the looks go aside.
void MakeLargeFolder(const ScratchDir& dir) {
  MakeFolder(dir);
  for (int i = 0; i < 150; ++i) {
    const std::string pesel = "800101" + std::to_string(10000 + i);
    dir.Write("eksport" + std::to_string(i) + ".xml", Declaration("5", "2009-01", pesel, "7"));
    if (i % 2 == 0)
      dir.Write("korekta" + std::to_string(i) + ".xml",
                "drugi eksport\n" + Declaration("5", "2009-01", pesel, "7"));
  }
}

bool Mounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    if (point == path) return true;
  return false;
}

void RunOverShare(void (*make)(const ScratchDir&), const char* delayUs) {
  ScratchDir local, source, mountPoint, counts;
  make(local);
  make(source);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(VARNEL_SLOW_FS, VARNEL_SLOW_FS, source.path().c_str(), mountPoint.path().c_str(), delayUs,
          (counts / "requests").c_str(), "-f", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200 && !Mounted(mountPoint.path()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Mounted(mountPoint.path())) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    GTEST_SKIP() << "the FUSE passthrough could not be mounted here";
  }
  const ToolRun overShare = RunTool(mountPoint.path());
  const ToolRun onDisk = RunTool(local.path());
  const int unmounted = system(("fusermount3 -u " + mountPoint.path()).c_str());
  int status = 0;
  waitpid(server, &status, 0);
  ASSERT_EQ(unmounted, 0);
  EXPECT_FALSE(onDisk.hung);
  EXPECT_FALSE(overShare.hung);
  EXPECT_NE(onDisk.out.find(" -> "), std::string::npos) << onDisk.out;
  EXPECT_EQ(overShare.out, onDisk.out);
  EXPECT_EQ(overShare.err, onDisk.err);
  EXPECT_EQ(overShare.status, onDisk.status);
  EXPECT_EQ(source.Listing(), local.Listing());
  // The share was really met: its listing reported no types and it refused
  // the rename to a free name only, so the run took the other path.
  std::ifstream requests(counts / "requests");
  std::string kind;
  long renames = -1;
  for (long n; requests >> kind >> n;)
    if (kind == "rename") renames = n;
  EXPECT_GT(renames, 0);
}

TEST(NetworkShare, GivesTheLinesAndTheFolderOfTheLocalDisk) {
  if (std::string(VARNEL_SLOW_FS).empty()) GTEST_SKIP() << "built without libfuse3";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "FUSE cannot be mounted here: /dev/fuse: " << std::strerror(errno);
  const struct {
    const char* what;
    void (*make)(const ScratchDir&);
    const char* delayUs;
  } rows[] = {
      {"the office's folder", MakeFolder, "0"},
      {"a larger folder, a round trip of 0.3 ms in every call", MakeLargeFolder, "300"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RunOverShare(row.make, row.delayUs);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

}  // namespace
}  // namespace varnel
