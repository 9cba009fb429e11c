#include "tests/tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnel::testing_support {
namespace fs = std::filesystem;

std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  return args;
}

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The unprivileged user may not be able to reach the tool by its path (a
// clone under a private home), so the tool is opened first and started
// through its descriptor: nothing is copied, so nothing is left behind.
// The descriptor stays open in the tool, which never looks at it.
std::string ReachableByDescriptor(const std::string& tool) {
  static const std::string path = [&] {
    const int fd = open(tool.c_str(), O_PATH);
    if (fd < 0) throw std::runtime_error("cannot open " + tool);
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}


// This process's environment without the settings of the user's language:
// the tool speaks English to the tests unless one asks for another (through
// `env` before it), and the user's own settings decide nothing. Made before
// any child is forked.
char** ToolEnvironment() {
  static std::vector<std::string> words = [] {
    std::vector<std::string> kept;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view word = *e;
      const std::string_view name = word.substr(0, word.find('='));
      if (name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG")
        kept.emplace_back(word);
    }
    return kept;
  }();
  static std::vector<char*> environment = ArgvOf(words);
  return environment.data();
}

// In a child: starts `args` in `dir`, or ends the child.
[[noreturn]] void ExecIn(const std::string& dir, const std::vector<char*>& args,
                         char** environment) {
  if (chdir(dir.c_str()) == 0) execvpe(args[0], args.data(), environment);
  _exit(127);
}

}  // namespace

const ToolPlatform& ToolPlatform::Get() {
  static const ToolPlatform platform = [] {
    ToolPlatform p;
    std::istringstream words(Env("VARNEL_COMMAND", VARNEL_TOOL));
    for (std::string w; words >> w;) p.command.push_back(w);
    p.lineEnd = Env("VARNEL_LINE_END", "lf") == "crlf" ? "\r\n" : "\n";
    p.caseInsensitiveNames = Env("VARNEL_CASE_INSENSITIVE_NAMES", "0") == "1";
    p.windows = Env("VARNEL_PLATFORM", "posix") == "windows";
    std::istringstream hold(Env("VARNEL_HOLD_COMMAND", ""));
    for (std::string w; hold >> w;) p.holdCommand.push_back(w);
    std::istringstream screen(Env("VARNEL_SCREEN_COMMAND", ""));
    for (std::string w; screen >> w;) p.screenCommand.push_back(w);
    p.screenTool = Env("VARNEL_SCREEN_TOOL", "");
    return p;
  }();
  return platform;
}

namespace {

ToolRun Start(std::vector<std::string> argv, const std::string& dir, Output outMode,
              std::size_t addressSpace) {
  const std::vector<char*> args = ArgvOf(argv);
  char** const environment = ToolEnvironment();
  // Close-on-exec, so that a tool started meanwhile by another thread holds
  // no end of these pipes and their end of file comes when this tool ends.
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  // A reader that has gone away: every write to standard output fails. It is
  // gone before the tool starts, or a quick tool would write before it goes.
  if (outMode == Output::ClosedPipe) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (outMode == Output::DevFull) dup2(open("/dev/full", O_WRONLY), 1);
    else dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], null})
      if (fd >= 0) close(fd);
    signal(SIGPIPE, SIG_DFL);
    if (addressSpace != 0) {
      const rlimit limit{addressSpace, addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    ExecIn(dir, args, environment);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int status = 0;
  bool ended = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.hung = true;
      break;
    }
    // A process the tool started may outlive it with the pipes open (the
    // Wine server does, for seconds): once the tool has ended, what it wrote
    // is all in the pipes, and they are read up to that.
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (poll(fds, 2, ended ? 0 : 50) <= 0) {
      if (ended) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (!ended) waitpid(pid, &status, 0);
  run.status = !run.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ToolRun RunTool(const std::string& dir, RunAs who, Output outMode, std::size_t addressSpace,
                const std::vector<std::string>& args) {
  std::vector<std::string> argv = ToolPlatform::Get().command;
  // Anyone else is refused by the permissions alone, its own files and
  // folders included; root is not, so it hands the run to nobody.
  if (who == RunAs::Unprivileged && geteuid() == 0) {
    argv.back() = ReachableByDescriptor(argv.back());
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(argv, dir, outMode, addressSpace);
}

ToolRun RunToolUnder(const std::vector<std::string>& prefix, const std::string& dir,
                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = prefix;
  for (const std::string& word : ToolPlatform::Get().command) argv.push_back(word);
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(argv, dir, Output::Captured, 0);
}

ToolRun RunToolOnConsole(const std::vector<std::string>& prefix, const std::string& dir,
                         const std::vector<std::string>& args, Window window,
                         const std::string& program) {
  const ToolPlatform& p = ToolPlatform::Get();
  const ScratchDir screenDir;
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), p.screenCommand.begin(), p.screenCommand.end());
  if (window == Window::Alone) argv.push_back("--alone");
  // The screen command is a Windows program: it reaches the file through
  // the drive that Wine gives the Unix root.
  argv.push_back("Z:" + screenDir / "screen");
  argv.push_back(program.empty() ? p.screenTool : program);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<char*> words = ArgvOf(argv);
  char** const environment = ToolEnvironment();
  int terminal = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid =
      forkpty(&terminal, nullptr, nullptr, window == Window::Alone ? &size : nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) ExecIn(dir, words, environment);
  ToolRun run;
  // What the terminal shows is drawn by Wine's console; the screen is read
  // from the console itself. The terminal is drained until it closes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fd = {terminal, POLLIN, 0};
  std::string drawn;
  int status = 0;
  bool ended = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.hung = true;
      break;
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (poll(&fd, 1, ended ? 0 : 50) <= 0) {
      if (ended) break;
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    drawn.append(buffer, static_cast<std::size_t>(n));
  }
  // The console draws a title as the terminal's: ESC ] 0 ; TITLE BEL.
  for (std::size_t at = 0; (at = drawn.find("\x1b]0;", at)) != std::string::npos;) {
    const std::size_t end = drawn.find('\a', at);
    if (end == std::string::npos) break;
    run.title = drawn.substr(at + 4, end - at - 4);
    at = end;
  }
  close(terminal);
  if (!ended) waitpid(pid, &status, 0);
  run.status = !run.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream screen(screenDir / "screen", std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(screen), std::istreambuf_iterator<char>());
  return run;
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& prefix, const std::string& dir,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = prefix;
  for (const std::string& word : ToolPlatform::Get().command) argv.push_back(word);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<char*> words = ArgvOf(argv);
  char** const environment = ToolEnvironment();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) ExecIn(dir, words, environment);
  ToolRun run;
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fd = {terminal, POLLIN, 0};
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.hung = true;
      break;
    }
    if (poll(&fd, 1, 50) <= 0) continue;
    char buffer[4096];
    // EIO once the tool has ended and the terminal has nothing more.
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = !run.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The terminal ends each line in CR LF.
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')) run.out += shown[i];
  return run;
}

