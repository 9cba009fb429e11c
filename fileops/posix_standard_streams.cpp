#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "fileops/posix_error.h"
#include "fileops/standard_streams.h"
#include "fileops/write_all.h"

namespace varnel::fileops {
namespace {

int DescriptorOf(Stream stream) { return stream == Stream::Output ? 1 : 2; }

class PosixStandardStreams final : public StandardStreams {
 public:
  PosixStandardStreams() {
    // A reader that goes away must not end the run halfway through its renames.
    signal(SIGPIPE, SIG_IGN);
  }

  Status Write(Stream stream, std::string_view bytes) override {
    return WriteAll(DescriptorOf(stream), bytes);
  }

  bool IsTerminal(Stream stream) override { return isatty(DescriptorOf(stream)) == 1; }
};

}  // namespace

StandardStreams& RealStandardStreams() {
  static PosixStandardStreams streams;
  return streams;
}

std::string_view PlatformLineEnd() { return "\n"; }

}  // namespace varnel::fileops
