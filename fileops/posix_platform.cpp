#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "fileops/platform.h"
#include "fileops/posix_error.h"

namespace varnel::fileops {

Status EnterDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return ErrnoStatus(errno);
  return {};
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

// Here "/?" is a path like any other.
bool SlashQuestionAsksForHelp() { return false; }

unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

std::chrono::nanoseconds ProcessorTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::size_t OpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The kernel grows the table as descriptors are opened; in a process with
// threads each growth waits for an RCU grace period, which on a loaded
// machine cost a run over 200 files tens of milliseconds (bench/README.md).
// One descriptor at the top of the range grows it once.
void MakeRoomForOpenFiles(std::size_t count) {
  if (count < 2) return;
  const int top = static_cast<int>(std::min<std::size_t>(count, OpenFileLimit()) - 1);
  for (const int open : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
    const int fd = fcntl(open, F_DUPFD_CLOEXEC, top);
    if (fd >= 0) {
      close(fd);
      return;
    }
  }
}

// Present only in a program built with the thread sanitizer, which keeps one
// table of descriptors for the whole process: in a table of a thread's own it
// would take two files that share a number for one, and report a race.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer's own name.
extern "C" __attribute__((weak)) void __tsan_acquire(void* address);

void OwnOpenFiles() {
  if (&__tsan_acquire != nullptr) return;
  // The range is closed in the thread's own copy of the table, which the
  // system then makes rather than copies whole; the standard streams stay,
  // for what the thread may have to say.
  (void)close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
}

// A terminal is never the tool's own window here: it stays when the tool ends.
ConsoleOwnership OwnConsole() { return {}; }

std::string ShownWorkingFolder() {
  std::string folder(4096, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  return folder;
}

// No window is the tool's own here (OwnConsole), and a terminal keeps the
// rows that scroll off its screen itself.
ConsoleWindowSize ConsoleWindow() { return {}; }
void KeepConsoleRows(std::size_t /*rows*/) {}

// Asked only of a window of the tool's own, which it never has here.
bool WorkingFolderIsProgramFolder() { return false; }

// A terminal's title belongs to the shell that runs in it.
void SetWindowTitle(const std::string& /*title*/) {}

void WaitForEnter() {
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
}

LanguageSettings UserLanguageSettings() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  LanguageSettings settings;
  settings.language = variable("LANGUAGE");
  settings.lcAll = variable("LC_ALL");
  settings.lcMessages = variable("LC_MESSAGES");
  settings.lang = variable("LANG");
  return settings;
}

}  // namespace varnel::fileops
