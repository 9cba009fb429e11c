/*
 * Passes the bytes to WriteFile in a loop, dropping from the front what each call took, until none
 * are left or a call fails.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileops/win32_error.h"
#include "fileops/write_all.h"

namespace varnel::fileops {

Status WriteAll(FileHandle file, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so the cast alone would truncate a larger size; 3 GiB takes at
    // least three calls.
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

}  // namespace varnel::fileops
