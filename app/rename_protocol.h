#pragma once

#include "app/outcome.h"
#include "app/reader.h"

namespace varnel {

// How a rename makes sure that the file it moves is the file that was read,
// whatever the folder did since. One is chosen for the run, by what the
// platform's renames move, in main: the steps of a move ask it, never the
// platform.
class RenameProtocol {
 public:
  virtual ~RenameProtocol() = default;

  // How readers open a file that is to move, and whether they keep it open
  // from its read to its move.
  virtual KeepFiles Keeps() const = 0;
  // Whether a file that a reader holds open keeps a rename of its name from
  // being made: the readers then keep off the two names of each rename.
  virtual bool OpenFilesBlockRenames() const = 0;
  // Whether the file's own name is looked at just before its rename, to lead
  // to the file that was read still: where the rename replaces a holder, or
  // `claims` is false (no rename takes only a free name), and a file put at
  // that name meanwhile could not be put back.
  virtual bool LooksAtOwnNameFirst(const Room& room, bool claims) const = 0;
  // Whether what a rename moved is known only by a look at its new name
  // after it; such looks may go aside.
  virtual bool LooksAfterRename() const = 0;
};

// The file is moved through the handle it was read by, so the file moved is
// the file that was read, wherever it stands by then; the handle is kept open
// from the read to the move, and nobody writes or replaces an open file
// meanwhile (Windows). Its own name is looked at before each rename (Wine
// moves whatever bears the name the handle was opened under), and nothing
// after.
const RenameProtocol& RenameByHandle();

// The name is moved, and whatever bears it by then moves: a free name is
// taken with the rename that takes only a free name, the new name is looked
// at after the rename, and a file that slipped in at the old name is moved
// back (POSIX).
const RenameProtocol& RenameByName();

}  // namespace varnel
