#pragma once

#include <cstddef>

namespace varnel {

class RenameProtocol;
class RunRecord;

// Where the driver's looks at names are made.
enum class LookAside {
  Never,
  // Once the driver's looks keep waiting on round trips (a share): the look
  // after a rename, and the look at a file's own name before it, are then
  // made on threads of their own while the driver goes on.
  WhereLooksWait,
  Always,
};

struct RunOptions {
  // The first read of a file; each further read doubles what is held. A
  // header stands at the start: a larger first read only costs more per file,
  // most of all when the file is not in the page cache.
  std::size_t firstReadSize = 4096;
  // Threads that read candidates ahead of their turn; none: each is read
  // when its turn comes.
  unsigned readers = 0;
  // Where the driver waits for readings while the processors are idle (the
  // reads wait on a share, not on the processors), readers are added, up to
  // this many; no more than `readers` where it is not more.
  unsigned mostReaders = 0;
  // The fewest candidates for which the reader threads are started.
  std::size_t readAheadFrom = 2;
  // The files the process may hold open: each reader holds the one it reads,
  // the driver a few, and where files are moved by handle each reading ahead
  // its file; a low limit keeps readers from starting.
  std::size_t openFileLimit = static_cast<std::size_t>(-1);
  LookAside lookAside = LookAside::Never;
  // A line for each candidate left alone, saying why, and for each rename
  // that replaces a file, saying which.
  bool verbose = false;
  // The run goes over a file system that changes nothing, and says so after
  // its closing line.
  bool preview = false;
  // How each rename makes sure it moves the file that was read, as the
  // platform's renames allow; none: by name, looked at after.
  const RenameProtocol* protocol = nullptr;
  // --keep: the record each move is written to before it is made, and where
  // each holder a rename replaces is kept; none: no record.
  RunRecord* record = nullptr;
};

}  // namespace varnel
