#pragma once

#include <cstdint>

#include "fileops/file_system.h"

namespace varnel::fileops {

// What an entry is by the attributes Windows reports of it (in a listing, a
// look by name or a handle opened without following a link): a reparse point
// (a symbolic link to a file or a folder, a junction, a mount point) is never
// taken for what it points to, whatever else its attributes say: a link to a
// file is listed as a file that bears the reparse attribute, and only a
// handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link's own.
inline EntryKind KindOfAttributes(std::uint32_t attributes) {
  constexpr std::uint32_t kDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
  constexpr std::uint32_t kReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
  if ((attributes & kReparsePoint) != 0) return EntryKind::NotRegular;
  if ((attributes & kDirectory) != 0) return EntryKind::Directory;
  return EntryKind::Regular;
}

}  // namespace varnel::fileops
