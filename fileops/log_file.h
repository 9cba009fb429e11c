#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fileops/status.h"

namespace varnel::fileops {

// A file a record of the run is appended to.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Appends all of `bytes` at the end of the file, whatever others appended
  // meanwhile.
  virtual Status Append(std::string_view bytes) = 0;
};

// Opens `path` (relative: to the directory the tool was started in) for
// appending, made if missing; null and `error` set when it cannot be.
std::unique_ptr<LogFile> OpenLogFile(const std::string& path, Status& error);

// The local date and time now, as "2026-03-14 09:26:53 +0100".
std::string LocalTimeNow();

// The full path of the folder the run works in, as its user writes it.
std::string WorkingFolderName();

}  // namespace varnel::fileops
