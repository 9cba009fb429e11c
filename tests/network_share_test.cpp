// The built tool over file systems like a network share: a FUSE passthrough
// that reports no entry types and refuses renames to a free name only, as
// NFS and CIFS clients do, and a real share, Samba's server on this machine
// mounted by each user-space SMB client. The lines, the exit status
// and the folder must be those of the same folder on the local disk; on the
// share, a folder changed by the server's side during a run ends with no
// file under a name made from another file's text without a diagnostic; and
// a test killed mid-run leaves no mount and no folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/declarations.h"
#include "tests/share_fixtures.h"
#include "tests/no_loss_checks.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

// What a folder of the office holds: files that move to a free name, one
// that replaces an older export, a holder that moves first, files that stay,
// and an entry of *.xml that is no file. Where the share can show them, a
// link and a fifo besides: Samba shows a link as the file it leads to and a
// fifo as a file whose read never ends, so a share served by it has neither.
enum class Entries { All, NoLinksOrFifos };

void MakeFolder(const ScratchDir& dir, Entries entries) {
  dir.Write("export7.xml", Declaration("3", "2009-02"));
  dir.Write("korekta.xml", "drugi eksport\n" + Declaration("3", "2009-02"));
  dir.Write("infd_2009-02.xml", Declaration("3", "2009-03"));
  dir.Write("kowalski.xml", Declaration("5", "2009-01", "80010112345", "7"));
  dir.Write("infdp7_2009-01_80010112345.xml", "stary eksport");
  dir.Write("wnu_2009-04.xml", Declaration("31", "2009-04"));
  dir.Write("notatka.xml", Declaration("7", "2009-04"));
  ASSERT_EQ(mkdir((dir / "katalog.xml").c_str(), 0755), 0);
  if (entries == Entries::NoLinksOrFifos) return;
  ASSERT_EQ(symlink("export7.xml", (dir / "skrot.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "potok.xml").c_str(), 0644), 0);
}

// The same, with as many exports besides as start the readers, and two
// exports of each of their names: with a round trip in every call, the
// readers grow and the looks go aside.
void MakeLargeFolder(const ScratchDir& dir, Entries entries) {
  MakeFolder(dir, entries);
  for (int i = 0; i < 150; ++i) {
    const std::string pesel = "800101" + std::to_string(10000 + i);
    dir.Write("eksport" + std::to_string(i) + ".xml", Declaration("5", "2009-01", pesel, "7"));
    if (i % 2 == 0)
      dir.Write("korekta" + std::to_string(i) + ".xml",
                "drugi eksport\n" + Declaration("5", "2009-01", pesel, "7"));
  }
}

using MakeFn = void (*)(const ScratchDir&, Entries);

struct Row {
  const char* what;
  MakeFn make;
  const char* delayUs;  // for the passthrough
  // Over the passthrough: the driver's looks wait on round trips, long and
  // many enough to go aside.
  bool asideLooks;
};
const Row kRows[] = {
    {"the office's folder", MakeFolder, "0", false},
    {"a larger folder, a round trip of 0.3 ms in every call", MakeLargeFolder, "300", true},
};

void ExpectAsOnTheLocalDisk(const ToolRun& overShare, const ToolRun& onDisk,
                            const ScratchDir& shared, const ScratchDir& local) {
  EXPECT_FALSE(onDisk.hung);
  EXPECT_FALSE(overShare.hung);
  EXPECT_NE(onDisk.out.find(" -> "), std::string::npos) << onDisk.out;
  EXPECT_EQ(overShare.out, onDisk.out);
  EXPECT_EQ(overShare.err, onDisk.err);
  EXPECT_EQ(overShare.status, onDisk.status);
  EXPECT_EQ(shared.Listing(), local.Listing());
}

std::string SlowFsUnavailable() {
  if (std::string(VARNEL_SLOW_FS).empty()) return "built without libfuse3";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("FUSE cannot be mounted here: /dev/fuse: ") + std::strerror(errno);
  return "";
}

TEST(NetworkShare, GivesTheLinesAndTheFolderOfTheLocalDisk) {
  if (const std::string why = SlowFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    ScratchDir local, source, mountPoint, counts;
    row.make(local, Entries::All);
    row.make(source, Entries::All);
    SlowFsMount mount(VARNEL_SLOW_FS, source.path(), mountPoint.path(), row.delayUs,
                      counts / "requests");
    if (!mount.mounted()) GTEST_SKIP() << "the FUSE passthrough could not be mounted here";
    const ToolRun overShare = RunTool(mountPoint.path());
    const ToolRun onDisk = RunTool(local.path());
    ASSERT_TRUE(mount.Unmount());
    ExpectAsOnTheLocalDisk(overShare, onDisk, source, local);
    // The share was really met: it refused the rename to a free name only,
    // and the renames made took the other path: once refused, never asked
    // again in the run.
    std::ifstream requests(counts / "requests");
    std::string kind;
    long renames = -1, refused = -1, lookers = -1;
    for (long n; requests >> kind >> n;) {
      if (kind == "rename") renames = n;
      if (kind == "refused") refused = n;
      if (kind == "lookers") lookers = n;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_GT(renames, 0);
    // Where every request waits on a round trip, the looks went aside: some
    // thread of the tool's only looked at names.
    if (row.asideLooks) {
      EXPECT_GE(lookers, 1);
    }
    if (HasFatalFailure()) return;
  }
}

// The same rows on a real share, through each client: the folder made on
// the server's side, the tool run through the client's mount.
class OverSamba : public testing::TestWithParam<SmbClient> {
 protected:
  void SetUp() override {
    if (const std::string why = SambaShare::Unavailable(GetParam()); !why.empty())
      GTEST_SKIP() << why;
  }
};

TEST_P(OverSamba, GivesTheLinesAndTheFolderOfTheLocalDisk) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    ScratchDir local;
    const SambaShare share(GetParam());
    row.make(local, Entries::NoLinksOrFifos);
    row.make(share.served(), Entries::NoLinksOrFifos);
    const ToolRun overShare = RunTool(share.mounted());
    const ToolRun onDisk = RunTool(local.path());
    ExpectAsOnTheLocalDisk(overShare, onDisk, share.served(), local);
    if (HasFatalFailure()) return;
  }
}

// A run kept with -k, then --undo, through each client: the server's folder
// is as it was, name for name and byte for byte, whatever the client makes
// of hard links and of renames to a free name only.
TEST_P(OverSamba, ARunKeptThenUndoneGivesTheServersFolderBack) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const SambaShare share(GetParam());
    row.make(share.served(), Entries::NoLinksOrFifos);
    const Listing start = share.served().Listing();
    const ToolRun kept = RunTool(share.mounted(), RunAs::Self, Output::Captured, 0, {"-k"});
    ASSERT_FALSE(kept.hung);
    ASSERT_NE(share.served().Listing(), start) << kept.out << kept.err;
    // Every holder was kept (a copy where the client makes no link), and
    // nothing was refused for want of a way back.
    EXPECT_EQ(kept.err.find("to bring it back"), std::string::npos) << kept.err;
    const ToolRun undone = RunTool(share.mounted(), RunAs::Self, Output::Captured, 0, {"--undo"});
    ASSERT_FALSE(undone.hung);
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(undone.status, 0) << "the run:\n" << kept.out << kept.err << "the undo:\n" << undone.out;
    EXPECT_EQ(WithoutRecords(share.served().Listing()), start);
    if (HasFatalFailure()) return;
  }
}

