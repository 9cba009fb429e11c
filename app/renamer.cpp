#include "app/renamer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/looks_aside.h"
#include "app/read_ahead.h"
#include "app/reader.h"
#include "fileops/platform.h"
#include "naming/target_name.h"

namespace varnel {
namespace {

using fileops::EntryInfo;
using fileops::EntryKind;
using fileops::FileId;

// Eight bytes of a name from `at`, as a number that orders as the bytes do
// with ASCII letters upper-cased; bytes past the end count as 0.
std::uint64_t UpperWord(const std::string& s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  std::uint64_t word = 0;
  if (s.size() - at >= 8) {
    // The compiler makes this one load.
    for (std::size_t j = 0; j < 8; ++j) word = word << 8 | p[j];
  } else {
    for (std::size_t j = 0; j < 8; ++j) word = word << 8 | (at + j < s.size() ? p[j] : 0u);
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  // Per byte: the high bit set where the byte is 'a' to 'z' (and below 0x80).
  const std::uint64_t low7 = word & ~kHigh;
  const std::uint64_t fromA = low7 + (0x80 - 'a') * kOnes;
  const std::uint64_t pastZ = low7 + (0x80 - 'z' - 1) * kOnes;
  const std::uint64_t lower = fromA & ~pastZ & ~word & kHigh;
  return word ^ (lower >> 2);  // 0x80 >> 2 is the bit that tells 'a' from 'A'
}

// Handling order: names compared byte by byte with ASCII letters upper-cased,
// ties broken by the plain bytes, so that the outcome never depends on the
// order in which the file system lists them. Compared eight bytes at a time:
// byte by byte, sorting 20,000 names took a tenth of a steady pass.
bool HandledBefore(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t x = UpperWord(a, i), y = UpperWord(b, i);
    if (x != y) {
      // Past the shorter name's end its zero bytes may differ from the
      // other's bytes: there the shorter name comes first whatever they are.
      if (n - i < 8) {
        const int shift = static_cast<int>(8 * (8 - (n - i)));
        if (x >> shift != y >> shift) return x >> shift < y >> shift;
        break;
      }
      return x < y;
    }
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A holder of a wanted name is moved to its own canonical name first; a chain
// of such holders longer than this is left as it stands, so that the depth of
// the recursion stays bounded.
constexpr int kMaxChain = 200;

// How often the name a file wants is looked at anew when its holder changed
// between being looked at and being read (it vanished, became something else,
// or another file took its place).
constexpr int kHolderLooks = 4;

// What came of a step in settling a file that is to move: its claim of the
// new name, the room made at the name, or its rename. Settle reports it.
struct Outcome {
  enum Kind {
    LookFirst,         // the claim: the name is held, or cannot be claimed so
    Free,              // the name may be given; the Room says what it replaces
    Renamed,           // the file bears its new name
    // Renamed, but what moved was a file put at the old name meanwhile: it
    // keeps the new name, which is never given up in this run.
    KeptBySlipped,
    Unchecked,         // renamed, but whether the file that was read moved cannot be told
    NothingMoved,      // a file was put at the old name before the rename: nothing was renamed
    SlippedIn,         // a file was put at the old name, moved, and went back
    SlippedInHolderGone,  // the same, but the holder of the new name was replaced
    Gone,              // the file went since it was read
    Held,              // a file that stays holds the name
    UnreadableHolder,  // the holder cannot be read, so whether it may go is not known
    UnknownEntry,      // what stands at a name cannot be looked at
    Refused,           // the rename was refused
    RefusedHeld,       // the same, and something stands at the new name
    Checking,          // renamed; what moved is being looked at aside
    // A look made aside before the rename came back changing what an
    // earlier step of this file's saw: the file is settled anew.
    Again,
  };
  // A step that did not fail returns its kind alone.
  Outcome(Kind outcome, fileops::Status why = {}) : kind(outcome), error(std::move(why)) {}
  Kind kind;
  fileops::Status error;  // why, where a step failed
};

// What a rename will replace at the new name, if anything.
struct Room {
  std::optional<ReplacedEntry> replaces = std::nullopt;
  std::string holderName = {};
  // A holder that was read and judged replaceable, kept open until just
  // before it is where files are moved by handle (Windows): nobody may write
  // or replace it meanwhile.
  HeldFile holderFile = {};
  // A holder was moved away first: a look made before then is stale.
  bool holderMoved = false;
  // Nothing bore the name at the last look: it is taken only while free.
  bool free = false;
};

// A driver's look that takes this long waits on a round trip to a server,
// not on the system's caches (a cached local look takes a few microseconds,
// one on a share 0.3 ms and more). Below it a look made aside costs more than
// it saves: each handing over waits for a thread to wake, and a local rename
// pass of 20,000 files took 2.3 s with its looks aside, 0.54 s without.
constexpr std::chrono::microseconds kWaitingLook{100};
// So many such looks in a row, and the looks go aside.
constexpr int kWaitingLooks = 8;

// A rename whose look after it is made aside, until it is in.
struct Check {
  std::string from, to, fromKey, toKey;
  FileId id;
  Room room;
  bool readAgain = false;
  LooksAside::Ticket look;
};

// What settling a file left to the turn that read it.
enum class Settled {
  Done,       // the file may be closed
  ReadAgain,  // another file slipped in at the name and went back: it is read
  Checking,   // the look after its rename is out
};

class Run {
 public:
  Run(fileops::FileSystem& files, Console& console, const RunOptions& options, ReadAhead& ahead,
      std::size_t candidates)
      : files_(files),
        console_(console),
        options_(options),
        reader_(files, options.firstReadSize, options.verbose, KeepFiles::ToMove(files)),
        ahead_(ahead),
        byHandle_(files.MovesByHandle()),
        looks_(files),
        // Moved by handle, no file needs a look after its rename.
        aside_(!byHandle_ && options.lookAside == LookAside::Always),
        // As readers do, threads that look cost more than they win back in a
        // folder too small to have readers.
        timesLooks_(!byHandle_ && options.lookAside == LookAside::WhereLooksWait &&
                    ahead.readsAhead()) {
    // Room for the two names of every file that moves: growing the sets as
    // they came took a twentieth of a pass that renames 20,000 files.
    turned_.reserve(candidates);
    given_.reserve(candidates);
  }

  // Whether the file at a name has been handled already: the run gave it
  // this name, or it had its turn as the holder of a name another file
  // wanted. Its own turn then passes without a look at it. A turn is known
  // by the very name it was taken under: in a folder that tells letter case
  // apart, A.xml and a.xml are two files, and each has its turn.
  bool Handled(const std::string& name) {
    // Whether the name was given is known once the look after its rename
    // is in.
    if (Checks(name)) Resolve();
    return turned_.contains(name) || given_.contains(files_.NameKey(name));
  }

  // The turn of a listed name, with what reading it gave.
  void Turn(const std::string& name, Reading reading, bool readAhead) {
    // Moved by handle, a file read ahead comes kept open by its reader, and
    // is moved through that handle; one whose handle was closed (a holder
    // already moved: its turn passes before this) would be read again.
    // Elsewhere every file is closed once read, and the looks by name tell
    // by its FileId whether its name still leads to it.
    if (readAhead && byHandle_ && reading.Moves(name) && !reading.file.open())
      reading = reader_.Read(name, Identify::IfItMoves);
    Handle(name, std::move(reading), true);
  }

  // The end of the run: the last look made aside comes in.
  void Finish() { Resolve(); }

  // The run ends for want of memory: a rename whose look after it is still
  // out was made, and its line is printed; nothing more is changed.
  void Abandon() {
    if (!checking_) return;
    const Check check = std::move(*checking_);
    checking_.reset();
    Renamed(check.from, check.to, check.room);
  }

  std::int32_t renamedCount() const { return renamedCount_; }

 private:
  // Settles what reading a file gave; `readAgain`: once, a file that slipped
  // in at the name and went back is read and handled in its place.
  void Handle(const std::string& name, Reading reading, bool readAgain) {
    for (;; readAgain = false) {
      switch (reading.status) {
        case ReadStatus::Read:
          switch (Settle(name, reading, 0, readAgain)) {
            case Settled::ReadAgain: break;
            case Settled::Done: return;
            case Settled::Checking: return;
          }
          break;
        case ReadStatus::Failed: Lines().CannotRead(name, reading.error.reason()); return;
        case ReadStatus::OutOfMemory: throw std::bad_alloc();
        // Gone, or no regular file any more, since it was listed.
        case ReadStatus::Absent:
        case ReadStatus::NotRegular: return;
      }
      // Another file slipped in at the name before the rename and went back:
      // it is read and handled in its place, once.
      reading = reader_.Read(name, Identify::IfItMoves);
    }
  }

  // Gives a file that has been read its canonical name, or reports why it
  // keeps its own.
  Settled Settle(const std::string& name, Reading& reading, int depth, bool readAgain = false) {
    // A file left where it is would be left there again if met once more;
    // only one that sets out for another name must not be handled twice.
    if (!reading.Moves(name)) {
      if (options_.verbose)
        Lines().LeftAlone(name, {reading.verdict, reading.verdictDetail}, reading.target);
      return Settled::Done;
    }
    turned_.insert(name);
    const std::string& target = reading.target;
    if (!IsPortableFileName(target)) {
      Lines().RefusedName(name, target);
      return Settled::Done;
    }
    if (reading.cutLength > 0) {
      Lines().NameTooLong(name, target, reading.cutLength, fileops::NameTooLong().reason());
      return Settled::Done;
    }
    // What the last rename moved must be known before a step on its names.
    if (Checks(name) || Checks(target)) Resolve();
    Room room;
    Outcome outcome = Claim(name, reading, depth);
    // A name found free that was taken again before the rename is looked at
    // anew, so many times at most.
    int looks = 0;
    for (bool first = true; outcome.kind == Outcome::LookFirst; first = false) {
      if (++looks > kHolderLooks) {
        outcome = Outcome::Held;
        break;
      }
      // Without renames to a free name only, the file's own name is looked at
      // before the rename: aside, while the driver looks at the new name.
      LooksAside::Ticket ownName;
      if (first && aside_ && !claims_) ownName = looks_.Ask(name);
      room = {};
      outcome = MakeRoom(target, reading.id, depth, room);
      if (outcome.kind == Outcome::Free) outcome = Rename(name, reading, room, ownName, depth);
      if (outcome.kind == Outcome::Again) outcome = Outcome::LookFirst;
    }
    if (outcome.kind == Outcome::Checking) {
      checking_->room = std::move(room);
      checking_->readAgain = readAgain;
      return Settled::Checking;
    }
    Report(name, target, outcome, room);
    return outcome.kind == Outcome::SlippedIn && readAgain ? Settled::ReadAgain : Settled::Done;
  }

  // The lines of an outcome; a rename is counted and remembered here.
  void Report(const std::string& from, const std::string& to, const Outcome& outcome,
              const Room& room) {
    switch (outcome.kind) {
      case Outcome::LookFirst:
      case Outcome::Free:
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
        Lines().ChangedWhileRenamed(from, to, Console::Slipped::NothingMoved);
        break;
      // The line names both moves, the rename and the move back.
      case Outcome::SlippedIn:
        Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBack);
        break;
      case Outcome::SlippedInHolderGone:
        Lines().ChangedWhileRenamed(from, to, Console::Slipped::MovedBackHolderGone);
        break;
      case Outcome::Gone: break;  // since it was read
      case Outcome::Held: Lines().Occupied(to); break;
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

  // Free when `target` may be given to the file `id`: it is free, or its
  // holder may be replaced (then held open in `room`), or its holder has
  // been moved to its own canonical name. Only "no such entry" means free: a
  // look that fails is an obstacle.
  Outcome MakeRoom(const std::string& target, const FileId& id, int depth, Room& room) {
    // A name that another file took in the middle of a rename holds a file
    // that was never judged: it stays.
    if (unjudged_.contains(files_.NameKey(target))) return Outcome::Held;
    std::optional<FileId> movedHolder;
    for (int look = 0; look < kHolderLooks; ++look) {
      const EntryInfo holder = Look(target);
      switch (holder.kind) {
        // Holds no file: the rename says what it makes of it.
        case EntryKind::Absent: room.free = true; return Outcome::Free;
        case EntryKind::Directory: return Outcome::Free;
        // A link, pipe or device: replaced unread, but never through another
        // of its names.
        case EntryKind::NotRegular:
          if (holder.readOnly || holder.alias) return Outcome::Held;
          room = {ReplacedEntry::NoRegularFile, holder.name};
          return Outcome::Free;
        case EntryKind::Failed: return {Outcome::UnknownEntry, holder.error};
        case EntryKind::Regular: break;
      }
      // The file itself under another spelling or another of its names; an
      // unrelated file that the name reaches only through its short name; a
      // holder that was to move first and stayed.
      if (holder.id == id || holder.alias || holder.id == movedHolder) return Outcome::Held;
      Reading held = reader_.Read(holder.name, Identify::Always);
      switch (held.status) {
        case ReadStatus::Read: break;
        case ReadStatus::Failed: return {Outcome::UnreadableHolder, held.error};
        case ReadStatus::OutOfMemory: throw std::bad_alloc();
        case ReadStatus::Absent:
        case ReadStatus::NotRegular: continue;
      }
      // Not the file that was looked at: it was replaced meanwhile.
      if (held.id != holder.id) continue;
      if (!held.qualifies || held.target == target) {
        if (holder.readOnly) return Outcome::Held;
        // Names may change hands at any moment: the name must still lead
        // to the holder that was read, unwritten since, just before it is
        // replaced; one written since is judged again.
        const EntryInfo now = Look(target);
        if (now.kind == EntryKind::Failed) return {Outcome::UnknownEntry, now.error};
        if (now.kind != EntryKind::Regular || fileops::WrittenSince(now.id, held.id)) continue;
        room = {held.qualifies ? ReplacedEntry::SameName : ReplacedEntry::NoDeclaration,
                holder.name, std::move(held.file)};
        return Outcome::Free;
      }
      // The holder is a declaration of its own that belongs elsewhere: it is
      // moved first, unless it has had its turn or the chain runs too long.
      if (Handled(holder.name) || depth + 1 >= kMaxChain) return Outcome::Held;
      (void)Settle(holder.name, held, depth + 1);
      movedHolder = held.id;
      room.holderMoved = true;
    }
    // The holder kept changing under us.
    return Outcome::Held;
  }

  // Takes the new name if nothing bears it: most new names are free, and
  // then one call settles it. LookFirst when the name is held, or cannot be
  // claimed so, and its holder must be looked at.
  Outcome Claim(const std::string& from, const Reading& reading, int depth) {
    const std::string& to = reading.target;
    // A name that differs only in letter case, where the file system ignores
    // it, is the file's own: a claim would merely respell it.
    if (!claims_ || files_.NameKey(from) == files_.NameKey(to)) return Outcome::LookFirst;
    // The last rename's correction, if it needs one, comes before this one,
    // as its lines do.
    Resolve();
    fileops::FileSystem::Claim claim;
    {
      const ReadAhead::HeldNames held = ahead_.Hold(from, to);
      claim = files_.RenameIfFree(reading.file.handle(), from.c_str(), to.c_str());
    }
    switch (claim.result) {
      case fileops::FileSystem::Claim::Renamed: return Moved(from, reading, {}, depth);
      case fileops::FileSystem::Claim::Failed: return Refused(to, claim.error);
      case fileops::FileSystem::Claim::Gone: return Outcome::Gone;
      case fileops::FileSystem::Claim::Unsupported: claims_ = false; break;
      case fileops::FileSystem::Claim::Occupied:
      case fileops::FileSystem::Claim::LookFirst: break;
    }
    return Outcome::LookFirst;
  }

  // Renames, replacing what bears the new name. `ownName`: a look at the
  // file's own name, asked for before the room was made.
  Outcome Rename(const std::string& from, const Reading& reading, Room& room,
                 const LooksAside::Ticket& ownName, int depth) {
    const std::string& to = reading.target;
    // A correction of the last rename may have changed what the steps so far
    // saw: with a rename that replaces, they are taken anew.
    if (Resolve()) return Outcome::Again;
    // So must the file's own name: if another file was put there since it
    // was read, nothing is renamed for it. Only where the new name was free
    // and a file that slipped in can be put back (a rename to a free name
    // only) does the look after the rename do instead. Without such renames
    // (a share) that file would keep a name it was never judged for.
    if (room.replaces || byHandle_ || !claims_) {
      // The look asked for early still stands where no holder was replaced
      // or moved away since it was asked for.
      const bool early = ownName && !room.replaces && !room.holderMoved;
      const EntryInfo now = early ? looks_.Answer(ownName) : Look(from, Wanted::Identity);
      if (now.kind == EntryKind::Failed) return {Outcome::UnknownEntry, now.error};
      if (now.kind != EntryKind::Regular || now.id != reading.id) return Outcome::NothingMoved;
    }
    // The holder's own handle would keep it from being replaced. What is
    // left is the window of the one call.
    room.holderFile.Close();
    // A name found free (a holder moved away, say) may have been taken
    // since: it is taken only while it is free, or what came was never
    // judged. Only without such renames is the window of the one call left.
    if (room.free && claims_) {
      fileops::FileSystem::Claim claim;
      {
        const ReadAhead::HeldNames held = ahead_.Hold(from, to);
        claim = files_.RenameIfFree(reading.file.handle(), from.c_str(), to.c_str());
      }
      switch (claim.result) {
        case fileops::FileSystem::Claim::Renamed: return Moved(from, reading, room, depth);
        case fileops::FileSystem::Claim::Failed: return Refused(to, claim.error);
        case fileops::FileSystem::Claim::Gone: return Outcome::Gone;
        case fileops::FileSystem::Claim::Unsupported: claims_ = false; return Outcome::Again;
        case fileops::FileSystem::Claim::Occupied:
        case fileops::FileSystem::Claim::LookFirst: return Outcome::Again;
      }
    }
    fileops::Status status;
    {
      const ReadAhead::HeldNames held = ahead_.Hold(from, to);
      status = files_.Rename(reading.file.handle(), from.c_str(), to.c_str());
    }
    if (!status.ok()) return Refused(to, status);
    return Moved(from, reading, room, depth);
  }

  // After a rename that was granted. Where a rename moves whatever bears the
  // name by then, the new name must lead to the file that was read: if it
  // does not, another file took the old name between the last look and the
  // rename. That file goes back to its name if it is free; if it cannot, it
  // keeps the new name, which then is never given up in this run.
  //
  // Where looks go aside, the look after the rename is asked for here and
  // its answer taken before any step on either name, any line, and the next
  // rename; only one is out at a time, that of a file whose turn it was.
  Outcome Moved(const std::string& from, const Reading& reading, const Room& room, int depth) {
    const std::string& to = reading.target;
    if (byHandle_) return Outcome::Renamed;
    // A holder moved first is checked at once: the file that wanted its name
    // goes on with what it finds there.
    if (aside_ && !resolving_ && depth == 0) {
      checking_.emplace();
      checking_->from = from;
      checking_->to = to;
      checking_->fromKey = files_.NameKey(from);
      checking_->toKey = files_.NameKey(to);
      checking_->id = reading.id;
      checking_->look = looks_.Ask(to);
      return Outcome::Checking;
    }
    return Checked(from, to, reading.id, room, Look(to, Wanted::Identity));
  }

  // What the look `now` at the new name after a rename makes of it.
  Outcome Checked(const std::string& from, const std::string& to, const FileId& id,
                  const Room& room, const EntryInfo& now) {
    if (now.kind == EntryKind::Regular && now.id == id) return Outcome::Renamed;
    if (now.kind != EntryKind::Failed && now.kind != EntryKind::Absent && claims_ &&
        files_.RenameIfFree(HeldFile::kClosed, to.c_str(), from.c_str()).result ==
            fileops::FileSystem::Claim::Renamed)
      return room.replaces ? Outcome::SlippedInHolderGone : Outcome::SlippedIn;
    // The rename stands, whatever it moved.
    unjudged_.insert(files_.NameKey(to));
    if (now.kind == EntryKind::Failed) return {Outcome::Unchecked, now.error};
    // Whatever moved was taken from the new name before the look: what it
    // was cannot be told.
    if (now.kind == EntryKind::Absent) return {Outcome::Unchecked, fileops::NoSuchEntry()};
    return Outcome::KeptBySlipped;
  }

  // The look after the last rename, once it is in: its lines, and the
  // correction it calls for. True when anything was corrected.
  bool Resolve() {
    if (!checking_ || resolving_) return false;
    Check check = std::move(*checking_);
    checking_.reset();
    // What the correction does is not itself looked at aside.
    resolving_ = true;
    struct Done {
      bool& resolving;
      ~Done() { resolving = false; }
    } done{resolving_};
    EntryInfo now;
    try {
      now = looks_.Answer(check.look);
    } catch (const std::bad_alloc&) {
      // The look ran out of memory: the rename was made all the same.
      checking_ = std::move(check);
      Abandon();
      throw;
    }
    const Outcome outcome = Checked(check.from, check.to, check.id, check.room, now);
    Report(check.from, check.to, outcome, check.room);
    if (outcome.kind == Outcome::SlippedIn && check.readAgain)
      Handle(check.from, reader_.Read(check.from, Identify::IfItMoves), false);
    return outcome.kind != Outcome::Renamed;
  }

  // Whether the look after the last rename is still out for this name.
  bool Checks(const std::string& name) const {
    if (!checking_) return false;
    const std::string key = files_.NameKey(name);
    return key == checking_->toKey || key == checking_->fromKey;
  }

  // The console, once every line before is known.
  Console& Lines() {
    Resolve();
    return console_;
  }

  // A look of the driver's own; timed, until the looks go aside. A holder's
  // permissions decide; elsewhere only which entry the name leads to does.
  enum class Wanted { Attributes, Identity };
  EntryInfo Look(const std::string& name, Wanted wanted = Wanted::Attributes) {
    const auto look = [&] {
      return wanted == Wanted::Identity ? files_.LookUp(name.c_str())
                                        : files_.Inspect(name.c_str());
    };
    if (!timesLooks_ || aside_) return look();
    const auto start = std::chrono::steady_clock::now();
    EntryInfo info = look();
    if (std::chrono::steady_clock::now() - start < kWaitingLook) waitingLooks_ = 0;
    else if (++waitingLooks_ >= kWaitingLooks) aside_ = true;
    return info;
  }

  void Renamed(const std::string& from, const std::string& to, const Room& room) {
    console_.Renamed(from, to);
    ++renamedCount_;
    given_.insert(files_.NameKey(to));
    if (options_.verbose) Track(from, to, room);
  }

  // Verbose: says what the rename replaced, and keeps track of the name each
  // moved file had when the run began.
  void Track(const std::string& from, const std::string& to, const Room& room) {
    if (room.replaces) console_.Replaced(Origin(room.holderName), *room.replaces);
    std::string origin = Origin(from);
    origin_.erase(files_.NameKey(from));
    origin_[files_.NameKey(to)] = std::move(origin);
  }
  std::string Origin(const std::string& name) const {
    const auto it = origin_.find(files_.NameKey(name));
    return it != origin_.end() ? it->second : name;
  }

  // A refusal; the name still counts as held if something stands there.
  Outcome Refused(const std::string& to, const fileops::Status& status) {
    const EntryInfo holder = Look(to, Wanted::Identity);
    if (holder.kind == EntryKind::Regular || holder.kind == EntryKind::NotRegular)
      return {Outcome::RefusedHeld, status};
    return {Outcome::Refused, status};
  }

  fileops::FileSystem& files_;
  Console& console_;
  const RunOptions& options_;
  CandidateReader reader_;  // holders, and files read again
  ReadAhead& ahead_;
  // Whether a file is moved through the handle it was read by.
  const bool byHandle_;
  LooksAside looks_;
  // Whether looks go aside; whether the driver's looks are timed to tell.
  bool aside_;
  const bool timesLooks_;
  int waitingLooks_ = 0;  // looks in a row that waited on a round trip
  std::optional<Check> checking_;  // the rename whose look after it is out
  bool resolving_ = false;
  // The names under which files had their turn, as they were spelt; and the
  // names the run gave, as the file system compares them.
  std::unordered_set<std::string> turned_;
  std::unordered_set<std::string> given_;
  // Names that a file took in the middle of a rename: what they hold was
  // never read, and is never replaced.
  std::unordered_set<std::string> unjudged_;
  // Whether the file system can rename only to a free name; until it says it
  // cannot, a new name is claimed that way first.
  bool claims_ = true;
  // Verbose: current names, as the file system compares them, to the names
  // their files had when the run began.
  std::unordered_map<std::string, std::string> origin_;
  std::int32_t renamedCount_ = 0;
};

}  // namespace

// As many readers as the process has processors, at most 4, and none on a
// single processor: there a reader only takes turns with the driver, and
// beyond four the steady pass gains nothing (figures: bench/README.md).
unsigned ToolReaders() {
  const unsigned processors = fileops::UsableProcessors();
  return processors < 2 ? 0 : std::min(processors, 4u);
}

// Readers that wait on a share cost the processors nothing, and more of them
// keep more requests in flight: they are added only where the driver waits
// on them while the processors idle (figures: bench/README.md).
unsigned ToolMostReaders() { return ToolReaders() > 0 ? 16 : 0; }

// Starting and ending the readers costs more than they win back in a smaller
// folder (figures: bench/README.md).
std::size_t ToolReadAheadFrom() { return 128; }

int RunRenamer(fileops::FileSystem& files, Console& console, const RunOptions& options) {
  try {
    console.Banner();
    std::vector<std::string> names;
    std::vector<fileops::FileSystem::Unusable> unusable;
    const fileops::Status listed = files.ListCandidates(names, unusable);
    if (!listed.ok()) console.CannotList(listed.reason());
    std::sort(unusable.begin(), unusable.end(),
              [](const auto& a, const auto& b) { return HandledBefore(a.name, b.name); });
    for (const auto& entry : unusable) console.CannotHandle(entry.name, entry.reason);
    std::sort(names.begin(), names.end(), HandledBefore);
    ReadAhead readAhead(files, names, options);
    Run run(files, console, options, readAhead, names.size());
    try {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (run.Handled(names[i])) readAhead.Skip(i);
        else run.Turn(names[i], readAhead.Take(i), readAhead.readsAhead());
      }
      run.Finish();
    } catch (const std::bad_alloc&) {
      // Every rename made is told before the run ends.
      run.Abandon();
      throw;
    }
    console.Closing(run.renamedCount());
    if (options.preview) console.PreviewClosing();
    console.Finish();
  } catch (const std::bad_alloc&) {
    console.AbnormalTermination();
    return kExitOutOfMemory;
  }
  return console.wroteDiagnostic() ? kExitWithDiagnostics : kExitDone;
}

}  // namespace varnel
