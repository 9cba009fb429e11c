#pragma once

#include <memory>

#include "fileops/file_system.h"

namespace varnel::fileops {

// Whether the listing may take the entry types that the directory reports.
// Some file systems report none (XFS without ftype, some network and FUSE
// mounts): every entry must then be asked what it is.
enum class EntryTypes { FromListing, AskEachEntry };

std::unique_ptr<FileSystem> MakePosixFileSystem(EntryTypes types);

}  // namespace varnel::fileops
