#include "tests/share_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace varnel::testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// `name` in PATH or in the system's own folders (a normal user's PATH may
// leave out the sbin ones), or "".
std::string Program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts `argv` with `extraEnv` added to the environment, output to `log`,
// in a process group of its own (a server that ends its group on exit takes
// only itself down), and killed by the kernel when the thread that started
// it ends: a test killed mid-run takes its servers with it.
// The environment with `extra` ("NAME=value") put in.
std::vector<std::string> EnvWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env(extra);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const std::string& x : extra)
      overridden |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!overridden) env.push_back(entry);
  }
  return env;
}

pid_t StartServer(std::vector<std::string> argv, const std::string& log,
                  const std::vector<std::string>& extraEnv = {}) {
  // Everything the child needs is made before the fork: no allocation there.
  std::vector<std::string> env = EnvWith(extraEnv);
  const std::vector<char*> args = ArgvOf(argv), envp = ArgvOf(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before the line above
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null < 0 || out < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Whether `pid`, a child, has ended (reaping it).
bool Ended(pid_t pid) {
  const pid_t r = waitpid(pid, nullptr, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Waits up to `patience` for `pid` to end, then kills its group and reaps it.
void Reap(pid_t pid, std::chrono::seconds patience) {
  const auto deadline = Clock::now() + patience;
  bool ended = false;
  while (!(ended = Ended(pid)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Its own children, if any outlived it, and itself if it did not end.
  kill(-pid, SIGKILL);
  if (!ended) waitpid(pid, nullptr, 0);
}

// Runs `argv` to its end, `input` on its standard input, `extraEnv` in its
// environment and its output to `output`; its exit status, or -1.
int RunQuiet(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {},
             const std::string& input = "", const std::string& output = "/dev/null") {
  std::vector<std::string> env = EnvWith(extraEnv);
  const std::vector<char*> args = ArgvOf(argv), envp = ArgvOf(env);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // Short enough for the pipe's buffer: written whole at once.
  const bool written = write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(in[1]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !written) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unmounts a FUSE mount, again while a last close keeps it busy a moment,
// at last detached. True when it is no mount any more.
bool FuseUnmount(const std::string& point) {
  for (int attempt = 0; attempt < 50 && Mounted(point); ++attempt) {
    if (RunQuiet({"fusermount3", "-u", point}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!Mounted(point)) return true;
  RunQuiet({"fusermount3", "-u", "-z", point});
  return false;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// A port of 127.0.0.1 that no one listens at now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

// In the child of a process with threads: no allocation, only system calls.
// Waits for `client` to end (`clientFd`, its pidfd, becomes readable), then
// detaches its mount at `point`: the client's own FUSE library unmounts only
// when it ends by itself.
pid_t StartUnmounter(pid_t client, const std::string& point) {
  const int clientFd = static_cast<int>(syscall(SYS_pidfd_open, client, 0));
  if (clientFd < 0) throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
  std::vector<std::string> argv = {Program("fusermount3"), "-u", "-z", point};
  const std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(clientFd);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Not killed with the test, as the client is: this must outlive both.
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        dup2(clientFd, 3) < 0)
      _exit(127);
    // Nothing of the test's held open past it: no pipe of a run waits on this.
    syscall(SYS_close_range, 4u, ~0u, 0u);
    pollfd ended = {3, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    close(3);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  close(clientFd);
  return pid;
}

const char kPassword[] = "varnel-test";
// Where Debian installs GVFS's daemons.
const char kGvfs[] = "/usr/libexec/gvfsd";
const char kShare[] = "varnel";

// `path`, made a folder.
std::string Folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
  return path;
}

// The last name of `path`.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

SlowFsMount::SlowFsMount(const std::string& program, const std::string& source,
                         const std::string& point, const std::string& delayUs,
                         const std::string& counts)
    : point_(point) {
  // auto_unmount: fusermount3 stays beside the server and unmounts when it
  // ends, however it ends.
  server_ = StartServer({program, source, point, delayUs, counts, "-f", "-o", "auto_unmount"},
                        "/dev/null");
  for (int i = 0; i < 200 && !(mounted_ = Mounted(point)) && !Ended(server_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!mounted_) {
    Reap(server_, std::chrono::seconds(0));
    server_ = -1;
  }
}

bool SlowFsMount::Unmount() {
  if (server_ < 0) return true;
  const bool unmounted = FuseUnmount(point_);
  Reap(server_, std::chrono::seconds(30));
  server_ = -1;
  return unmounted;
}

SlowFsMount::~SlowFsMount() { Unmount(); }

const char* NameOf(SmbClient client) {
  switch (client) {
    case SmbClient::Smbnetfs: return "smbnetfs";
    case SmbClient::SmbnetfsDefaults: return "smbnetfs_defaults";
    case SmbClient::Gvfs: return "gvfs";
    case SmbClient::Rclone: return "rclone";
  }
  return "?";
}

std::string SambaShare::Unavailable(SmbClient client) {
  if (geteuid() != 0)
    return "the Samba server of the tests runs as root only (it serves as the user it "
           "authenticates), and this is uid " +
           std::to_string(geteuid());
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("FUSE cannot be mounted here: /dev/fuse: ") + std::strerror(errno);
  std::vector<std::pair<std::string, const char*>> needed = {
      {"smbd", "samba"}, {"smbpasswd", "samba"}, {"fusermount3", "fuse3"}};
  if (client == SmbClient::Smbnetfs || client == SmbClient::SmbnetfsDefaults)
    needed.emplace_back("smbnetfs", "smbnetfs");
  else if (client == SmbClient::Rclone)
    needed.emplace_back("rclone", "rclone");
  else
    needed.insert(needed.end(), {{"dbus-daemon", "dbus"},
                                 {"gio", "libglib2.0-bin"}, {"gdbus", "libglib2.0-bin"},
                                 {std::string(kGvfs), "gvfs-daemons"},
                                 {std::string(kGvfs) + "-smb", "gvfs-backends"},
                                 {std::string(kGvfs) + "-fuse", "gvfs-fuse"}});
  for (const auto& [program, package] : needed)
    if (program[0] == '/' ? access(program.c_str(), X_OK) != 0 : Program(program).empty())
      return program + " is missing (Debian package " + package + ")";
  return "";
}

// The folder of declarations one below the share's root, as an office keeps
// it; in the root, rclone 1.60 makes a folder named U+FF0E (its name for ".") at
// every rename.
SambaShare::SambaShare(SmbClient client) : served_(Folder(root_ / "share")) {
  try {
    const std::string state = root_ / "server";
    for (const char* dir : {"", "/lock", "/state", "/cache", "/private", "/pid", "/ncalrpc",
                            "/binddns", "/log", "/usershares"})
      mkdir((state + dir).c_str(), 0755);
    const int port = FreePort();
    const std::string conf = root_ / "smb.conf";
    // A standalone server on loopback only, no NetBIOS, no printers and no
    // RPC helpers (samba-dcerpcd, which would log into the system's folders;
    // the share needs none); everything it keeps under `state`.
    WriteFile(conf, "[global]\n"
                    "  server role = standalone server\n"
                    "  server min protocol = SMB2_10\n"
                    "  interfaces = 127.0.0.1\n"
                    "  bind interfaces only = yes\n"
                    "  smb ports = " + std::to_string(port) + "\n"
                    "  disable netbios = yes\n"
                    "  load printers = no\n"
                    "  printing = bsd\n"
                    "  printcap name = /dev/null\n"
                    "  disable spoolss = yes\n"
                    "  rpc start on demand helpers = no\n"
                    "  passdb backend = tdbsam:" + state + "/private/passdb.tdb\n"
                    "  lock directory = " + state + "/lock\n"
                    "  state directory = " + state + "/state\n"
                    "  cache directory = " + state + "/cache\n"
                    "  private dir = " + state + "/private\n"
                    "  pid directory = " + state + "/pid\n"
                    "  ncalrpc dir = " + state + "/ncalrpc\n"
                    "  binddns dir = " + state + "/binddns\n"
                    "  usershare path = " + state + "/usershares\n"
                    "  log file = " + state + "/log/%m\n"
                    "[" + std::string(kShare) + "]\n"
                    "  path = " + root_ / "share" + "\n"
                    "  read only = no\n");
    const passwd* self = getpwuid(geteuid());
    if (self == nullptr) throw std::runtime_error("this user has no name");
    const std::string user = self->pw_name;
    // The test user: this one, with a password of the test's own.
    const std::string add = Program("smbpasswd") + " -c " + conf + " -s -a " + user + " >" +
                            (root_ / "smbpasswd.log") + " 2>&1";
    FILE* in = popen(add.c_str(), "w");
    if (in == nullptr) throw std::runtime_error("cannot run smbpasswd");
    std::fprintf(in, "%s\n%s\n", kPassword, kPassword);
    if (pclose(in) != 0)
      throw std::runtime_error("smbpasswd failed: " + Slurp(root_ / "smbpasswd.log"));

    // In the foreground, its log on its output; the process group is the one
    // StartServer made (smbd's own setsid would fail in it).
    const std::string smbdLog = root_ / "smbd.log";
    smbd_ = StartServer(
        {Program("smbd"), "-F", "--no-process-group", "--debug-stdout", "-s", conf}, smbdLog);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!Accepts(port)) {
      if (Ended(smbd_) || Clock::now() > deadline) {
        smbd_ = Ended(smbd_) ? -1 : smbd_;
        throw std::runtime_error("smbd did not start: " + Slurp(smbdLog));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    switch (client) {
      case SmbClient::Smbnetfs: MountWithSmbnetfs(port, user, true); break;
      case SmbClient::SmbnetfsDefaults: MountWithSmbnetfs(port, user, false); break;
      case SmbClient::Gvfs: MountWithGvfs(port, user); break;
      case SmbClient::Rclone: MountWithRclone(port, user); break;
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void SambaShare::MountWithSmbnetfs(int port, const std::string& user, bool cachesOff) {
  // The client reads its configuration from $HOME/.smb, which is made
  // here; the server is named without its port in the password entry and
  // with it in the path. The negative cache stays on: smbnetfs 0.6.3 hangs
  // at start without it.
  const std::string home = root_ / "client";
  const std::string client = home + "/.smb";
  mkdir(home.c_str(), 0700);
  mkdir(client.c_str(), 0700);
  for (const char* dir : {"/lock", "/state", "/cache", "/private"})
    mkdir((client + dir).c_str(), 0700);
  WriteFile(client + "/smbnetfs.conf",
            "auth \"127.0.0.1\" \"" + user + "\" \"" + kPassword + "\"\n"
            "smb_query_browsers \"false\"\n",
            0600);
  WriteFile(client + "/smb.conf", "[global]\n"
                                  "  client min protocol = SMB2_10\n"
                                  "  lock directory = " + client + "/lock\n"
                                  "  state directory = " + client + "/state\n"
                                  "  cache directory = " + client + "/cache\n"
                                  "  private dir = " + client + "/private\n",
            0600);
  point_ = root_ / "mount";
  mkdir(point_.c_str(), 0755);
  share_ = point_ + "/127.0.0.1:" + std::to_string(port) + "/" + kShare + "/" +
           BaseName(served_.path());
  const std::string clientLog = root_ / "smbnetfs.log";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // auto_unmount, so that the mount ends with the client however it ends;
  // with `cachesOff` every cache of the kernel off too, so that each look
  // reaches the server, and otherwise the client's defaults, as a user mounts it.
  std::string options = "config=" + client + "/smbnetfs.conf,auto_unmount";
  if (cachesOff) options += ",entry_timeout=0,negative_timeout=0,attr_timeout=0,ac_attr_timeout=0";
  client_ = StartServer({Program("smbnetfs"), point_, "-f", "-o", options}, clientLog,
                        {"HOME=" + home});
  struct stat st {};
  while (!Mounted(point_) || stat(share_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (Ended(client_) || Clock::now() > deadline) {
      client_ = Ended(client_) ? -1 : client_;
      throw std::runtime_error("smbnetfs did not mount " + share_ + ": " + Slurp(clientLog));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SambaShare::MountWithGvfs(int port, const std::string& user) {
  // A session of the test's own: its bus, runtime folder and home, where
  // GVFS keeps everything; the bus activates nothing (no service folders),
  // so every process of the session is one started here.
  const std::string dir = root_ / "gvfs";
  const std::string run = dir + "/run", home = dir + "/home", bus = run + "/bus";
  for (const std::string& d : {dir, run, home}) mkdir(d.c_str(), 0700);
  WriteFile(dir + "/bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" + bus + "</listen>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  env_ = {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_HOME=" + home + "/config",
          "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus, "GIO_USE_VFS=gvfs"};
  const std::string log = dir + "/session.log";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const auto waitFor = [&](const char* what, pid_t process, const std::function<bool()>& ready) {
    while (!ready()) {
      if (Ended(process) || Clock::now() > deadline)
        throw std::runtime_error(std::string(what) + " did not start: " + Slurp(log));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  bus_ = StartServer({Program("dbus-daemon"), "--nofork", "--config-file=" + dir + "/bus.conf"},
                     log, env_);
  waitFor("dbus-daemon", bus_, [&] { return access(bus.c_str(), F_OK) == 0; });
  gvfsd_ = StartServer({std::string(kGvfs), "--no-fuse"}, log, env_);
  // The bridge asks gvfsd for its mounts at once: gvfsd must have its name
  // on the bus first.
  waitFor("gvfsd", gvfsd_, [&] {
    return RunQuiet({Program("gdbus"), "wait", "--session", "--timeout", "20",
                     "org.gtk.vfs.Daemon"},
                    env_) == 0;
  });
  point_ = dir + "/mount";
  mkdir(point_.c_str(), 0700);
  // auto_unmount, so that the mount ends with the bridge however it ends.
  client_ = StartServer({std::string(kGvfs) + "-fuse", point_, "-f", "-o", "auto_unmount"},
                        log, env_);
  waitFor("gvfsd-fuse", client_, [&] { return Mounted(point_); });
  // gio asks for the domain, then the password; gvfsd may not have taken its
  // name on the bus yet, so the mount is tried again until it answers.
  url_ = "smb://" + user + "@127.0.0.1:" + std::to_string(port) + "/" + kShare;
  waitFor("gio mount", gvfsd_, [&] {
    return RunQuiet({"timeout", "20", Program("gio"), "mount", url_}, env_,
                    std::string("WORKGROUP\n") + kPassword + "\n") == 0;
  });
  share_ = point_ + "/smb-share:port=" + std::to_string(port) + ",server=127.0.0.1,share=" +
           kShare + ",user=" + user + "/" + BaseName(served_.path());
  struct stat st {};
  waitFor("the GVFS mount", client_,
          [&] { return stat(share_.c_str(), &st) == 0 && S_ISDIR(st.st_mode); });
}

void SambaShare::MountWithRclone(int port, const std::string& user) {
  // Its configuration, cache and home in a folder of the test's own, the
  // password obscured as rclone's configuration keeps it.
  const std::string dir = root_ / "rclone";
  const std::string home = dir + "/home", cache = dir + "/cache", conf = dir + "/rclone.conf";
  for (const std::string& d : {dir, home, cache}) mkdir(d.c_str(), 0700);
  const std::vector<std::string> env = {"RCLONE_CONFIG=" + conf, "HOME=" + home,
                                        "XDG_CACHE_HOME=" + cache,
                                        "XDG_CONFIG_HOME=" + home + "/config"};
  const std::string obscured = dir + "/obscured";
  if (RunQuiet({Program("rclone"), "obscure", "-"}, env, std::string(kPassword) + "\n",
               obscured) != 0)
    throw std::runtime_error("rclone obscure failed: " + Slurp(obscured));
  std::string pass = Slurp(obscured);
  while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
  WriteFile(conf, "[samba]\n"
                  "type = smb\n"
                  "host = 127.0.0.1\n"
                  "port = " + std::to_string(port) + "\n"
                  "user = " + user + "\n"
                  "pass = " + pass + "\n",
            0600);
  point_ = dir + "/mount";
  mkdir(point_.c_str(), 0700);
  share_ = point_;
  const std::string log = dir + "/rclone.log";
  // Every option at rclone's default but where it keeps its cache. Its FUSE
  // library takes no -o (rclone 1.60 says "-o/--option not supported with
  // this FUSE backend"), so no auto_unmount: a watcher detaches the mount
  // when rclone ends, however it ends.
  client_ = StartServer({Program("rclone"), "mount",
                         std::string("samba:") + kShare + "/" + BaseName(served_.path()), point_,
                         "--cache-dir", cache},
                        log, env);
  watcher_ = StartUnmounter(client_, point_);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  struct stat st {};
  while (!Mounted(point_) || stat(share_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (Ended(client_) || Clock::now() > deadline) {
      client_ = Ended(client_) ? -1 : client_;
      throw std::runtime_error("rclone did not mount " + share_ + ": " + Slurp(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<pid_t> SambaShare::processes() const {
  std::vector<pid_t> all;
  for (pid_t p : {smbd_, client_, bus_, gvfsd_, watcher_})
    if (p > 0) all.push_back(p);
  return all;
}

void SambaShare::Stop() {
  if (!url_.empty() && gvfsd_ > 0)
    RunQuiet({"timeout", "10", Program("gio"), "mount", "-u", url_}, env_);
  if (client_ > 0) {
    if (!point_.empty()) FuseUnmount(point_);
    Reap(client_, std::chrono::seconds(10));
    client_ = -1;
  }
  // It ends once the client has.
  if (watcher_ > 0) {
    Reap(watcher_, std::chrono::seconds(10));
    watcher_ = -1;
  }
  // gvfsd ends its backends (gvfsd-smb, in its group) as it ends.
  for (pid_t* p : {&gvfsd_, &bus_}) {
    if (*p <= 0) continue;
    kill(*p, SIGTERM);
    Reap(*p, std::chrono::seconds(10));
    *p = -1;
  }
  if (smbd_ > 0) {
    kill(smbd_, SIGTERM);
    Reap(smbd_, std::chrono::seconds(10));
    smbd_ = -1;
  }
}

SambaShare::~SambaShare() { Stop(); }

}  // namespace varnel::testing_support
