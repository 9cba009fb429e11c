#pragma once

#include "fileops/status.h"

namespace varnel::fileops {

// A Windows error code (from GetLastError) with the system's text for it.
Status Win32Status(unsigned long code);

}  // namespace varnel::fileops
