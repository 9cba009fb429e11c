#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "fileops/platform.h"

namespace varnel::fileops {

Status EnterDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return {errno, std::strerror(errno)};
  return {};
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

}  // namespace varnel::fileops
