/*
 * Opens a log for appending, behind an object that owns the descriptor and closes it, and gives
 * the local time and the working folder as text, falling back to "?" and "." on failure.
 */
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fileops/log_file.h"
#include "fileops/posix_error.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { close(fd_); }
  // A copy would close the same descriptor a second time.
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  Status Append(std::string_view bytes) override { return WriteAll(fd_, bytes); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::string& path, Status& error) {
  // O_APPEND: each line lands at the end even when two runs share the log.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = ErrnoStatus(errno);
    return nullptr;
  }
  return std::make_unique<PosixLogFile>(fd);
}

std::string LocalTimeNow() {
  const time_t now = time(nullptr);
  tm local{};
  char text[64];
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
    return "?";
  return text;
}

std::string WorkingFolderName() {
  std::vector<char> path(4096);
  while (getcwd(path.data(), path.size()) == nullptr) {
    // Only ERANGE means the buffer was too small: 4096 bytes become 8192, then 16384, until the
    // path fits; retrying on another error might never end.
    if (errno != ERANGE) return ".";
    path.resize(path.size() * 2);
  }
  return path.data();
}

}  // namespace varnel::fileops
