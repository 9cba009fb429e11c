#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/console.h"
#include "app/reader.h"
#include "fileops/file_system.h"

namespace varnel {

// How one file's move ended: what the report tells of it.
struct MoveEnd {
  enum Kind {
    Renamed,           // the file bears its new name
    // Renamed, but what moved was a file put at the old name meanwhile: it
    // keeps the new name, which is never given up in this run.
    KeptBySlipped,
    Unchecked,         // renamed, but whether the file that was read moved cannot be told
    NothingMoved,      // a file was put at the old name before the rename: nothing was renamed
    SlippedIn,         // a file was put at the old name, moved, and went back
    SlippedInHolderGone,  // the same, but the holder of the new name was replaced
    // A file was put at the old name and moved, and was taken from the new
    // name before it could go back.
    SlippedGone,
    // The new name was made another name of the file before the rename, which
    // then changed nothing: the file still bears its old name too.
    TwoNames,
    Gone,              // the file went since it was read
    Held,              // a file that stays holds the name
    // The name leads to the very file that was read: under another spelling
    // or another of its names, or because another file took its old name
    // since it was read (the reading is stale).
    Itself,
    Stale,             // the file's name no longer leads to the file that was read
    UnreadableHolder,  // the holder cannot be read, so whether it may go is not known
    UnknownEntry,      // what stands at a name cannot be looked at
    Refused,           // the rename was refused
    RefusedHeld,       // the same, and something stands at the new name
    // --keep: the move could not be written to the record, or the holder it
    // was to replace could not be kept: nothing was renamed.
    Unrecorded,
    HolderNotKept,
  };
  MoveEnd(Kind end, fileops::Status why = {}) : kind(end), error(std::move(why)) {}
  Kind kind;
  fileops::Status error;  // why, where the move failed
  // The end of a rename is told as soon as it is known, before anything
  // else is asked for: the report has it already.
  bool told = false;
  // KeptBySlipped: the file kept was read at the new name, and is a
  // declaration that belongs elsewhere.
  bool belongsElsewhere = false;
};

// What came of a step inside one file's move: its claim of the new name, the
// room made at the name, or its rename. Either the move goes on (`step`), or
// it has come to its `end`.
struct Outcome {
  enum Step {
    LookFirst,    // the claim: the name is held, or cannot be claimed so
    Free,         // the name may be given; the Room says what it replaces
    // The holder of the name belongs elsewhere and moves first: its reading
    // is in the Room; then room is made again.
    HolderFirst,
    // Renamed; what moved is being looked at aside, and that look's answer
    // tells the move's end.
    Pending,
    // What an earlier step of this move saw may have changed (a correction
    // of the last rename, a name taken again): the move starts anew.
    Again,
  };
  Outcome(Step next) : step(next) {}
  Outcome(MoveEnd ended) : step(Again), end(std::move(ended)) {}
  Outcome(MoveEnd::Kind kind, fileops::Status why = {}) : Outcome(MoveEnd{kind, std::move(why)}) {}
  Step step;  // where the move goes on
  std::optional<MoveEnd> end;
};

// What a rename will replace at the new name, if anything, and what making
// room there has seen so far.
struct Room {
  std::optional<ReplacedEntry> replaces = std::nullopt;
  std::string holderName = {};
  // The holder judged replaceable, as its last look found it.
  fileops::FileId replacedId = {};
  // A holder that was read and judged replaceable, kept open until just
  // before it is where files are moved by handle (Windows): nobody may write
  // or replace it meanwhile.
  HeldFile holderFile = {};
  // A holder was moved away first: a look made before then is stale.
  bool holderMoved = false;
  // Nothing bore the name at the last look, or nothing that may be replaced
  // (a directory, a link): it is taken only while free, and what the move
  // comes to where it is not.
  bool free = false;
  // What stands there and keeps the name where it is not free when taken;
  // none: room is made again.
  std::optional<MoveEnd> ifTaken = std::nullopt;
  // The rename was made with the rename that may replace.
  bool plainRename = false;
  // The looks at the name so far, and a holder that was to move first and
  // stayed.
  int looks = 0;
  std::optional<fileops::FileId> movedHolder = std::nullopt;
  // HolderFirst: the holder's reading.
  std::optional<Reading> holder = std::nullopt;
};

}  // namespace varnel
