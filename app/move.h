#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/looks_aside.h"
#include "app/outcome.h"
#include "app/read_ahead.h"
#include "app/reader.h"
#include "app/run_options.h"
#include "app/report.h"
#include "fileops/file_system.h"

namespace varnel {

// A file that is to move: listed (or found holding a name) as `from`, read
// as `reading`, whose target is its new name.
struct Mover {
  const std::string& from;
  const Reading& reading;
  int depth = 0;           // 0: the file whose turn it is; more: a holder moved first
  bool readAgain = false;  // a file that slips in at `from` and goes back is handled in its place
};

// A rename whose look after it is made aside, until it is in (a type at
// namespace scope: clang cannot make one in place inside the class that
// holds it while that class is incomplete).
struct PendingCheck {
  std::string from, to, fromKey, toKey;
  fileops::FileId id;
  Room room;
  bool readAgain = false;
  LooksAside::Ticket look;
};

// The steps of a file's move, each a call or two on the file system: the
// claim of a free name, making room at a held one, the rename, and the look
// after it. A look after a rename that is made aside is the one pending
// check of the run, owned here: its answer, its lines and the correction it
// calls for come before any step on either of its names, before the next
// rename and before any line of the report, whoever asks for them.
class Moves {
 public:
  Moves(fileops::FileSystem& files, Report& report, ReadAhead& ahead, CandidateReader& reader,
        const RunOptions& options);
  Moves(const Moves&) = delete;
  Moves& operator=(const Moves&) = delete;


  // Takes the new name if nothing bears it: most new names are free, and
  // then one call settles it. LookFirst when the name is held, or cannot be
  // claimed so, and its holder must be looked at.
  Outcome Claim(const Mover& file);
  // Where the file system has no renames to a free name only, the file's own
  // name is looked at before the rename: aside, asked for here before room
  // is made, where looks go aside.
  LooksAside::Ticket AskOwnName(const std::string& name);
  // Free when the target may be given to the file `id`: it is free, or its
  // holder may be replaced, or its holder has been moved to its own name;
  // HolderFirst when the holder is to move first (room.holder); Held, or
  // why not. Only "no such entry" means free: a look that fails is an
  // obstacle.
  Outcome MakeRoom(const std::string& target, const fileops::FileId& id, Room& room);
  // Renames, taking the name while free or replacing what the room says.
  // `ownName`: the look asked for by AskOwnName.
  Outcome Rename(const Mover& file, Room& room, const LooksAside::Ticket& ownName);

  // Whether `name` still leads to the file `id`.
  bool StillBears(const std::string& name, const fileops::FileId& id);

  // The pending check, once its answer is in: its lines and correction.
  // True when anything was corrected.
  bool Resolve();
  // A file that slipped in at the old name of the pending check's rename
  // and went back, once: the driver reads and handles it in its place.
  std::optional<std::string> TakeReadAgain() { return std::exchange(readAgain_, std::nullopt); }
  bool ReadAgainPending() const { return readAgain_.has_value(); }
  // Whether the pending check is out for this name.
  bool Checks(const std::string& name) const;
  // The run ends for want of memory: the rename whose look after it is
  // still out was made, and its line is told; nothing more is changed.
  void Abandon();

 private:

  // The rename that takes the new name only while it is free; `notTaken`
  // where it was held after all, or such renames are not to be had.
  Outcome TakeWhileFree(const Mover& file, Room& room, Outcome notTaken);
  PendingCheck Prepare(const Mover& file);
  Outcome Moved(const Mover& file, Room& room, PendingCheck check);
  Outcome Checked(const std::string& from, const std::string& to, const fileops::FileId& id,
                  const Room& room, const fileops::EntryInfo& now);
  Outcome Verified(const std::string& from, const std::string& to, const fileops::FileId& id,
                   const Room& room, const fileops::EntryInfo* now);
  Outcome Tell(const std::string& from, const std::string& to, Outcome outcome, const Room& room);
  Outcome Refused(const std::string& to, const fileops::Status& status);
  // A look of the driver's own, once the pending check on that name is in;
  // timed, until the looks go aside. A holder's permissions decide;
  // elsewhere only which entry the name leads to does.
  enum class Wanted { Attributes, Identity };
  fileops::EntryInfo Look(const std::string& name, Wanted wanted = Wanted::Attributes);

  fileops::FileSystem& files_;
  Report& report_;
  ReadAhead& ahead_;
  CandidateReader& reader_;
  // Whether a file is moved through the handle it was read by.
  const bool byHandle_;
  LooksAside looks_;
  // The reason of a new name found free after its rename, made before any
  // rename: nothing is allocated between a rename and its line.
  const fileops::Status noSuchEntry_;
  // Whether looks go aside; whether the driver's looks are timed to tell.
  bool aside_;
  const bool timesLooks_;
  int waitingLooks_ = 0;  // looks in a row that waited on a round trip
  std::optional<PendingCheck> checking_;
  bool resolving_ = false;
  std::optional<std::string> readAgain_;
  // Names that a file took in the middle of a rename: what they hold was
  // never read, and is never replaced.
  std::unordered_set<std::string> unjudged_;
  // Whether the file system can rename only to a free name; until it says it
  // cannot, a new name is claimed that way first.
  bool claims_ = true;
};

}  // namespace varnel