// Exports of one person each, and what a program on the server's side puts
// at an export's name in its place, again and again during the run: another
// person's declaration, of another size, so that its name differs and so
// does every mark of the file a client can see besides its number (which a
// share may keep with the name).
struct Export {
  std::string name;
  std::string texts[2];
  std::string targets[2];  // the name each text gives
};

std::vector<Export> Exports(int count) {
  std::vector<Export> exports;
  for (int i = 0; i < count; ++i) {
    const std::string first = "800101" + std::to_string(10000 + i);
    const std::string second = "900202" + std::to_string(10000 + i);
    exports.push_back({"plik" + std::to_string(i) + ".xml",
                       {Declaration("5", "2009-01", first, "7"),
                        "<!-- zamiana -->\n" + Declaration("5", "2009-01", second, "7")},
                       {"infdp7_2009-01_" + first + ".xml", "infdp7_2009-01_" + second + ".xml"}});
  }
  return exports;
}

// Whether the program on the server's side keeps replacing the export: one
// in four, so that the rest must be renamed as ever.
bool Replaced(std::size_t i) { return i % 4 == 0; }

// In a child process until `stop` has its end of file: each export that is
// replaced and still at its name is replaced on the server's side (written
// aside, renamed over the name), the two texts in turn. Writes the number of replacements made
// to `report` at the end, and a byte when the first round has started.
[[noreturn]] void ReplaceUntilStopped(const std::string& dir, const std::vector<Export>& exports,
                                      int stop, int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  long replaced = 0;
  if (write(report, "r", 1) != 1) _exit(1);
  for (int round = 1;; ++round) {
    for (std::size_t i = 0; i < exports.size(); ++i) {
      const Export& e = exports[i];
      if (!Replaced(i)) continue;
      pollfd p = {stop, POLLIN, 0};
      if (poll(&p, 1, 0) != 0) {
        _exit(write(report, &replaced, sizeof replaced) == sizeof replaced ? 0 : 1);
      }
      const std::string at = dir + "/" + e.name, aside = dir + "/.zamiana.tmp";
      if (access(at.c_str(), F_OK) != 0) continue;
      std::ofstream(aside, std::ios::binary) << e.texts[round % 2];
      if (rename(aside.c_str(), at.c_str()) == 0) ++replaced;
    }
  }
}

