// Starts a program in a given directory, for hyperfine, which runs its
// commands in its own directory.
//
//   varnel_in DIR PROG [ARGS...]                 PROG in DIR, in this very process
//   varnel_in --peak-to FILE DIR PROG [ARGS...]  PROG in DIR as a child; appends
//                                                "<peak resident KiB> <status>" to
//                                                FILE and exits with PROG's status
//
// Linked statically and using nothing but a few system calls, it costs about
// a third of a millisecond before PROG starts. A child's peak resident memory
// (ru_maxrss) counts what its process held before the exec too: a child of
// this small program reports its own peak, where a child of the benchmark
// would report the benchmark's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool peak = argc > 2 && std::strcmp(argv[1], "--peak-to") == 0;
  const int dirArg = peak ? 3 : 1;
  if (argc < dirArg + 2) {
    std::fprintf(stderr, "usage: varnel_in [--peak-to FILE] DIR PROG [ARGS...]\n");
    return 125;
  }
  if (chdir(argv[dirArg]) != 0) {
    std::perror(argv[dirArg]);
    return 126;
  }
  char** program = argv + dirArg + 1;
  if (!peak) {
    execv(program[0], program);
    std::perror(program[0]);
    return 127;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 125;
  }
  if (pid == 0) {
    execv(program[0], program);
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
  FILE* out = std::fopen(argv[2], "a");
  if (out == nullptr || std::fprintf(out, "%ld %d\n", usage.ru_maxrss, code) < 0 ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 125;
  }
  return code;
}
