#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileops/platform.h"

namespace varnel::fileops {

Status EnterDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return {errno, std::strerror(errno)};
  return {};
}

// Here "/?" is a path like any other.
bool SlashQuestionAsksForHelp() { return false; }

}  // namespace varnel::fileops
