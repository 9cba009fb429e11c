// The floor: the calls no renamer of this folder can do without, one file
// after another, to set the tool's wall time against.
//
//   varnel_floor DIR rename TABLE   list, then open, one read, close, rename
//                                   each .xml entry to the name TABLE gives it
//   varnel_floor DIR renames TABLE  list, then only rename each one: the
//                                   renames alone, without reading anything
//   varnel_floor DIR renames-looked TABLE
//                                   list, put the names in the order the tool
//                                   handles them, then rename each one and
//                                   look at its new name (statx): what the
//                                   tool's renames cannot do without, as the
//                                   file moved must be shown to be the file
//                                   read, and lines come in that order
//   varnel_floor DIR read           list, then open, one read, close each one
//   varnel_floor DIR read-whole     list, then open, read to the end, close
//                                   each one: what a file without a header costs
//
// It works in DIR as the tool works in the folder it is given: it enters it
// first.
// The one read is of 4 KiB, the first page, which holds the header of every
// declaration the benchmark writes. TABLE holds "old<TAB>new<LF>" lines sorted
// by old name (bytewise); it is loaded before the loop and its lookup is a
// binary search, so the floor spends its time on system calls as the tool must.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handling_order.h"

namespace {

enum class Mode { Rename, RenamesAlone, RenamesLooked, Read, ReadWhole };

constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kPiece = 128 * 1024;

bool IsXml(std::string_view name) {
  if (name.size() < 4) return false;
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const auto t = name.substr(name.size() - 4);
  return t[0] == '.' && low(t[1]) == 'x' && low(t[2]) == 'm' && low(t[3]) == 'l';
}

bool LoadWhole(const char* path, std::string& out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

std::optional<Mode> ModeOf(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[2], "rename") == 0) return Mode::Rename;
  if (argc == 4 && std::strcmp(argv[2], "renames") == 0) return Mode::RenamesAlone;
  if (argc == 4 && std::strcmp(argv[2], "renames-looked") == 0) return Mode::RenamesLooked;
  if (argc == 3 && std::strcmp(argv[2], "read") == 0) return Mode::Read;
  if (argc == 3 && std::strcmp(argv[2], "read-whole") == 0) return Mode::ReadWhole;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Mode> chosen = ModeOf(argc, argv);
  if (!chosen) {
    std::fprintf(stderr,
                 "usage: varnel_floor DIR rename TABLE | DIR renames TABLE | "
                 "DIR renames-looked TABLE | DIR read | DIR read-whole\n");
    return 2;
  }
  const Mode mode = *chosen;

  std::string tableText;
  std::vector<std::pair<std::string_view, std::string>> table;
  const bool renames =
      mode == Mode::Rename || mode == Mode::RenamesAlone || mode == Mode::RenamesLooked;
  const bool reads = mode == Mode::Rename || mode == Mode::Read || mode == Mode::ReadWhole;
  if (renames) {
    if (!LoadWhole(argv[3], tableText)) {
      std::perror(argv[3]);
      return 2;
    }
    std::string_view rest = tableText;
    while (!rest.empty()) {
      const auto tab = rest.find('\t'), end = rest.find('\n');
      if (tab == std::string_view::npos || end == std::string_view::npos || tab > end) break;
      table.emplace_back(rest.substr(0, tab), std::string(rest.substr(tab + 1, end - tab - 1)));
      rest.remove_prefix(end + 1);
    }
  }

  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }

  // The directory is listed in full first: renaming while reading it could
  // show renamed entries again. An entry of no reported type (a share, the
  // slow file system of rows 7 and 8) is taken by its name: asking each one
  // what it is would be a round trip per file that the open makes needless.
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    std::perror("opendir");
    return 2;
  }
  while (const dirent* e = readdir(dir))
    if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsXml(e->d_name))
      names.emplace_back(e->d_name);
  closedir(dir);
  if (mode == Mode::RenamesLooked) varnel::SortInHandlingOrder(names);

  static char buffer[kPiece];
  int failures = 0;
  for (const std::string& name : names) {
    if (reads) {
      const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        ++failures;
        continue;
      }
      if (mode == Mode::ReadWhole) {
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        }
        if (n < 0) ++failures;
      } else if (read(fd, buffer, kFirstRead) < 0) {
        ++failures;
      }
      close(fd);
    }
    if (!renames) continue;
    const auto it =
        std::lower_bound(table.begin(), table.end(), std::string_view(name),
                         [](const auto& row, std::string_view key) { return row.first < key; });
    if (it == table.end() || it->first != name) continue;  // stays as it is
    if (rename(name.c_str(), it->second.c_str()) != 0) ++failures;
    if (mode == Mode::RenamesLooked) {
      // The fields the tool knows a file by.
      struct statx stx;
      if (statx(AT_FDCWD, it->second.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE, &stx) != 0)
        ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
