#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "fileops/standard_streams.h"
#include "fileops/win32_error.h"
#include "fileops/win32_text.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The lines are UTF-8. A console is given them in UTF-16, so that every name
// shows as its user writes it, whatever the console's code page; a file or a
// pipe gets the ANSI code page's bytes, as the scripts that read them expect.
// Past the C runtime and its text mode: "\r\n" arrives as it is.
class Win32StandardStreams final : public StandardStreams {
 public:
  Status Write(Stream stream, std::string_view bytes) override {
    const HANDLE handle = HandleOf(stream);
    // A process started without the stream has no handle at all.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
      return Win32Status(ERROR_INVALID_HANDLE);
    DWORD mode;
    if (GetConsoleMode(handle, &mode) != 0) return WriteConsole(handle, Wide(bytes));
    const std::string ansi = AnsiFromUtf8(bytes);
    return WriteAll(reinterpret_cast<FileHandle>(handle), ansi);  // NOLINT(performance-no-int-to-ptr)
  }

  // Only a console has a console mode; NUL is a character device too.
  bool IsTerminal(Stream stream) override {
    DWORD mode;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
  }

 private:
  static Status WriteConsole(HANDLE handle, std::wstring_view text) {
    while (!text.empty()) {
      // A console takes modest pieces; a pair of surrogates is not split.
      DWORD chunk = text.size() > 8192 ? DWORD{8192} : static_cast<DWORD>(text.size());
      if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] < 0xDC00) --chunk;
      DWORD written = 0;
      if (!WriteConsoleW(handle, text.data(), chunk, &written, nullptr))
        return Win32Status(GetLastError());
      if (written == 0) return Win32Status(ERROR_WRITE_FAULT);
      text.remove_prefix(written);
    }
    return {};
  }
};

}  // namespace

StandardStreams& RealStandardStreams() {
  static Win32StandardStreams streams;
  return streams;
}

std::string_view PlatformLineEnd() { return "\r\n"; }

}  // namespace varnel::fileops