// Over each client as OverSamba, under the name the documents cite.
class NetworkShare : public OverSamba {};

TEST_P(NetworkShare, ChangedOnTheServerNoFileTakesAnotherFilesNameUnsaid) {
  const SambaShare share(GetParam());
  const std::vector<Export> exports = Exports(200);
  std::map<std::string, std::string> targetOf;  // text -> the name it gives
  std::map<std::string, const Export*> canonical;  // a name the tool gives -> whose
  for (const Export& e : exports) {
    share.served().Write(e.name, e.texts[0]);
    for (int k = 0; k < 2; ++k) {
      targetOf[e.texts[k]] = e.targets[k];
      canonical[e.targets[k]] = &e;
    }
  }
  int stop[2], report[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t changer = fork();
  ASSERT_GE(changer, 0);
  if (changer == 0) {
    close(stop[1]);
    close(report[0]);
    ReplaceUntilStopped(share.served().path(), exports, stop[0], report[1]);
  }
  close(stop[0]);
  close(report[1]);
  char started = 0;
  EXPECT_EQ(read(report[0], &started, 1), 1);  // no return before the changer is stopped
  const ToolRun run = RunTool(share.mounted());
  close(stop[1]);
  long replaced = -1;
  EXPECT_EQ(read(report[0], &replaced, sizeof replaced), static_cast<ssize_t>(sizeof replaced));
  close(report[0]);
  int status = 0;
  waitpid(changer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(run.hung);
  // The server's side did change the folder during the run.
  EXPECT_GT(replaced, 0);
  int renamed = 0;
  std::vector<std::string> unsaid;
  for (const auto& [name, text] : share.served().Listing()) {
    const auto whose = canonical.find(name);
    if (whose == canonical.end()) continue;
    ++renamed;
    const auto gives = targetOf.find(text);
    ASSERT_NE(gives, targetOf.end()) << name << " holds a text of no export: " << text;
    // Under a name another text gives, the tool must have said so, of the
    // export it came from or of the name.
    if (gives->second != name && run.err.find(whose->second->name) == std::string::npos &&
        run.err.find(name) == std::string::npos)
      unsaid.push_back(name + " holds the text that gives " + gives->second);
  }
  EXPECT_EQ(unsaid, std::vector<std::string>{}) << "stderr:\n" << run.err;
  // A run that renamed nothing would pass the look above by itself: every
  // export left alone by the server's side has its name.
  const auto after = share.served().Listing();
  for (std::size_t i = 0; i < exports.size(); ++i) {
    if (Replaced(i)) continue;
    const auto it = after.find(exports[i].targets[0]);
    EXPECT_TRUE(it != after.end() && it->second == exports[i].texts[0]) << exports[i].name;
  }
  EXPECT_GT(renamed, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
}

// A test process killed mid-run (SIGKILL, as CTest's timeout does): `mount`
// runs in a child, makes its mounts and tells the scratch folders they are
// in and the servers' numbers, and is killed while the tool runs over
// them. Afterwards no mount is left under those folders, every server has
// ended, and the next test's start removes the folders.
using Mounter = std::function<void(std::vector<std::string>& folders, std::vector<pid_t>& servers,
                                   std::string& runIn)>;

void KillMidRun(const Mounter& mount) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(channel[0]);
    std::ostringstream told;
    try {
      std::vector<std::string> folders;
      std::vector<pid_t> servers;
      std::string runIn;
      mount(folders, servers, runIn);
      for (const std::string& f : folders) told << "folder " << f << "\n";
      for (pid_t s : servers) told << "server " << s << "\n";
      told << "ready\n";
      const std::string said = told.str();
      if (write(channel[1], said.data(), said.size()) != static_cast<ssize_t>(said.size()))
        _exit(1);
      RunTool(runIn);
      pause();
    } catch (const std::exception& e) {
      const std::string said = std::string("error ") + e.what() + "\n";
      if (write(channel[1], said.data(), said.size()) < 0) _exit(1);
    }
    _exit(1);
  }
  close(channel[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; said.find("ready\n") == std::string::npos && said.find("error ") ==
                                                                    std::string::npos &&
                  (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  // Whether the tool has ended by the kill or not, the test's servers must
  // go with it; a moment to let it start.
  if (said.find("ready\n") != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  close(channel[0]);
  ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
  std::vector<std::string> folders;
  std::vector<pid_t> servers;
  std::istringstream lines(said);
  for (std::string kind, value; lines >> kind >> value;) {
    if (kind == "folder") folders.push_back(value);
    if (kind == "server") servers.push_back(static_cast<pid_t>(std::stol(value)));
  }
  ASSERT_FALSE(folders.empty());
  ASSERT_FALSE(servers.empty());
  // The kernel kills the servers, and fusermount3 then unmounts: a moment
  // later, not at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto gone = [&] {
    for (const std::string& f : folders)
      if (!MountsUnder(f).empty()) return false;
    for (pid_t s : servers) {
      std::ifstream stat("/proc/" + std::to_string(s) + "/stat");
      std::string line;
      if (std::getline(stat, line) && line.find(") Z") == std::string::npos) return false;
    }
    return true;
  };
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const std::string& f : folders) {
    EXPECT_EQ(MountsUnder(f), std::vector<std::string>{}) << "left mounted under " << f;
  }
  for (pid_t s : servers) {
    std::ifstream stat("/proc/" + std::to_string(s) + "/stat");
    std::string line;
    EXPECT_FALSE(std::getline(stat, line) && line.find(") Z") == std::string::npos)
        << "server " << s << " outlived its test: " << line;
  }
  // What the next test's start does (another test running meanwhile may
  // have done it already).
  RemoveStaleScratchDirs();
  for (const std::string& f : folders) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST(NetworkShare, PassthroughOfATestKilledMidRunLeavesNoMountAndNoFolder) {
  if (const std::string why = SlowFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  KillMidRun([](std::vector<std::string>& folders, std::vector<pid_t>& servers,
                std::string& runIn) {
    // Kept past the end of this function: the process ends by the kill.
    auto* dir = new ScratchDir;
    auto* source = new ScratchDir(dir->path());
    auto* point = new ScratchDir(dir->path());
    MakeLargeFolder(*source, Entries::All);
    auto* mount = new SlowFsMount(VARNEL_SLOW_FS, source->path(), point->path(), "300",
                                  *dir / "requests");
    if (!mount->mounted()) throw std::runtime_error("the passthrough could not be mounted");
    folders = {dir->path()};
    servers = {mount->server()};
    runIn = point->path();
  });
}

// The server itself killed (a crash, the kernel out of memory), not the
// test: fusermount3 removes its mount all the same.
TEST(NetworkShare, PassthroughKilledLeavesNoMount) {
  if (const std::string why = SlowFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // A server that ends by itself unmounts (the other tests show it, for any
  // user); one killed outright leaves its mount to fusermount3's
  // auto_unmount, which removes it for root but, as seen on Debian's fuse3
  // 3.14, leaves it in place for a normal user.
  if (geteuid() != 0) GTEST_SKIP() << "a killed server's mount is removed for root only";
  ScratchDir source, point;
  SlowFsMount mount(VARNEL_SLOW_FS, source.path(), point.path(), "0", source / "requests");
  ASSERT_TRUE(mount.mounted());
  ASSERT_EQ(kill(mount.server(), SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Mounted(point.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Mounted(point.path()));
}

TEST_P(OverSamba, OfATestKilledMidRunLeavesNoMountAndNoFolder) {
  const SmbClient client = GetParam();
  KillMidRun([client](std::vector<std::string>& folders, std::vector<pid_t>& servers,
                      std::string& runIn) {
    auto* share = new SambaShare(client);
    MakeLargeFolder(share->served(), Entries::NoLinksOrFifos);
    folders = {share->root()};
    servers = share->processes();
    runIn = share->mounted();
  });
}

const auto kClients = testing::Values(SmbClient::Smbnetfs, SmbClient::SmbnetfsDefaults,
                                      SmbClient::Gvfs, SmbClient::Rclone);
std::string ClientName(const testing::TestParamInfo<SmbClient>& param) {
  return NameOf(param.param);
}
INSTANTIATE_TEST_SUITE_P(NetworkShare, OverSamba, kClients, ClientName);
INSTANTIATE_TEST_SUITE_P(Samba, NetworkShare, kClients, ClientName);

}  // namespace
}  // namespace varnel
