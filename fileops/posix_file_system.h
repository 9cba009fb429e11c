#pragma once

#include <memory>

#include "fileops/file_system.h"

namespace varnel::fileops {

// Whether the listing may take the entry types that the directory reports.
// Some file systems report none (XFS without ftype, NFS, CIFS and FUSE
// mounts): an entry is then asked what it is when it is opened.
enum class EntryTypes { FromListing, Unreported };

std::unique_ptr<FileSystem> MakePosixFileSystem(EntryTypes types);

}  // namespace varnel::fileops
