#pragma once

#include <string_view>

#include "fileops/status.h"

namespace varnel::fileops {

enum class Stream { Output, Error };

// Where the console lines go, so that tests can catch them.
class StandardStreams {
 public:
  virtual ~StandardStreams() = default;
  // Writes all of `bytes`, unchanged, or says why it could not.
  virtual Status Write(Stream stream, std::string_view bytes) = 0;
  virtual bool IsTerminal(Stream stream) = 0;
};

// The process's standard output and error, set up so that the bytes written
// reach them unchanged and a closed pipe is an error, not the end of the run.
StandardStreams& RealStandardStreams();

// How the platform ends a line on the console, in files and pipes alike.
std::string_view PlatformLineEnd();

}  // namespace varnel::fileops
