#include "app/move.h"

#include <new>
#include <utility>

namespace varnel {

using fileops::EntryInfo;
using fileops::EntryKind;
using fileops::FileId;

namespace {

// How often the name a file wants is looked at anew when its holder changed
// between being looked at and being read (it vanished, became something else,
// or another file took its place).
constexpr int kHolderLooks = 4;

// How often a file's move makes room anew, its new name found held or taken
// again before the rename, before the name counts as held.
constexpr int kMoveAttempts = 4;

// The room replaces the holder `name`; what was seen before it is stale.
// Where the file read now stands, as the record of the run tells it.
record::End RecordedEnd(MoveEnd::Kind kind) {
  switch (kind) {
    case MoveEnd::Renamed: return record::End::Moved;
    // A rename was made, but of what cannot be told.
    case MoveEnd::KeptBySlipped:
    case MoveEnd::Unchecked:
    case MoveEnd::SlippedGone: return record::End::Unknown;
    case MoveEnd::NothingMoved:
    case MoveEnd::SlippedIn:
    case MoveEnd::SlippedInHolderGone:
    case MoveEnd::TwoNames:
    case MoveEnd::Gone:
    case MoveEnd::Held:
    case MoveEnd::Itself:
    case MoveEnd::Stale:
    case MoveEnd::UnreadableHolder:
    case MoveEnd::UnknownEntry:
    case MoveEnd::Refused:
    case MoveEnd::RefusedHeld:
    case MoveEnd::Unrecorded:
    case MoveEnd::HolderNotKept: return record::End::Unmoved;
  }
  return record::End::Unknown;
}

void Replacing(Room& room, ReplacedEntry what, const std::string& name, const fileops::FileId& id,
               HeldFile file = {}) {
  room.replacedId = id;
  room.replaces = what;
  room.holderName = name;
  room.holderFile = std::move(file);
  room.holderMoved = false;
  room.free = false;
}

}  // namespace

Moves::Moves(fileops::FileSystem& files, Report& report, ReadAhead& ahead, CandidateReader& reader,
             const RenameProtocol& protocol, const RunOptions& options)
    : files_(files),
      report_(report),
      ahead_(ahead),
      reader_(reader),
      protocol_(protocol),
      lookers_(files),
      // As readers do, threads that look cost more than they win back in a
      // folder too small to have readers.
      inline_(files, protocol.LooksAfterRename() &&
                         options.lookAside == LookAside::WhereLooksWait && ahead.readsAhead()),
      aside_(files, lookers_),
      // Only the looks after renames go aside, with the look at a file's own
      // name asked for early.
      looks_(protocol.LooksAfterRename() && options.lookAside == LookAside::Always
                 ? static_cast<Looks*>(&aside_)
                 : &inline_),
      record_(options.record) {}

Outcome Moves::Claim(const Mover& file) {
  const std::string& from = file.from;
  const std::string& to = file.reading.target;
  // What the last rename moved must be known before a step on its names.
  if (Checks(from) || Checks(to)) Resolve();
  // A name that differs only in letter case, where the file system ignores
  // it, is the file's own: a claim would merely respell it.
  if (!claims_ || files_.SameName(from, to)) return Outcome::LookFirst;
  // The last rename's correction, if it needs one, comes before this one,
  // as its lines do; so does a file it sends back to be read again.
  Resolve();
  if (readAgain_) return Outcome::LookFirst;
  Room none;
  return TakeWhileFree(file, none, Outcome::LookFirst);
}

Outcome Moves::TakeWhileFree(const Mover& file, Room& room, Outcome notTaken) {
  const std::string& from = file.from;
  const std::string& to = file.reading.target;
  fileops::FileSystem::Claim claim;
  PendingCheck check = Prepare(file);
  if (record_ != nullptr) {
    fileops::Status error;
    if (record_->BeforeMove(from, to, file.reading.id, error) == 0)
      return {MoveEnd::Unrecorded, error};
  }
  {
    const ReadAhead::HeldNames held = ahead_.Hold(from, to);
    claim = files_.RenameIfFree(file.reading.file.handle(), from.c_str(), to.c_str());
  }
  switch (claim.result) {
    case fileops::FileSystem::Claim::Renamed: return Moved(file, room, std::move(check));
    case fileops::FileSystem::Claim::Failed: return Refused(to, claim.error);
    case fileops::FileSystem::Claim::Gone: return MoveEnd::Gone;
    case fileops::FileSystem::Claim::Unsupported: claims_ = false; break;
    case fileops::FileSystem::Claim::Occupied:
    case fileops::FileSystem::Claim::LookFirst: break;
  }
  return notTaken;
}

LooksAside::Ticket Moves::AskOwnName(const std::string& name) {
  // Only where no rename takes a free name only is a file's own name looked
  // at before a rename to a free name.
  if (!claims_) return looks_->AskEarly(name);
  return {};
}

Outcome Moves::MakeRoom(const std::string& target, const FileId& id, Room& room) {
  // A name that another file took in the middle of a rename holds a file
  // that was never judged: it stays.
  if (unjudged_.contains(files_.NameKey(target))) return MoveEnd::Held;
  while (room.looks < kHolderLooks) {
    ++room.looks;
    const EntryInfo holder = Look(target);
    switch (holder.kind) {
      case EntryKind::Absent: room.free = true; return Outcome::Free;
      // A directory, a link, a pipe or a device is never replaced: what was
      // judged would not be what a plain rename replaces, were it removed
      // and a file put there meanwhile. The name is taken only if it is
      // free by the rename, with the rename that takes only a free name.
      case EntryKind::Directory:
      case EntryKind::NotRegular: {
        MoveEnd standing = holder.kind == EntryKind::Directory
                               ? MoveEnd{MoveEnd::Refused, files_.RenameRefusal(holder)}
                               : MoveEnd{MoveEnd::Held};
        if (!claims_) return standing;
        room.free = true;
        room.ifTaken = std::move(standing);
        return Outcome::Free;
      }
      case EntryKind::Failed: return {MoveEnd::UnknownEntry, holder.error};
      case EntryKind::Regular: break;
    }
    // The file itself under another spelling or another of its names; an
    // unrelated file that the name reaches only through its short name; a
    // holder that was to move first and stayed.
    if (holder.id == id) return MoveEnd::Itself;
    if (holder.alias || holder.id == room.movedHolder) return MoveEnd::Held;
    Reading held = reader_.Read(holder.name, Identify::Always);
    switch (held.status) {
      case ReadStatus::Read: break;
      case ReadStatus::Failed: return {MoveEnd::UnreadableHolder, held.error};
      case ReadStatus::OutOfMemory: throw std::bad_alloc();
      // Gone, no file any more, or written while it was read: looked at anew.
      case ReadStatus::Absent:
      case ReadStatus::NotRegular:
      case ReadStatus::Unsteady: continue;
    }
    // Not the file that was looked at: it was replaced meanwhile.
    if (held.id != holder.id) continue;
    if (!held.qualifies || held.target == target) {
      if (holder.readOnly) return MoveEnd::Held;
      // Names may change hands at any moment: the name must still lead to
      // the holder that was read, unwritten since, just before it is
      // replaced; one written since is judged again.
      const EntryInfo now = Look(target);
      if (now.kind == EntryKind::Failed) return {MoveEnd::UnknownEntry, now.error};
      if (now.kind != EntryKind::Regular || fileops::WrittenSince(now.id, held.id)) continue;
      // Where nothing the look sees tells the holder from one put in its
      // place, its text does: read again, it must be judged as it was.
      if (KnownByText(held.id) && !JudgedAlike(holder.name, held)) continue;
      Replacing(room, held.qualifies ? ReplacedEntry::SameName : ReplacedEntry::NoDeclaration,
                holder.name, now.id, std::move(held.file));
      return Outcome::Free;
    }
    // The holder is a declaration of its own that belongs elsewhere: it
    // moves first, if it may.
    room.holderName = holder.name;
    room.holder = std::move(held);
    return Outcome::HolderFirst;
  }
  // The holder kept changing under us.
  return MoveEnd::Held;
}

Outcome Moves::Rename(const Mover& file, Room& room, const LooksAside::Ticket& ownName) {
  const std::string& from = file.from;
  const std::string& to = file.reading.target;
  // A correction of the last rename may have changed what the steps so far
  // saw: with a rename that replaces, they are taken anew.
  if (Resolve()) return Outcome::Again;
  // So must the file's own name, where the protocol asks: if another file
  // was put there since it was read, nothing is renamed for it. Without a
  // rename to a free name only (a share) that file would keep a name it was
  // never judged for.
  if (protocol_.LooksAtOwnNameFirst(room, claims_)) {
    // The look asked for early still stands where no holder was replaced or
    // moved away since it was asked for.
    const bool early = ownName && !room.replaces && !room.holderMoved;
    const EntryInfo now = early ? lookers_.Answer(ownName) : Look(from, LookFor::Identity);
    if (now.kind == EntryKind::Failed) return {MoveEnd::UnknownEntry, now.error};
    if (now.kind != EntryKind::Regular || now.id != file.reading.id) return MoveEnd::NothingMoved;
  }
  // The holder's own handle would keep it from being replaced. What is left
  // is the window of the one call.
  room.holderFile.Close();
  // A name found free (a holder moved away, say) may have been taken since:
  // it is taken only while it is free, or what came was never judged. Only
  // without such renames is the window of the one call left.
  if (room.free && claims_)
    return TakeWhileFree(file, room, room.ifTaken ? Outcome(*room.ifTaken) : Outcome::Again);
  // Without such renames nothing but a name found free is taken plainly.
  if (room.free && room.ifTaken) return *room.ifTaken;
  fileops::Status status;
  PendingCheck check = Prepare(file);
  // --keep: the move in the record, and the holder judged kept where it can
  // be brought back, or it is not replaced.
  std::uint64_t seq = 0;
  if (record_ != nullptr) {
    fileops::Status error;
    seq = record_->BeforeMove(from, to, file.reading.id, error);
    if (seq == 0) return {MoveEnd::Unrecorded, error};
    if (room.replaces) {
      switch (record_->KeepHolder(seq, to, room.replacedId, error)) {
        case RunRecord::Kept::Yes: break;
        case RunRecord::Kept::Changed: return Outcome::Again;
        case RunRecord::Kept::No: return {MoveEnd::HolderNotKept, error};
      }
    }
  }
  room.plainRename = true;
  {
    const ReadAhead::HeldNames held = ahead_.Hold(from, to);
    status = files_.Rename(file.reading.file.handle(), from.c_str(), to.c_str());
  }
  if (!status.ok()) {
    if (record_ != nullptr && room.replaces) record_->DropKept(seq);
    return Refused(to, status);
  }
  return Moved(file, room, std::move(check));
}

// All that telling a rename's end needs is made before the rename: after it,
// nothing is allocated before its line is written, so that a run out of
// memory still tells every rename it made. Where the look after the rename
// goes aside, that is the whole record of the pending check, but for what
// the rename itself gives.
PendingCheck Moves::Prepare(const Mover& file) {
  PendingCheck check;
  if (resolving_ || file.depth != 0) return check;
  check.look = looks_->PrepareAfter(file.reading.target);
  if (!check.look) return check;
  check.from = file.from;
  check.to = file.reading.target;
  check.fromKey = files_.NameKey(file.from);
  check.toKey = files_.NameKey(file.reading.target);
  check.readAgain = file.readAgain;
  return check;
}

// After a rename that was granted. Where a rename moves whatever bears the
// name by then, the new name must lead to the file that was read: if it does
// not, another file took the old name between the last look and the rename.
// That file goes back to its name if it is free; if it cannot, it keeps the
// new name, which then is never given up in this run. The end is told here,
// at once.
//
// Where looks go aside, the look after the rename is asked for here and
// becomes the pending check (`check`, prepared before the rename); only one
// is out at a time, that of a file whose turn it was.
Outcome Moves::Moved(const Mover& file, Room& room, PendingCheck check) {
  const std::string& to = file.reading.target;
  if (!protocol_.LooksAfterRename()) return Tell(file.from, to, MoveEnd::Renamed, room);
  // A holder moved first is checked at once: the file that wanted its name
  // goes on with what it finds there.
  if (check.look) {
    check.id = file.reading.id;
    check.room = std::move(room);
    lookers_.Send(check.look);
    checking_.emplace(std::move(check));
    return Outcome::Pending;
  }
  return Verified(file.from, to, file.reading.id, room, nullptr);
}

// The end of a rename from what the look at its new name finds, `now` or a
// look made here, told at once. Out of memory before the end is known, the
// rename was made and nothing moved back: its line is told, then the run
// ends.
MoveEnd Moves::Verified(const std::string& from, const std::string& to, const FileId& id,
                        const Room& room, const EntryInfo* now) {
  std::optional<MoveEnd> outcome;
  try {
    outcome.emplace(now != nullptr ? Checked(from, to, id, room, *now)
                                   : Checked(from, to, id, room, Look(to, LookFor::Identity)));
  } catch (const std::bad_alloc&) {
    report_.Renamed(from, to, room);
    throw;
  }
  return Tell(from, to, std::move(*outcome), room);
}

// What the look `now` at the new name after a rename makes of it.
MoveEnd Moves::Checked(const std::string& from, const std::string& to, const FileId& id,
                       const Room& room, const EntryInfo& now) {
  // A rename between two names of one file changes nothing and is granted:
  // one of the names was made another name of the file the other leads to
  // meanwhile. Only a rename that may replace can meet that, and only a file
  // with more names than it had: the file read, with a name more than when
  // it was read, or another file with more than one. If that file is the one
  // read, the holder judged was replaced by another name of it; if not, the
  // file's own name was, and nothing moved. (Files with names elsewhere, as a
  // copy made of hard links has, cost no look.)
  bool elsewhere = false;
  const std::uint64_t links = now.id.links;
  const bool gainedName =
      now.id == id ? links == 0 || id.links == 0 || links > id.links : links != 1;
  if (now.kind == EntryKind::Regular && room.plainRename && gainedName) {
    const EntryInfo old = Look(from, LookFor::Identity);
    if (old.kind == EntryKind::Regular && old.id == now.id)
      return now.id == id ? MoveEnd::TwoNames : MoveEnd::NothingMoved;
  }
  if (now.kind == EntryKind::Regular && KnownByText(id)) {
    // Where nothing a rename keeps tells the file read from one put at the
    // old name meanwhile, its text does: the file that bears the name now
    // gives it.
    const Reading again = reader_.Read(to, Identify::IfItMoves);
    if (again.status == ReadStatus::OutOfMemory) throw std::bad_alloc();
    if (again.status == ReadStatus::Failed) return {MoveEnd::Unchecked, again.error};
    // Taken from the new name before it could be read: what moved cannot be
    // told.
    if (again.status == ReadStatus::Absent) return {MoveEnd::Unchecked, fileops::NoSuchEntry()};
    if (again.status == ReadStatus::Read && again.qualifies && again.target == to)
      return MoveEnd::Renamed;
    // A declaration that belongs elsewhere: where it cannot go back, it is
    // named for what it is.
    elsewhere = again.status == ReadStatus::Read && again.qualifies;
  } else if (now.kind == EntryKind::Regular && now.id == id) {
    return MoveEnd::Renamed;
  }
  if (now.kind != EntryKind::Failed && now.kind != EntryKind::Absent && claims_) {
    switch (files_.RenameIfFree(HeldFile::kClosed, to.c_str(), from.c_str()).result) {
      case fileops::FileSystem::Claim::Renamed:
        return room.replaces ? MoveEnd::SlippedInHolderGone : MoveEnd::SlippedIn;
      // What moved was taken from the new name since the look.
      case fileops::FileSystem::Claim::Gone: return MoveEnd::SlippedGone;
      default: break;
    }
  }
  // The rename stands, whatever it moved.
  if (now.kind == EntryKind::Failed) return {MoveEnd::Unchecked, now.error};
  // Whatever moved was taken from the new name before the look: what it was
  // cannot be told.
  if (now.kind == EntryKind::Absent) return {MoveEnd::Unchecked, fileops::NoSuchEntry()};
  MoveEnd kept{MoveEnd::KeptBySlipped};
  kept.belongsElsewhere = elsewhere;
  return kept;
}

// Tells the end of a rename. A name that another file took in the middle of
// it is remembered after its lines: a run out of memory tells them first.
MoveEnd Moves::Tell(const std::string& from, const std::string& to, MoveEnd outcome,
                    const Room& room) {
  report_.Tell(from, to, outcome, room);
  // After the line: the record's end is written with its next write.
  if (record_ != nullptr) record_->Ended(from, to, RecordedEnd(outcome.kind));
  if (outcome.kind == MoveEnd::KeptBySlipped || outcome.kind == MoveEnd::Unchecked) {
    const std::string key = files_.NameKey(to);
    // A file kept at the new name whose text was read there and gives
    // another name is read and handled for what it is, once for a name: the
    // driver takes it from here.
    if (outcome.kind == MoveEnd::KeptBySlipped && outcome.belongsElsewhere && !readAgain_ &&
        renamedAgain_.insert(key).second) {
      readAgain_ = to;
    } else {
      unjudged_.insert(key);
    }
  }
  outcome.told = true;
  return outcome;
}

bool Moves::Resolve() {
  if (!checking_ || resolving_) return false;
  PendingCheck check = std::move(*checking_);
  checking_.reset();
  // What the correction does is not itself looked at aside.
  resolving_ = true;
  struct Done {
    bool& resolving;
    ~Done() { resolving = false; }
  } done{resolving_};
  const EntryInfo* now = nullptr;
  try {
    now = &lookers_.Answer(check.look);
  } catch (const std::bad_alloc&) {
    // The look ran out of memory: the rename was made all the same.
    checking_ = std::move(check);
    Abandon();
    throw;
  }
  const MoveEnd outcome = Verified(check.from, check.to, check.id, check.room, now);
  // The file that slipped in and went back is read and handled in its
  // place: the driver takes it from here.
  if (outcome.kind == MoveEnd::SlippedIn && check.readAgain) readAgain_ = std::move(check.from);
  return outcome.kind != MoveEnd::Renamed;
}

bool Moves::Checks(const std::string& name) const {
  if (!checking_) return false;
  const std::string key = files_.NameKey(name);
  return key == checking_->toKey || key == checking_->fromKey;
}

void Moves::Abandon() {
  if (!checking_) return;
  const PendingCheck check = std::move(*checking_);
  checking_.reset();
  report_.Renamed(check.from, check.to, check.room);
}

bool Moves::KnownByText(const FileId& id) const {
  return id.birth == 0 && files_.KnowsFilesByText();
}

// The holder at `name`, read again, is judged as `held` was: no declaration
// then and now, or a declaration of the same name.
bool Moves::JudgedAlike(const std::string& name, const Reading& held) {
  const Reading again = reader_.Read(name, Identify::IfItMoves);
  if (again.status == ReadStatus::OutOfMemory) throw std::bad_alloc();
  return again.status == ReadStatus::Read && again.qualifies == held.qualifies &&
         (!held.qualifies || again.target == held.target);
}

bool Moves::StillBears(const std::string& name, const FileId& id) {
  const EntryInfo now = Look(name, LookFor::Identity);
  // A look that fails says nothing: the name is taken to lead where it led.
  return now.kind == EntryKind::Failed || (now.kind == EntryKind::Regular && now.id == id);
}

// A refusal; the name still counts as held if something stands there.
MoveEnd Moves::Refused(const std::string& to, const fileops::Status& status) {
  const EntryInfo holder = Look(to, LookFor::Identity);
  if (holder.kind == EntryKind::Regular || holder.kind == EntryKind::NotRegular)
    return {MoveEnd::RefusedHeld, status};
  return {MoveEnd::Refused, status};
}

EntryInfo Moves::Look(const std::string& name, LookFor what) {
  if (Checks(name)) Resolve();
  EntryInfo info = looks_->Now(name, what);
  if (looks_ == &inline_ && inline_.Wait()) looks_ = &aside_;
  return info;
}

Move::Next Move::Step() {
  switch (state_) {
    case State::Claim: return Made(moves_.Claim(file_));
    case State::MakeRoom:
      // A file that slipped in at the last rename's old name and went back,
      // found out on the way here, is handled first: its lines come first.
      if (moves_.ReadAgainPending()) return {Next::Kind::SettleFirst};
      if (++attempts_ > kMoveAttempts) return End(MoveEnd::Held);
      // The look at the file's own name, asked for early where it is made
      // aside, stands for the first try only.
      ownName_ = attempts_ == 1 ? moves_.AskOwnName(file_.from) : LooksAside::Ticket{};
      room_ = {};
      return Made(moves_.MakeRoom(file_.reading.target, file_.reading.id, room_));
    case State::RoomAgain:
      return Made(moves_.MakeRoom(file_.reading.target, file_.reading.id, room_));
    case State::Rename: return Made(moves_.Rename(file_, room_, ownName_));
    case State::Done: break;
  }
  return End(MoveEnd::Held);
}

// The state a step's outcome leads to. Claim gives LookFirst or an end;
// MakeRoom Free, HolderFirst or an end; Rename Again, Pending or an end.
Move::Next Move::Made(Outcome outcome) {
  if (outcome.end) return End(std::move(*outcome.end));
  switch (outcome.step) {
    case Outcome::LookFirst:
    case Outcome::Again: state_ = State::MakeRoom; return {};
    case Outcome::Free: state_ = State::Rename; return {};
    case Outcome::HolderFirst: {
      Next next{Next::Kind::HolderFirst, room_.holderName, std::move(room_.holder)};
      room_.holder.reset();
      return next;
    }
    case Outcome::Pending: state_ = State::Done; return {Next::Kind::Pending};
  }
  return End(MoveEnd::Held);
}

void Move::HolderMoved(const FileId& id) {
  room_.movedHolder = id;
  room_.holderMoved = true;
  state_ = State::RoomAgain;
}

// The name counts as held: the next step ends the move so.
void Move::HolderStays() {
  state_ = State::Done;
}

Move::Next Move::End(MoveEnd outcome) {
  state_ = State::Done;
  // The new name leads to the file read: it is the file's own (another
  // spelling, another of its names) while its name still leads to it too;
  // otherwise the file was moved there since it was read (two names
  // swapped), and what bears its name now was never read.
  if (outcome.kind == MoveEnd::Itself && !moves_.StillBears(file_.from, file_.reading.id))
    outcome = MoveEnd::Stale;
  Next next{Next::Kind::End};
  next.end = std::move(outcome);
  return next;
}

}  // namespace varnel
