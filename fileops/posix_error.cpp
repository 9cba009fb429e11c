#include "fileops/posix_error.h"

#include <cstring>
#include <string>

namespace varnel::fileops {
namespace {

// glibc, where the compiler asks for GNU extensions as g++ does, has the GNU
// strerror_r: it returns the text, in `buffer` or in a table of its own. The
// XSI one returns 0 and writes the text to `buffer`. Overloading takes
// whichever this system has.
[[maybe_unused]] std::string TextOf(const char* text, const char* /*buffer*/) { return text; }
[[maybe_unused]] std::string TextOf(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}

}  // namespace

Status ErrnoStatus(int code) {
  if (code == 0) return {0, OwnText("the system gave no reason")};
  char buffer[256] = {};
  // An empty text becomes the Status's own "unknown failure".
  return {code, TextOf(strerror_r(code, buffer, sizeof buffer), buffer)};
}

}  // namespace varnel::fileops