HeldOpen::HeldOpen(const std::string& dir, const std::string& name) {
  std::vector<std::string> argv = ToolPlatform::Get().holdCommand;
  if (argv.empty()) return;
  argv.push_back(name);
  const std::vector<char*> args = ArgvOf(argv);
  char** const environment = ToolEnvironment();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    ExecIn(dir, args, environment);
  }
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  // "held" comes once the file is open; end of output without it: it failed.
  std::string said;
  char c;
  while (said.find("held") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  close(out[0]);
  held_ = said.find("held") != std::string::npos;
}

HeldOpen::~HeldOpen() {
  if (pid_ <= 0) return;
  close(input_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string TempRoot() { return Env("TMPDIR", "/tmp"); }

namespace {

const char kScratchPrefix[] = "varnel-test-";

// /proc/self/mounts writes a blank, a tab, a new line and a backslash of a
// path as three octal digits after a backslash.
std::string Unescaped(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    points.push_back(Unescaped(point));
  return points;
}

// Whether process `pid` is there and has not ended (an ended one whose
// parent has not reaped it is there too, as a zombie).
bool Running(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || line.compare(end, 3, ") Z") != 0;
}

}  // namespace

bool Mounted(const std::string& path) {
  for (const std::string& point : MountPoints())
    if (point == path) return true;
  return false;
}

std::vector<std::string> MountsUnder(const std::string& dir) {
  std::vector<std::string> under;
  for (const std::string& point : MountPoints())
    if (point == dir || point.rfind(dir + "/", 0) == 0) under.push_back(point);
  std::sort(under.begin(), under.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return under;
}

std::vector<std::string> RemoveStaleScratchDirs(const std::string& base) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    // varnel-test-PID-XXXXXX; a number given again to a process that still
    // runs keeps the folder until that one ends.
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + sizeof kScratchPrefix - 1, &end, 10);
    if (end == nullptr || *end != '-' || pid <= 0 || pid == getpid() || Running(pid)) continue;
    const std::string dir = entry.path().string();
    // A mount whose server died with its test, if it outlived it: detached,
    // or the removal could not pass it.
    for (const std::string& point : MountsUnder(dir))
      if (umount2(point.c_str(), MNT_DETACH) != 0)
        std::system(("fusermount3 -u -z '" + point + "' 2>/dev/null").c_str());
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::all, ignored);
    fs::permissions(dir, fs::perms::all, ignored);
    // Another test starting meanwhile may be removing it too: what one of
    // them removes the other's walk misses, and stops at; again until gone.
    for (int attempt = 0; attempt < 100 && fs::exists(dir, ignored); ++attempt)
      fs::remove_all(dir, ignored);
    if (fs::exists(dir, ignored)) left.push_back(dir);
  }
  return left;
}

