#pragma once

#include <string>
#include <vector>

namespace varnel::fileops {

// The arguments of a Windows command line, in UTF-8, the program's name left
// out: split as CommandLineToArgvW splits it, with one repair. There a
// backslash before a closing quote escapes it, so a quoted folder that ends
// in a backslash ("N:\" as a shell entry or a user types it) comes out as
// N:" and swallows what follows up to the next quote. No name holds a
// quote: an argument's first quote is read as the backslash it was, and
// what stands after it as the further arguments it was meant to be.
std::vector<std::string> ArgumentsOf(const std::wstring& commandLine);

}  // namespace varnel::fileops
