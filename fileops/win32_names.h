#pragma once

#include <string_view>

#include "fileops/status.h"

namespace varnel::fileops {

// Whether a listed name is a declaration's: it ends in ".xml" in any ASCII
// letter case once the dots and spaces that the Win32 calls drop from the end
// of a name are dropped (so "a.xml." is one, and is set aside).
bool IsWin32XmlName(std::wstring_view name);

// Why the Win32 calls cannot reach the entry listed as `name` by that name:
// they would read it as a path, a drive or stream, a device or another name:
// a failure in the tool's own words, with the system's code for a name it
// does not take (ERROR_INVALID_NAME). Success when they reach it as it is.
Status WhyWin32CannotReach(std::wstring_view name);

}  // namespace varnel::fileops
