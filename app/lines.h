#pragma once

#include <string_view>

#include "app/version.h"

// The fixed texts of the tool's lines, byte for byte and in every language:
// the console writes them, the help text quotes them, and the tests expect
// them. The tool's other texts are translated (messages.h).
namespace varnel::lines {

// The first line of a run, and all that --version prints; the line ends in a
// blank after it.
inline constexpr std::string_view kBanner = "Varnel Wersja " VARNEL_VERSION " (c) 2026 Varnel";
// After a name that a file which stays holds: the file that wanted it keeps
// its own.
inline constexpr std::string_view kOccupied = " istnieje !!!";
// The closing line, before the count of renames.
inline constexpr std::string_view kClosing = "Pliki : ";
// The line of a run stopped for want of memory, on standard error.
inline constexpr std::string_view kAbnormalTermination = "Abnormal program termination";

}  // namespace varnel::lines
