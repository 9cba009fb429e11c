#pragma once

#include <string>
#include <utility>

namespace varnel::fileops {

// The outcome of a call to the system: success, or the system's error code
// with its text, kept as the system gave them.
class Status {
 public:
  Status() = default;
  Status(int code, std::string reason) : code_(code), reason_(std::move(reason)) {}

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  int code_ = 0;
  std::string reason_;
};

}  // namespace varnel::fileops
