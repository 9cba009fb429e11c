#pragma once

#include <string>
#include <string_view>

#include "fileops/status.h"

namespace varnel::fileops {

// The folder the tool works in as a path the Win32 calls take at any length
// ("\\?\C:\...\"), ending in a backslash: a name of the folder is reached
// through it, however deep the folder lies. Until a folder is set, the
// current directory.
std::wstring WorkingFolder();

// Makes `path` (UTF-8) the folder the tool works in; it must be a folder.
Status SetWorkingFolder(std::string_view path);

}  // namespace varnel::fileops
