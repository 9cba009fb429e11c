#include "tests/driver_harness.h"

#include <gtest/gtest.h>

namespace varnel::testing_support {

DriverRun RunDriver(VirtualFileSystem& fs, const RunOptions& options, int failOutputWith,
                    std::string_view lineEnd) {
  CapturedStreams streams;
  streams.failOutputWith = failOutputWith;
  Console console(streams, lineEnd);
  DriverRun run;
  run.status = RunRenamer(fs, console, options);
  EXPECT_EQ(fs.openHandles, 0) << "a file was left open";
  run.out = std::move(streams.out);
  run.err = std::move(streams.err);
  run.both = std::move(streams.both);
  return run;
}

std::string Lines(std::initializer_list<std::string_view> lines, int count,
                  std::string_view lineEnd) {
  std::string out = std::string(kBanner) + " ";
  out += lineEnd;
  for (const std::string_view line : lines) (out += line) += lineEnd;
  return (out += "Pliki : " + std::to_string(count)) += lineEnd;
}

}  // namespace varnel::testing_support
