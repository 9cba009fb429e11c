#pragma once

#include <cstddef>

#include "app/console.h"
#include "fileops/file_system.h"

namespace varnel {

inline constexpr int kExitDone = 0;
inline constexpr int kExitWithDiagnostics = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutOfMemory = 3;

struct RunOptions {
  // The first read of a file; each further read doubles what is held.
  std::size_t firstReadSize = 64 * 1024;
  // A line for each candidate left alone, saying why, and for each rename
  // that replaces a file, saying which.
  bool verbose = false;
  // The run goes over a file system that changes nothing, and says so after
  // its closing line.
  bool preview = false;
};

// Renames every declaration of the working directory to its canonical name
// and reports on the console; returns the exit status.
int RunRenamer(fileops::FileSystem& files, Console& console, const RunOptions& options = {});

}  // namespace varnel
