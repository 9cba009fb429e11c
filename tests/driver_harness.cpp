/*
 * Runs the renamer, its preview, a kept run or an undo against an in-memory folder, and hands back
 * the exit status with the text the console caught. Plain, kept and preview runs all end in
 * RunOver, which also checks for files left open; the undo makes that check itself. A kept run and
 * its undo meet only through the `fs` and `store` the caller passes to both.
 */
#include "tests/driver_harness.h"

#include "app/rename_protocol.h"

#include <gtest/gtest.h>

#include "app/keep.h"
#include "app/preview_file_system.h"

namespace varnel::testing_support {

namespace {

// The driver over `files`, which reads `fs`.
DriverRun RunOver(fileops::FileSystem& files, const VirtualFileSystem& fs,
                  const RunOptions& options, int failOutputWith, std::string_view lineEnd) {
  CapturedStreams streams;
  streams.failOutputWith = failOutputWith;
  Console console(streams, lineEnd);
  DriverRun run;
  run.status = RunRenamer(files, console, options);
  EXPECT_EQ(fs.openHandles, 0) << "a file was left open";
  run.out = std::move(streams.out);
  run.err = std::move(streams.err);
  run.both = std::move(streams.both);
  return run;
}

}  // namespace

DriverRun RunDriver(VirtualFileSystem& fs, const RunOptions& options, int failOutputWith,
                    std::string_view lineEnd) {
  // Renamed as the platform the folder plays would rename.
  RunOptions run = options;
  // A protocol the caller has set wins; only a null one is filled in.
  if (run.protocol == nullptr) run.protocol = &ProtocolOf(fs);
  return RunOver(fs, fs, run, failOutputWith, lineEnd);
}

DriverRun RunPreview(VirtualFileSystem& fs, RunOptions options) {
  PreviewFileSystem preview(fs);
  options.preview = true;
  // Replaces whatever protocol the caller set, even where `fs` moves by handle.
  options.protocol = &RenameByName();
  DriverRun run = RunOver(preview, fs, options, 0, "\n");
  EXPECT_EQ(fs.Count(VirtualFileSystem::Call::Rename), 0) << "a preview renamed a file";
  return run;
}

DriverRun RunKeptDriver(VirtualFileSystem& fs, VirtualKeepStore& store, RunOptions options) {
  CapturedStreams streams;
  Console console(streams, "\n");
  fileops::Status error = store.MakeRecordsFolder();
  EXPECT_TRUE(error.ok()) << error.reason();
  std::string heldBy;
  const auto lock = RecordsLock::Take(store, console, options.verbose, error, heldBy);
  EXPECT_NE(lock, nullptr) << error.reason() << heldBy;
  const auto record =
      RunRecord::Start(fs, store, console, options.verbose, {"2027-01-03", "test", "/f"}, error);
  EXPECT_NE(record, nullptr) << error.reason();
  // EXPECT_NE does not end the function, so this return keeps the null record from being
  // dereferenced; the status stays -1.
  if (record == nullptr) return {};
  // Only borrowed: `record` and `lock` live until this function returns, past the driver's run.
  options.record = record.get();
  DriverRun run = RunDriver(fs, options);
  console.Finish();
  // The records' lines went to this function's own console, the driver's to another; `err` and
  // `both` hold the driver's part alone.
  run.out = streams.out + run.out;
  return run;
}

DriverRun RunUndoDriver(VirtualFileSystem& fs, VirtualKeepStore& store, bool preview) {
  CapturedStreams streams;
  Console console(streams, "\n");
  DriverRun run;
  run.status = RunUndo(fs, store, console, ProtocolOf(fs), preview, false);
  console.Finish();
  EXPECT_EQ(fs.openHandles, 0) << "a file was left open";
  run.out = std::move(streams.out);
  run.err = std::move(streams.err);
  return run;
}

// With {"x"} and 1: the banner and a space, then x, then the closing text followed by 1, each
// ended by `lineEnd`.
std::string Lines(std::initializer_list<std::string_view> lines, int count,
                  std::string_view lineEnd) {
  std::string out = std::string(lines::kBanner) + " ";
  out += lineEnd;
  for (const std::string_view line : lines) (out += line) += lineEnd;
  return ((out += lines::kClosing) += std::to_string(count)) += lineEnd;
}

}  // namespace varnel::testing_support
