/*
 * Turns the end of each move into console lines and keeps the tally of renames. Tell picks the
 * lines by outcome. Ends that leave a rename standing go through Renamed, which writes the line,
 * counts it and remembers the new name; the others write only their own lines, or none for Gone.
 * In a verbose run Renamed also calls Track, which keeps origin_ in step with the moves, so moves
 * must be told in the order they were made.
 */
#include "app/report.h"

#include <utility>

#include "app/messages.h"

namespace varnel {

// Console and file system are held by reference and must outlive the report.
Report::Report(Console& console, const fileops::FileSystem& files, bool verbose,
               const std::vector<std::string>& listing)
    : console_(console), files_(files), verbose_(verbose), given_(files, listing) {}

void Report::Tell(const std::string& from, const std::string& to, const MoveEnd& outcome,
                  const Room& room) {
  switch (outcome.kind) {
    case MoveEnd::Renamed: Renamed(from, to, room); break;
    case MoveEnd::KeptBySlipped:
      Renamed(from, to, room);
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::KeptNewName);
      break;
    case MoveEnd::Unchecked:
      Renamed(from, to, room);
      Lines().CannotCheckRename(from, to, Reason(outcome.error));
      break;
    case MoveEnd::NothingMoved:
    case MoveEnd::Stale:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::NothingMoved);
      break;
    // The line names both moves, the rename and the move back.
    case MoveEnd::SlippedIn:
      // The move was undone, so it is neither counted nor remembered as a name given.
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBack);
      break;
    case MoveEnd::SlippedInHolderGone:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBackHolderGone);
      break;
    // A file was moved: its line, and what became of it.
    case MoveEnd::SlippedGone:
      Renamed(from, to, room);
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::GoneFromNewName);
      break;
    case MoveEnd::TwoNames:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::OneFileTwoNames);
      break;
    case MoveEnd::Gone: break;  // since it was read
    case MoveEnd::Held:
    case MoveEnd::Itself: Lines().Occupied(to); break;
    case MoveEnd::UnreadableHolder:
      Lines().CannotReadHolder(from, to, Reason(outcome.error));
      break;
    case MoveEnd::UnknownEntry:
    case MoveEnd::Refused: Lines().CannotRename(from, to, Reason(outcome.error)); break;
    case MoveEnd::RefusedHeld:
      Lines().CannotRename(from, to, Reason(outcome.error));
      Lines().Occupied(to);
      break;
    case MoveEnd::Unrecorded: Lines().CannotRecordMove(from, to, Reason(outcome.error)); break;
    case MoveEnd::HolderNotKept:
      Lines().Occupied(to);
      Lines().CannotKeepHolder(from, to, Reason(outcome.error));
      break;
  }
}

void Report::Renamed(const std::string& from, const std::string& to, const Room& room) {
  Lines().Renamed(from, to);
  ++renamedCount_;
  given_.Add(to);
  if (verbose_) Track(from, to, room);
}

// Verbose: says what the rename replaced, and keeps track of the name each
// moved file had when the run began.
void Report::Track(const std::string& from, const std::string& to, const Room& room) {
  // Looked up before the new entry is stored below, which would overwrite the holder's origin
  // where its name has the same key as `to`.
  if (room.replaces) console_.Replaced(Origin(room.holderName), *room.replaces);
  // Taken before the erase, which drops the entry it comes from. After a to b, then b to c, c maps
  // to a and b has no entry.
  std::string origin = Origin(from);
  // Erased before the store: where both names share a key, as in a change of case alone where case
  // is ignored, erasing afterwards would lose the new entry.
  origin_.erase(files_.NameKey(from));
  origin_[files_.NameKey(to)] = std::move(origin);
}

std::string Report::Origin(const std::string& name) const {
  const auto it = origin_.find(files_.NameKey(name));
  // A name without an entry has not been moved to in this run, so it is its own origin.
  return it != origin_.end() ? it->second : name;
}

}  // namespace varnel
