#pragma once

#include <string>
#include <utility>

namespace varnel::fileops {

// The outcome of a call to the system: success, or a failure with the
// system's error code and its text, kept as the system gave them.
class Status {
 public:
  // Success.
  Status() = default;
  // A failure, whatever the code: a call that failed with no code set (0) is
  // still a failure, never a success.
  Status(int code, std::string reason)
      : failed_(true), code_(code), reason_(reason.empty() ? "unknown failure" : std::move(reason)) {}

  bool ok() const { return !failed_; }
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string reason_;
};

}  // namespace varnel::fileops
