// Runs a program as its child and appends the child's peak resident memory
// to a file, for the benchmark's memory row:
//
//   varnel_peak FILE PROG [ARGS...]   appends "<peak resident KiB> <status>" to
//                                     FILE and exits with PROG's status
//
// A child's peak (ru_maxrss from wait4) counts what its process held before
// the exec too, and a program started by hyperfine (or by Python, through
// vfork) would report its starter's peak; hyperfine itself does not report
// memory. A child of this small, statically linked program reports its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: varnel_peak FILE PROG [ARGS...]\n");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 125;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 125;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr || std::fprintf(out, "%ld %d\n", usage.ru_maxrss, code) < 0 ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 125;
  }
  return code;
}
