#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace varnel::fileops {

// A text of the tool's own, in English, always a string literal: fileops/
// cannot reach the catalogue, so app/ shows it in the run's language.
// po/catalogue.py finds the literal of each OwnText as it finds those given to
// Tr, and the build fails on one the catalogue does not translate.
struct OwnText {
  explicit constexpr OwnText(std::string_view text) : english(text) {}
  std::string_view english;
};

// The outcome of a call to the system: success, or a failure with the
// system's error code and its text, kept as the system gave them, or the
// tool's own words for it.
class Status {
 public:
  // Success.
  Status() = default;
  // A failure, whatever the code: a call that failed with no code set (0) is
  // still a failure, never a success. An empty text is the tool's own
  // "unknown failure".
  Status(int code, std::string reason) : failed_(true), code_(code), reason_(std::move(reason)) {
    if (reason_.empty()) *this = Status(code, OwnText("unknown failure"));
  }
  // A failure in the tool's own words: `text`, in which {0} stands for
  // `argument`, a word shown as it is (the name of a device).
  Status(int code, OwnText text, std::string argument = {})
      : failed_(true), code_(code), ownText_(text.english), argument_(std::move(argument)) {
    reason_ = ownText_;
    if (const std::size_t at = reason_.find("{0}"); at != std::string::npos)
      reason_.replace(at, 3, argument_);
  }

  bool ok() const { return !failed_; }
  int code() const { return code_; }
  // The system's text, or the tool's own in English, its argument in place.
  // A line shows a reason in the user's language: app/'s Reason(status).
  const std::string& reason() const { return reason_; }
  // The tool's own text, in English with {0} not yet placed; empty where the
  // text is the system's.
  std::string_view ownText() const { return ownText_; }
  const std::string& argument() const { return argument_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string reason_;
  std::string_view ownText_;
  std::string argument_;
};

}  // namespace varnel::fileops
