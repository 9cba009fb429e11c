#include "app/renamer.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/handling_order.h"
#include "app/keep.h"
#include "app/looks_aside.h"
#include "app/messages.h"
#include "app/move.h"
#include "app/names_given.h"
#include "app/outcome.h"
#include "app/read_ahead.h"
#include "app/reader.h"
#include "app/rename_protocol.h"
#include "app/report.h"
#include "fileops/platform.h"
#include "naming/target_name.h"

namespace varnel {
namespace {

// A holder of a wanted name is moved to its own canonical name first; a chain
// of such holders longer than this is left as it stands, so that the depth of
// the recursion stays bounded.
constexpr int kMaxChain = 200;

// What settling a file left to the turn that read it.
enum class Settled {
  Done,       // the file may be closed
  ReadAgain,  // another file slipped in at the name and went back: it is read
  Checking,   // the look after its rename is out
};

// The driver: each listed name's turn, in handling order, and each file's
// move, holders that belong elsewhere moved first.
class Run {
 public:
  Run(const RenameProtocol& protocol, Report& report, Moves& moves, CandidateReader& reader,
      const RunOptions& options, const std::vector<std::string>& listing)
      : report_(report),
        moves_(moves),
        reader_(reader),
        options_(options),
        keepsFiles_(protocol.Keeps().keep),
        listing_(listing),
        turned_(listing) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The one place where the look after a rename made aside is settled, with
  // what it calls for: before a step on either of its names (`name`), or,
  // with none given, before any line and at the end. A file that slipped in
  // at a name and went back is then read and handled in its place.
  void SettleLook(const std::string* name = nullptr) {
    for (;;) {
      if (name == nullptr || moves_.Checks(*name)) moves_.Resolve();
      const std::optional<std::string> again = moves_.TakeReadAgain();
      if (!again) return;
      // Its own rename's look, if made aside, is settled as the last one was.
      Handle(*again, reader_.Read(*again, Identify::IfItMoves), false);
    }
  }

  // Whether the file at listing[i] has been handled already: the run gave
  // it this name, or it had its turn as the holder of a name another file
  // wanted. Its own turn then passes without a look at it. Whether a name
  // was given is known once the look after its rename is in: settled first.
  bool Handled(std::size_t i) const {
    return turned_.ContainsListed(i) || report_.GaveListed(i);
  }

  // The same for a holder met on the way, by its name. A turn is known by
  // the very name it was taken under: in a folder that tells letter case
  // apart, A.xml and a.xml are two files, and each has its turn.
  bool Handled(const std::string& name) const {
    return turned_.Contains(name) || report_.Gave(name);
  }

  // The turn of listing[i], with what reading it gave.
  void Turn(std::size_t i, Reading reading, bool readAhead) {
    current_ = i;
    const std::string& name = listing_[i];
    // Where files are kept from their read to their move, a file read ahead
    // comes kept open by its reader, and is moved through that handle; one
    // whose handle was closed (a holder already moved: its turn passes
    // before this) would be read again. Elsewhere every file is closed once
    // read, and the looks by name tell by its FileId whether its name still
    // leads to it.
    if (readAhead && keepsFiles_ && reading.Moves(name) && !reading.file.open())
      reading = reader_.Read(name, Identify::IfItMoves);
    Handle(name, std::move(reading), true);
  }

