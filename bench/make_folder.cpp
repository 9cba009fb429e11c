// Writes one folder of made-up files for the benchmark, and beside it what a
// run must leave and the floor's rename table:
//
//   varnel_make_folder DIR MIX COUNT BYTES same|vary PLAN_SEED WRITE_SEED
//
// MIX is renamed, real or plain (see data_gen.h); each file is BYTES long,
// or with "vary" within an eighth of that either way. DIR must not exist.
// DIR.names holds the names DIR holds once every qualifying file bears its
// name, one a line, sorted; DIR.table the "old<TAB>new<LF>" lines of
// varnel_floor. Everything is written back to disk before it exits, so that no
// write-back lands in a timed run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_gen.h"

namespace {

using varnel::bench::Entry;

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
      std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::vector<Entry> Plan(const std::string& mix, std::size_t count, std::uint64_t seed) {
  using varnel::bench::Mix;
  if (mix == "renamed") return varnel::bench::PlanFolder({count, Mix::Renamed, seed});
  if (mix == "real") return varnel::bench::PlanFolder({count, Mix::Real, seed});
  if (mix == "plain") return varnel::bench::PlanPlainXml(count, seed);
  throw std::invalid_argument("unknown mix " + mix);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 || (std::strcmp(argv[5], "same") != 0 && std::strcmp(argv[5], "vary") != 0)) {
    std::fprintf(stderr,
                 "usage: varnel_make_folder DIR renamed|real|plain COUNT BYTES same|vary "
                 "PLAN_SEED WRITE_SEED\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    const std::vector<Entry> entries =
        Plan(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[6], nullptr, 10));
    if (mkdir(dir.c_str(), 0755) != 0)
      throw std::runtime_error("cannot make " + dir + ": " + std::strerror(errno));
    varnel::bench::WriteFolder(dir, entries, std::strtoull(argv[4], nullptr, 10),
                               std::strcmp(argv[5], "vary") == 0,
                               std::strtoull(argv[7], nullptr, 10));
    std::string names;
    for (const std::string& name : varnel::bench::ExpectedAfterRun(entries)) names += name + "\n";
    WriteText(dir + ".names", names);
    WriteText(dir + ".table", varnel::bench::RenameTable(entries));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
      throw std::runtime_error("cannot write back " + dir + ": " + std::strerror(errno));
    close(fd);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel_make_folder: %s\n", e.what());
    return 1;
  }
}
