#pragma once

#include <string>
#include <string_view>

namespace varnel::fileops {

// The tool holds Windows names in UTF-8 (see wtf8.h); the Win32 calls take
// them in UTF-16.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// Bytes of the ANSI code page, read as the ANSI functions read them.
std::string Utf8FromAnsi(std::string_view bytes);

// UTF-8 in the ANSI code page, one '?' for each character outside it and
// no look-alike letters.
std::string AnsiFromUtf8(std::string_view utf8);

}  // namespace varnel::fileops
