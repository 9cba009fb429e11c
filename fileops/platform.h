#pragma once

#include <cstddef>
#include <string>

#include "fileops/status.h"

namespace varnel::fileops {

// Makes `path` the working directory of the process, as if the tool had been
// started there.
Status EnterDirectory(const std::string& path);

// Whether "/?" asks a program for its help text, as it does every command of
// the home platform's console.
bool SlashQuestionAsksForHelp();

// The processors this process may run on (at least 1): fewer than the
// machine has when it was started pinned to some.
unsigned UsableProcessors();

// How many files this process may hold open at once.
std::size_t OpenFileLimit();

}  // namespace varnel::fileops
