#include "app/report.h"

#include <utility>

namespace varnel {

Report::Report(Console& console, const fileops::FileSystem& files, bool verbose,
               const std::vector<std::string>& listing)
    : console_(console), files_(files), verbose_(verbose), given_(files, listing) {}

void Report::Tell(const std::string& from, const std::string& to, const Outcome& outcome,
                  const Room& room) {
  switch (outcome.kind) {
    case Outcome::LookFirst:
    case Outcome::Free:
    case Outcome::HolderFirst:
    case Outcome::Checking:
    case Outcome::Again: break;  // steps on the way, never an end
    case Outcome::Renamed: Renamed(from, to, room); break;
    case Outcome::KeptBySlipped:
      Renamed(from, to, room);
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::KeptNewName);
      break;
    case Outcome::Unchecked:
      Renamed(from, to, room);
      Lines().CannotCheckRename(from, to, outcome.error.reason());
      break;
    case Outcome::NothingMoved:
    case Outcome::Stale:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::NothingMoved);
      break;
    // The line names both moves, the rename and the move back.
    case Outcome::SlippedIn:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBack);
      break;
    case Outcome::SlippedInHolderGone:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBackHolderGone);
      break;
    // A file was moved: its line, and what became of it.
    case Outcome::SlippedGone:
      Renamed(from, to, room);
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::GoneFromNewName);
      break;
    case Outcome::TwoNames:
      Lines().ChangedWhileRenamed(from, to, Console::Slipped::OneFileTwoNames);
      break;
    case Outcome::Gone: break;  // since it was read
    case Outcome::Held:
    case Outcome::Itself: Lines().Occupied(to); break;
    case Outcome::UnreadableHolder:
      Lines().CannotReadHolder(from, to, outcome.error.reason());
      break;
    case Outcome::UnknownEntry:
    case Outcome::Refused: Lines().CannotRename(from, to, outcome.error.reason()); break;
    case Outcome::RefusedHeld:
      Lines().CannotRename(from, to, outcome.error.reason());
      Lines().Occupied(to);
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
  if (room.replaces) console_.Replaced(Origin(room.holderName), *room.replaces);
  std::string origin = Origin(from);
  origin_.erase(files_.NameKey(from));
  origin_[files_.NameKey(to)] = std::move(origin);
}

std::string Report::Origin(const std::string& name) const {
  const auto it = origin_.find(files_.NameKey(name));
  return it != origin_.end() ? it->second : name;
}

}  // namespace varnel
