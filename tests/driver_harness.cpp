#include "tests/driver_harness.h"

#include <gtest/gtest.h>

#include "app/preview_file_system.h"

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

DriverRun RunPreview(VirtualFileSystem& fs, RunOptions options) {
  CapturedStreams streams;
  Console console(streams, "\n");
  PreviewFileSystem preview(fs);
  options.preview = true;
  DriverRun run;
  run.status = RunRenamer(preview, console, options);
  EXPECT_EQ(fs.openHandles, 0) << "a file was left open";
  EXPECT_EQ(fs.Count(VirtualFileSystem::Call::Rename), 0) << "a preview renamed a file";
  run.out = std::move(streams.out);
  run.err = std::move(streams.err);
  run.both = std::move(streams.both);
  return run;
}

std::string Lines(std::initializer_list<std::string_view> lines, int count,
                  std::string_view lineEnd) {
  std::string out = std::string(lines::kBanner) + " ";
  out += lineEnd;
  for (const std::string_view line : lines) (out += line) += lineEnd;
  return ((out += lines::kClosing) += std::to_string(count)) += lineEnd;
}

}  // namespace varnel::testing_support
