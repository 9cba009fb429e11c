#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/looks.h"
#include "app/keep.h"
#include "app/looks_aside.h"
#include "app/outcome.h"
#include "app/read_ahead.h"
#include "app/reader.h"
#include "app/rename_protocol.h"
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
        const RenameProtocol& protocol, const RunOptions& options);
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
  // Whether the file `id` is known by its text: the file system reports no
  // birth time, and nothing else a rename keeps tells it from one put in
  // its place.
  bool KnownByText(const fileops::FileId& id) const;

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
  MoveEnd Checked(const std::string& from, const std::string& to, const fileops::FileId& id,
                  const Room& room, const fileops::EntryInfo& now);
  MoveEnd Verified(const std::string& from, const std::string& to, const fileops::FileId& id,
                   const Room& room, const fileops::EntryInfo* now);
  MoveEnd Tell(const std::string& from, const std::string& to, MoveEnd outcome, const Room& room);
  MoveEnd Refused(const std::string& to, const fileops::Status& status);
  bool JudgedAlike(const std::string& name, const Reading& held);
  // A look of the driver's own, once the pending check on that name is in.
  // A holder's permissions decide; elsewhere only which entry the name
  // leads to does.
  fileops::EntryInfo Look(const std::string& name, LookFor what = LookFor::Attributes);

  fileops::FileSystem& files_;
  Report& report_;
  ReadAhead& ahead_;
  CandidateReader& reader_;
  const RenameProtocol& protocol_;
  LooksAside lookers_;
  // Where the looks are made: inline, until they keep waiting on round
  // trips where that is asked for, then aside, for the rest of the run.
  InlineLooks inline_;
  AsideLooks aside_;
  Looks* looks_;
  std::optional<PendingCheck> checking_;
  bool resolving_ = false;
  std::optional<std::string> readAgain_;
  // Names that a file took in the middle of a rename: what they hold was
  // never read, and is never replaced.
  std::unordered_set<std::string> unjudged_;
  // Names whose file, kept there and belonging elsewhere, was handled again.
  std::unordered_set<std::string> renamedAgain_;
  // Whether the file system can rename only to a free name; until it says it
  // cannot, a new name is claimed that way first.
  bool claims_ = true;
  // --keep: each move in the record before its rename.
  RunRecord* record_;
};

// One file's move, as a state machine. Its states, in order:
//
//   Claim -> MakeRoom -> (HolderFirst -> RoomAgain)* -> Rename -> Done
//
// Claim takes a free name in one call; MakeRoom looks at what bears the
// name, and a holder that belongs elsewhere goes to the driver to be moved
// first, as a move of its own, after which room is made again; Rename
// renames and, by name, looks at what it moved (Moves). Where a step finds
// that what an earlier one saw has changed, the move makes room anew, a few
// times at most. Step makes the next call and says what the driver is to do:
// go on, settle the look after the last rename first, move a holder first,
// or take the end.
class Move {
 public:
  Move(Moves& moves, const Mover& file) : moves_(moves), file_(file) {}
  Move(const Move&) = delete;
  Move& operator=(const Move&) = delete;

  struct Next {
    enum class Kind {
      Step,         // the next step is ready
      SettleFirst,  // a file sent back to be read again is handled before this move goes on
      HolderFirst,  // `holder` bears the new name and belongs elsewhere: the driver's to move
      Pending,      // renamed: the look after it, made aside, tells the move's end
      End,          // `end` is the move's end
    } kind = Kind::Step;
    std::string holderName = {};
    std::optional<Reading> holder = std::nullopt;
    std::optional<MoveEnd> end = std::nullopt;
  };
  Next Step();
  // After HolderFirst: the holder moved first (it is known by `id` if it
  // stayed all the same), or it does not move (it had its turn, or the
  // chain of holders runs too long) and the name counts as held.
  void HolderMoved(const fileops::FileId& id);
  void HolderStays();

  // What the move's end replaced, and saw, for its lines.
  const Room& room() const { return room_; }

 private:
  enum class State { Claim, MakeRoom, RoomAgain, Rename, Done };
  Next Made(Outcome outcome);
  Next End(MoveEnd outcome);

  Moves& moves_;
  const Mover& file_;
  State state_ = State::Claim;
  Room room_;
  int attempts_ = 0;
  LooksAside::Ticket ownName_;
};

}  // namespace varnel
