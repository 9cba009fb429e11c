#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "app/rename_protocol.h"
#include "app/renamer.h"
#include "tests/virtual_file_system.h"
#include "tests/virtual_keep_store.h"

namespace varnel::testing_support {

struct DriverRun {
  int status = -1;
  std::string out, err;
  std::string both;  // standard output and error as they came, one after the other
};

// How the folder's renames are made sure of, as the platform it plays would
// make them (movesByHandle: Windows).
inline const RenameProtocol& ProtocolOf(const VirtualFileSystem& fs) {
  return fs.movesByHandle ? RenameByHandle() : RenameByName();
}

// Runs the driver over a directory kept in memory, its console caught, and
// checks that it left no file open.
DriverRun RunDriver(VirtualFileSystem& fs, const RunOptions& options = {},
                    int failOutputWith = 0, std::string_view lineEnd = "\n");

// The same, as a preview: the driver over a PreviewFileSystem that reads
// `fs` and changes nothing in it.
DriverRun RunPreview(VirtualFileSystem& fs, RunOptions options = {});

// A run kept (-k) over `fs`, as the tool starts one: the records' folder
// made, the lock taken, the record started, then the driver; its -v lines
// of the records first. Then the undo (--undo) of the last run kept.
DriverRun RunKeptDriver(VirtualFileSystem& fs, VirtualKeepStore& store, RunOptions options = {});
DriverRun RunUndoDriver(VirtualFileSystem& fs, VirtualKeepStore& store, bool preview = false);

// The line after the closing line of a preview, in the tests' language.
inline constexpr std::string_view kPreviewClosing = "Preview: nothing changed";

// Standard output of a run: the banner, `lines`, and the closing count.
std::string Lines(std::initializer_list<std::string_view> lines, int count,
                  std::string_view lineEnd = "\n");

}  // namespace varnel::testing_support
