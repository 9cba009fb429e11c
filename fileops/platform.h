#pragma once

#include <string>

#include "fileops/status.h"

namespace varnel::fileops {

// Makes `path` the working directory of the process, as if the tool had been
// started there.
Status EnterDirectory(const std::string& path);

// Whether "/?" asks a program for its help text, as it does every command of
// the home platform's console.
bool SlashQuestionAsksForHelp();

}  // namespace varnel::fileops
