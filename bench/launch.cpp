// Starts a program in a given directory, for hyperfine, which runs its
// commands in its own directory.
//
//   varnel_in DIR PROG [ARGS...]         PROG in DIR, in this very process
//   varnel_in --peak DIR PROG [ARGS...]  PROG in DIR with its output discarded;
//                                        prints "<peak resident KiB> <status>"
//
// Linked statically and using nothing but a few system calls, it costs about
// a third of a millisecond before PROG starts, the same for every command. A
// child's peak resident memory (ru_maxrss) counts what the process held
// before its exec too: a child of this small program reports the program's
// own peak, where a child of the benchmark would report the benchmark's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool peak = argc > 1 && std::strcmp(argv[1], "--peak") == 0;
  const int dirArg = peak ? 2 : 1;
  if (argc < dirArg + 2) {
    std::fprintf(stderr, "usage: varnel_in [--peak] DIR PROG [ARGS...]\n");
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
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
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
  std::printf("%ld %d\n", usage.ru_maxrss, code);
  return 0;
}