 private:
  // Settles what reading a file gave; `readAgain`: once, a file that slipped
  // in at the name and went back is read and handled in its place.
  void Handle(const std::string& name, Reading reading, bool readAgain) {
    for (;; readAgain = false) {
      switch (reading.status) {
        case ReadStatus::Read:
          switch (Settle(name, reading, 0, readAgain)) {
            case Settled::ReadAgain: break;
            case Settled::Done:
            case Settled::Checking: return;
          }
          break;
        case ReadStatus::Failed: Lines().CannotRead(name, Reason(reading.error)); return;
        case ReadStatus::Unsteady: Lines().ChangedWhileRead(name); return;
        case ReadStatus::OutOfMemory: throw std::bad_alloc();
        // Gone, or no regular file any more, since it was listed.
        case ReadStatus::Absent:
        case ReadStatus::NotRegular: return;
      }
      // Another file slipped in at the name before the rename and went back,
      // or was there before it and the reading is stale: it is read and
      // handled in its place, once.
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
    Turned(name);
    const std::string& target = reading.target;
    if (!IsPortableFileName(target)) {
      Lines().RefusedName(name, target);
      return Settled::Done;
    }
    if (reading.cutLength > 0) {
      Lines().NameTooLong(name, target, reading.cutLength, Reason(fileops::NameTooLong()));
      return Settled::Done;
    }
    // The move's steps, as its state machine gives them; a holder to move
    // first is moved here, as a move of its own.
    const Mover file{name, reading, depth, readAgain};
    Move move(moves_, file);
    std::optional<MoveEnd> end;
    for (bool pending = false; !end && !pending;) {
      Move::Next next = move.Step();
      switch (next.kind) {
        case Move::Next::Kind::Step: break;
        // The pending check tells the move's end once its look is in.
        case Move::Next::Kind::Pending: pending = true; break;
        case Move::Next::Kind::SettleFirst: SettleLook(&name); break;
        case Move::Next::Kind::HolderFirst:
          SettleLook(&next.holderName);
          if (Handled(next.holderName) || depth + 1 >= kMaxChain) {
            move.HolderStays();
          } else {
            (void)Settle(next.holderName, *next.holder, depth + 1);
            move.HolderMoved(next.holder->id);
          }
          break;
        case Move::Next::Kind::End: end = std::move(next.end); break;
      }
    }
    if (!end) return Settled::Checking;
    const MoveEnd& outcome = *end;
    const Room& room = move.room();
    // Nothing was moved for a stale reading: the file is read again, untold.
    if (outcome.kind == MoveEnd::Stale && readAgain) return Settled::ReadAgain;
    if (!outcome.told) {
      SettleLook();
      report_.Tell(name, target, outcome, room);
    }
    return outcome.kind == MoveEnd::SlippedIn && readAgain ? Settled::ReadAgain : Settled::Done;
  }

  // The console, once every line before is known.
  Console& Lines() {
    SettleLook();
    return report_.Lines();
  }

  // A file sets out for another name: met again under this one, it has had
  // its turn. Mostly it is the file whose turn it is.
  void Turned(const std::string& name) {
    if (name == listing_[current_]) turned_.AddListed(current_);
    else turned_.Add(name);
  }

  Report& report_;
  Moves& moves_;
  CandidateReader& reader_;  // holders, and files read again
  const RunOptions& options_;
  // Whether a file that is to move is kept open from its read to its move.
  const bool keepsFiles_;
  // The listing in handling order, and the turn it is.
  const std::vector<std::string>& listing_;
  std::size_t current_ = 0;
  // Under which names, as they were spelt, files had their turn.
  NamesByPlace turned_;
};

}  // namespace

// --keep: at the first name of a batch read ahead, the moves its readings
// call for go to the record in one write, before the first of them is made.
void Foresee(RunRecord& record, const std::vector<std::string>& names, std::size_t i,
             const Reading& first, const ReadAhead& ahead) {
  std::vector<Foreseen> moves;
  const auto add = [&](std::size_t at, const Reading& r) {
    if (r.Moves(names[at])) moves.push_back({names[at], r.target, r.id});
  };
  add(i, first);
  for (std::size_t j = i + 1; const Reading* r = ahead.Peek(j); ++j) add(j, *r);
  if (moves.size() > 1) (void)record.Foresee(moves);
}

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
    if (!listed.ok()) console.CannotList(Reason(listed));
    std::sort(unusable.begin(), unusable.end(),
              [](const auto& a, const auto& b) { return HandledBefore(a.name, b.name); });
    for (const auto& entry : unusable)
      console.CannotHandle(entry.name, Reason(entry.why));
    SortInHandlingOrder(names);
    const RenameProtocol& protocol = options.protocol != nullptr ? *options.protocol : RenameByName();
    ReadAhead readAhead(files, names, protocol, options);
    CandidateReader reader(files, options.firstReadSize, options.verbose, protocol.Keeps());
    Report report(console, files, options.verbose, names);
    Moves moves(files, report, readAhead, reader, protocol, options);
    Run run(protocol, report, moves, reader, options, names);
    try {
      // Each turn: what the last rename's look aside calls for on this name
      // first, then the file, unless it was handled already.
      for (std::size_t i = 0; i < names.size(); ++i) {
        run.SettleLook(&names[i]);
        if (run.Handled(i)) {
          readAhead.Skip(i);
          continue;
        }
        Reading reading = readAhead.Take(i);
        if (options.record != nullptr && ReadAhead::BatchStarts(i))
          Foresee(*options.record, names, i, reading, readAhead);
        run.Turn(i, std::move(reading), readAhead.readsAhead());
      }
      // The end of the run: the last look made aside comes in.
      run.SettleLook();
    } catch (const std::bad_alloc&) {
      // Every rename made is told before the run ends.
      moves.Abandon();
      throw;
    }
    // The record is on the disk before the run tells its end.
    if (options.record != nullptr)
      if (const fileops::Status kept = options.record->Finish(); !kept.ok())
        console.CannotFinishRecord(Reason(kept));
    console.Closing(report.renamedCount());
    if (options.preview) console.PreviewClosing();
    console.Finish();
  } catch (const std::bad_alloc&) {
    console.AbnormalTermination();
    return kExitOutOfMemory;
  }
  return console.wroteDiagnostic() ? kExitWithDiagnostics : kExitDone;
}

}  // namespace varnel