ScratchDir::ScratchDir(const std::string& base) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (cleaned.insert(base).second) RemoveStaleScratchDirs(base);
  }
  std::string dir = base + "/" + kScratchPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = dir;
  // The unprivileged user works in it too (it starts there, so the path to
  // it needs no permission); what it may do there is set by the permissions
  // of what each test puts in it.
  chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::all, ec);
  fs::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& content, int mode) const {
  const std::string path = *this / name;
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

namespace {

void ListInto(const fs::path& dir, const std::string& prefix,
              std::map<std::string, std::string>& listing) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = prefix + entry.path().filename().string();
    if (entry.is_symlink()) {
      listing[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      listing[name] = "<dir>";
      ListInto(entry.path(), name + "/", listing);
    } else if (entry.is_fifo()) {
      listing[name] = "<fifo>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      listing[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
}

}  // namespace

std::map<std::string, std::string> ScratchDir::Listing() const {
  std::map<std::string, std::string> listing;
  ListInto(path_, "", listing);
  return listing;
}

void ScratchDir::Settle() const {
  std::int64_t last = 0;
  for (const auto& entry : fs::directory_iterator(path_)) {
    struct statx st {};
    if (statx(AT_FDCWD, entry.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &st) != 0) continue;
    last = std::max(last, std::int64_t{st.stx_ctime.tv_sec} * 1'000'000'000 + st.stx_ctime.tv_nsec);
  }
  // A loaded virtual machine's coarse clock may lag by more than a second.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec > last) return;
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the coarse clock stands still";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

WorkingDirectory::WorkingDirectory(const std::string& dir)
    : home_(open(".", O_RDONLY | O_DIRECTORY)) {
  if (home_ < 0) throw std::runtime_error("cannot open the working directory");
  if (chdir(dir.c_str()) != 0) {
    close(home_);
    throw std::runtime_error("cannot enter " + dir);
  }
}

WorkingDirectory::~WorkingDirectory() {
  EXPECT_EQ(fchdir(home_), 0) << "cannot go back to the working directory";
  close(home_);
}

}  // namespace varnel::testing_support
