#pragma once

#include "fileops/status.h"

namespace varnel::fileops {

// An error code (errno) with the system's text for it. Safe on any thread:
// std::strerror may hand every caller the one buffer.
Status ErrnoStatus(int code);

}  // namespace varnel::fileops
