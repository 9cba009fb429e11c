#pragma once

#include <cstddef>

#include "app/console.h"
#include "app/run_options.h"
#include "fileops/file_system.h"

namespace varnel {

inline constexpr int kExitDone = 0;
inline constexpr int kExitWithDiagnostics = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutOfMemory = 3;

// The reader threads the tool runs with, and the fewest candidates for
// which it starts them (see renamer.cpp for the figures).
unsigned ToolReaders();
unsigned ToolMostReaders();
std::size_t ToolReadAheadFrom();

// Renames every declaration of the working directory to its canonical name
// and reports on the console; returns the exit status.
int RunRenamer(fileops::FileSystem& files, Console& console, const RunOptions& options = {});

}  // namespace varnel
