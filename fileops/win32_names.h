#pragma once

#include <string>
#include <string_view>

namespace varnel::fileops {

// Whether a listed name is a declaration's: it ends in ".xml" in any ASCII
// letter case once the dots and spaces that the Win32 calls drop from the end
// of a name are dropped (so "a.xml." is one, and is set aside).
bool IsWin32XmlName(std::wstring_view name);

// Why the Win32 calls cannot reach the entry listed as `name` by that name:
// they would read it as a path, a drive or stream, a device or another name.
// Empty when they reach it as it is.
std::string WhyWin32CannotReach(std::wstring_view name);

}  // namespace varnel::fileops
