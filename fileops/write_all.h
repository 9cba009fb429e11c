#pragma once

#include <string_view>

#include "fileops/file_system.h"
#include "fileops/status.h"

namespace varnel::fileops {

// Writes all of `bytes` to an open file (a descriptor, or on Windows a
// handle), as many calls as it takes, again after an interruption; the
// system's reason where a write fails.
Status WriteAll(FileHandle file, std::string_view bytes);

}  // namespace varnel::fileops
