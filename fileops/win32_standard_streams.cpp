#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileops/standard_streams.h"
#include "fileops/win32_error.h"

namespace varnel::fileops {
namespace {

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// WriteFile on the process's handles, past the C runtime and its text mode:
// the bytes, "\r\n" included, arrive as they are.
class Win32StandardStreams final : public StandardStreams {
 public:
  Status Write(Stream stream, std::string_view bytes) override {
    const HANDLE handle = HandleOf(stream);
    // A process started without the stream has no handle at all.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
      return Win32Status(ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
      const DWORD chunk =
          bytes.size() > (1u << 30) ? DWORD{1u << 30} : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
        return Win32Status(GetLastError());
      if (written == 0) return Win32Status(ERROR_WRITE_FAULT);  // would never end
      bytes.remove_prefix(written);
    }
    return {};
  }

  // Only a console has a console mode; NUL is a character device too.
  bool IsTerminal(Stream stream) override {
    DWORD mode;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
  }
};

}  // namespace

StandardStreams& RealStandardStreams() {
  static Win32StandardStreams streams;
  return streams;
}

std::string_view PlatformLineEnd() { return "\r\n"; }

}  // namespace varnel::fileops
