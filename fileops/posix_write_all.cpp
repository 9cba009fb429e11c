/*
 * Writes a whole buffer to a descriptor, however many calls it takes.
 */
#include <unistd.h>

#include <cerrno>

#include "fileops/posix_error.h"
#include "fileops/write_all.h"

namespace varnel::fileops {

Status WriteAll(FileHandle file, std::string_view bytes) {
  const int fd = static_cast<int>(file);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno);
    }
    // A write may take only part: of 10 bytes, 4 taken leave 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace varnel::fileops
