// Run by CTest after the tests (a fixture's clean-up): removes the scratch
// folders of tests that ended without removing them, killed by their timeout
// or crashed, so that a run leaves nothing in the temporary folder even when
// such a test was its last. Fails, naming them, where some could not go.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/tool_runner.h"

int main() {
  using varnel::testing_support::RemoveStaleScratchDirs;
  using varnel::testing_support::TempRoot;
  int status = 0;
  // The temporary folder, and the memory file system some tests use besides.
  for (const std::string& base : {TempRoot(), std::string("/dev/shm")}) {
    struct stat st {};
    if (stat(base.c_str(), &st) != 0) continue;
    for (const std::string& left : RemoveStaleScratchDirs(base)) {
      std::fprintf(stderr, "scratch_cleanup: cannot remove %s\n", left.c_str());
      status = 1;
    }
  }
  return status;
}
