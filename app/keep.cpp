#include "app/keep.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

#include "app/lines.h"
#include "app/messages.h"
#include "app/reader.h"
#include "app/rename_protocol.h"
#include "app/renamer.h"
#include "fileops/log_file.h"

namespace varnel {

using fileops::EntryInfo;
using fileops::EntryKind;
using fileops::FileId;
using fileops::Status;

namespace {

constexpr std::string_view kLock = "lock";
constexpr std::string_view kRecord = "record";
constexpr std::string_view kUndone = "undone";
// A run's folder is named by its number, of this many digits.
constexpr std::size_t kRunDigits = 6;

bool IsRunName(std::string_view name) {
  return name.size() == kRunDigits &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string RunName(std::uint64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(number));
  return text;
}

// Whether the file at a name now is the file `recorded`. Where the folder's
// numbers may follow the names (a share's client), its time and size tell.
bool SameFile(const fileops::FileSystem& files, const FileId& now, const FileId& recorded) {
  if (!files.KnowsFilesByText()) return now == recorded;
  if (now.birth != 0 && recorded.birth != 0) return now.birth == recorded.birth;
  return now.modified == recorded.modified && now.size == recorded.size;
}

// What a holder kept by a link still is, or a holder while it was copied:
// the file judged, unwritten since (its number and birth, and its time and
// size, which a link keeps and a write changes).
bool StillJudged(const fileops::FileSystem& files, const FileId& now, const FileId& judged) {
  return SameFile(files, now, judged) && now.modified == judged.modified && now.size == judged.size;
}

// Removes a run's folder and all it holds.
Status RemoveRun(fileops::KeepStore& store, const std::string& run) {
  std::vector<std::string> names;
  if (Status listed = store.List(run, names); !listed.ok()) return listed;
  for (const std::string& name : names)
    if (Status removed = store.Remove(run, name); !removed.ok()) return removed;
  return store.Remove(run, {});
}

}  // namespace

std::unique_ptr<RecordsLock> RecordsLock::Take(fileops::KeepStore& store, Console& console,
                                               bool verbose, Status& error,
                                               std::string& heldBy) {
  const std::string machine = fileops::ThisMachine();
  const std::string me = std::to_string(fileops::ThisProcess()) + ' ' + machine + '\n';
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status made = store.Create({}, kLock, me);
    if (made.ok()) return std::unique_ptr<RecordsLock>(new RecordsLock(store));
    if (!store.AlreadyExists(made)) {
      error = made;
      return nullptr;
    }
    std::string text;
    std::uint64_t process = 0;
    std::string host;
    if (store.Read({}, kLock, text).ok() && text.ends_with('\n')) {
      const std::size_t space = text.find(' ');
      const auto [end, failed] =
          std::from_chars(text.data(), text.data() + std::min(space, text.size()), process);
      if (failed == std::errc() && space != std::string::npos)
        host = text.substr(space + 1, text.size() - space - 2);
    }
    // A lock being written, or of no known shape, is another run's.
    heldBy = process != 0 ? Format(Tr("process {0} on {1}"), {std::to_string(process), host})
                          : std::string(Tr("another run"));
    if (process == 0 || host != machine || fileops::ProcessRuns(process)) return nullptr;
    // Left by a process of this machine that is gone.
    if (Status removed = store.Remove({}, kLock); !removed.ok()) {
      error = removed;
      return nullptr;
    }
    if (verbose) console.StaleLockTakenOver(heldBy);
  }
  return nullptr;
}

RecordsLock::~RecordsLock() { (void)store_.Remove({}, kLock); }

std::vector<std::string> KeptRuns(fileops::KeepStore& store, Status& error) {
  std::vector<std::string> names, runs;
  error = store.List({}, names);
  for (std::string& name : names)
    if (IsRunName(name)) runs.push_back(std::move(name));
  std::sort(runs.begin(), runs.end());
  return runs;
}

std::unique_ptr<RunRecord> RunRecord::Start(fileops::FileSystem& files, fileops::KeepStore& store,
                                            Console& console, bool verbose,
                                            const record::Header& header, Status& error) {
  std::vector<std::string> runs = KeptRuns(store, error);
  if (!error.ok()) return nullptr;
  // This run is one of the runs kept.
  while (runs.size() >= kRunsKept) {
    if (Status removed = RemoveRun(store, runs.front()); !removed.ok()) {
      error = removed;
      return nullptr;
    }
    if (verbose) console.RecordRemoved(runs.front());
    runs.erase(runs.begin());
  }
  std::uint64_t last = 0;
  if (!runs.empty()) std::from_chars(runs.back().data(), runs.back().data() + kRunDigits, last);
  std::string run = RunName(last + 1);
  if (error = store.MakeRunFolder(run); !error.ok()) return nullptr;
  std::unique_ptr<fileops::RecordFile> file = store.OpenRecord(run, kRecord, error);
  if (file == nullptr) return nullptr;
  std::string first;
  record::AppendHeader(first, header);
  if (error = file->Append(first); !error.ok()) return nullptr;
  return std::unique_ptr<RunRecord>(new RunRecord(files, store, std::move(run), std::move(file)));
}

RunRecord::Open* RunRecord::Find(std::string_view from, std::string_view to) {
  const auto it = open_.find(from);
  return it != open_.end() && it->second.to == to ? &it->second : nullptr;
}

// A name has one move open at a time: one begun anew replaces the last,
// which, where it was written, stays without an end, judged by the names.
std::uint64_t RunRecord::Begin(std::string_view from, std::string_view to, const FileId& id) {
  const std::uint64_t seq = next_++;
  record::AppendMove(pending_, seq, from, to, id);
  const auto it = open_.find(from);
  if (it != open_.end()) it->second = {std::string(to), seq, id};
  else open_.emplace(std::string(from), Open{std::string(to), seq, id});
  return seq;
}

Status RunRecord::Write() {
  if (!failed_.ok()) return failed_;
  if (pending_.empty()) return {};
  failed_ = file_->Append(pending_);
  pending_.clear();
  return failed_;
}

Status RunRecord::Foresee(const std::vector<Foreseen>& moves) {
  for (const Foreseen& move : moves) {
    const Open* open = Find(move.from, move.to);
    if (open == nullptr || !(open->id == move.id)) Begin(move.from, move.to, move.id);
  }
  return Write();
}

std::uint64_t RunRecord::BeforeMove(const std::string& from, const std::string& to,
                                    const FileId& id, Status& error) {
  // The moves stand in the record in the order their renames were made, so
  // that the undo takes them back in the reverse order: a move begun before
  // (a claim that found the name held) is begun anew where another was
  // made since (its holder moved first), the first ended as not made.
  const Open* open = Find(from, to);
  std::uint64_t seq = 0;
  if (open != nullptr && open->id == id && open->seq >= lastBefore_) {
    seq = open->seq;
  } else {
    if (open != nullptr) record::AppendEnd(pending_, open->seq, record::End::Unmoved);
    seq = Begin(from, to, id);
  }
  lastBefore_ = seq;
  // Ends before it, and the move itself where it is new.
  if (error = Write(); !error.ok()) return 0;
  return seq;
}

RunRecord::Kept RunRecord::KeepHolder(std::uint64_t seq, const std::string& to, const FileId& held,
                                      Status& error) {
  const std::string kept = std::to_string(seq);
  const Status linked = store_.Link(to, run_, kept);
  if (linked.ok()) {
    const EntryInfo now = store_.InspectKept(run_, kept);
    if (now.kind == EntryKind::Regular && StillJudged(files_, now.id, held)) return Kept::Yes;
    DropKept(seq);
    return Kept::Changed;
  }
  // No link to be had (the file system makes none: EPERM through smbnetfs,
  // GVFS and rclone; or it refused this one: EIO there at times): a copy,
  // of the holder judged if the holder stood still while it was copied.
  if (const Status copied = store_.Copy(to, run_, kept); !copied.ok()) {
    error = copied;
    return Kept::No;
  }
  const EntryInfo now = files_.LookUp(to.c_str());
  const EntryInfo copy = store_.InspectKept(run_, kept);
  if (now.kind == EntryKind::Regular && StillJudged(files_, now.id, held) &&
      (now.id.changed == 0 || held.changed == 0 || now.id.changed == held.changed) &&
      copy.kind == EntryKind::Regular && copy.id.size == held.size) {
    // The copy stands for the holder: the record says which file it was,
    // before the rename replaces it.
    record::AppendKeptCopy(pending_, seq, held);
    if (error = Write(); error.ok()) return Kept::Yes;
    DropKept(seq);
    return Kept::No;
  }
  DropKept(seq);
  return Kept::Changed;
}

void RunRecord::DropKept(std::uint64_t seq) { (void)store_.Remove(run_, std::to_string(seq)); }

void RunRecord::Ended(const std::string& from, const std::string& to, record::End end) {
  const auto it = open_.find(std::string_view(from));
  if (it == open_.end() || it->second.to != to) return;
  record::AppendEnd(pending_, it->second.seq, end);
  open_.erase(it);
}

Status RunRecord::Finish() {
  if (Status written = Write(); !written.ok()) return written;
  return file_->Sync();
}

namespace {

std::string_view DamageText(record::Damage::Kind kind) {
  switch (kind) {
    case record::Damage::Kind::NotARecord: return Tr("not a record of a run");
    case record::Damage::Kind::Newer: return Tr("written by a newer version of the tool");
    case record::Damage::Kind::BadLine: return Tr("a line cut short or changed");
    case record::Damage::Kind::BadNumber: return Tr("a move out of order");
    case record::Damage::Kind::BadName: return Tr("not a name of this folder");
  }
  return {};
}

// The undo of one run, from its record.
class Undo {
 public:
  Undo(fileops::FileSystem& files, fileops::KeepStore& store, Console& console,
       const std::string& run, bool preview, bool byHandle)
      : files_(files),
        store_(store),
        console_(console),
        run_(run),
        preview_(preview),
        byHandle_(byHandle),
        reader_(files, 4096, false, {}) {}

  // Each move, the last first.
  void All(const std::vector<record::Move>& moves) {
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) Back(*it);
  }
  int status() const { return failed_ ? kExitWithDiagnostics : kExitDone; }
  std::int32_t count() const { return count_; }

 private:
  void Back(const record::Move& move) {
    if (move.end == record::End::Unmoved) return;
    const std::string kept = std::to_string(move.seq);
    const EntryInfo keptInfo = store_.InspectKept(run_, kept);
    const bool hasKept = keptInfo.kind == EntryKind::Regular;
    const EntryInfo at = files_.LookUp(move.to.c_str());
    const bool ours = at.kind == EntryKind::Regular && IsMoved(move.to, at.id, move);
    bool gaveBack = false;
    if (ours) {
      gaveBack = GiveBack(move);
    } else if (at.kind == EntryKind::Failed) {
      Fail([&] { console_.CannotGiveBack(move.to, move.from, Reason(at.error)); });
    } else {
      // Where the record does not say that the file moved, the names say
      // whether it did: still at its old name, it never moved.
      const EntryInfo old = files_.LookUp(move.from.c_str());
      const bool stayed = old.kind == EntryKind::Regular && IsMoved(move.from, old.id, move);
      if (!stayed || move.end == record::End::Moved)
        Fail([&] {
          console_.CannotGiveBack(move.to, move.from,
                                  at.kind == EntryKind::Absent
                                      ? Tr("no file bears that name")
                                      : Tr("it is not the file the run renamed"));
        });
    }
    if (!hasKept) return;
    // The holder kept, where the rename never replaced it, still bears its
    // name: nothing to bring back.
    if (!gaveBack && at.kind == EntryKind::Regular && SameFile(files_, at.id, keptInfo.id)) return;
    const std::string shown = store_.Shown(run_, kept);
    if (!gaveBack && at.kind != EntryKind::Absent) {
      Fail([&] { console_.CannotBringBack(move.to, shown, Tr("its name is taken")); });
      return;
    }
    if (!preview_) {
      const fileops::FileSystem::Claim claim = store_.RestoreIfFree(run_, kept, move.to);
      if (!ClaimEnd(claim, shown, move.to, [&](std::string_view why) {
            console_.CannotBringBack(move.to, shown, why);
          }))
        return;
    } else {
      Told(shown, move.to);
    }
    // The holder brought back is, to the moves before, the file it was (a
    // copy stands for the file it was made of); a preview, which brings
    // nothing back, goes on as if it had.
    copies_[move.to] = {keptInfo.id, move.copied ? *move.copied : keptInfo.id};
  }

  // Whether the file at `name`, known now by `id`, is the file the move
  // moved. Where nothing a rename keeps tells a file from one put in its
  // place (a share's client, whose numbers follow the names and whose times
  // may come rounded anew after a rename), its size and its text do: it
  // must read as the declaration of the move's new name. `at`: the name the
  // holders brought back are known under, where the file stood there.
  bool IsMoved(const std::string& name, const FileId& id, const record::Move& move,
               const std::string& at = {}) {
    const FileId file = StandsFor(at.empty() ? name : at, id);
    if (!files_.KnowsFilesByText()) return file == move.id;
    if (file.size != move.id.size) return false;
    if (file.birth != 0 && move.id.birth != 0 && file.birth != move.id.birth) return false;
    const Reading reading = reader_.Read(name, Identify::IfItMoves);
    return reading.status == ReadStatus::Read && reading.qualifies && reading.target == move.to;
  }

  // Which file the one at `name`, known by `id`, is to the record: a holder
  // brought back is the file it was kept as.
  FileId StandsFor(const std::string& name, const FileId& id) const {
    const auto it = copies_.find(name);
    return it != copies_.end() && (preview_ || it->second.first == id) ? it->second.second : id;
  }

  // The file goes back only to a free name. Where renames move through
  // handles, through the handle of the very file found to be the one moved;
  // elsewhere by name, and the look after shows whether what moved was it.
  bool GiveBack(const record::Move& move) {
    if (preview_) {
      Told(move.to, move.from);
      return true;
    }
    const auto cannot = [&](std::string_view why) {
      console_.CannotGiveBack(move.to, move.from, why);
    };
    fileops::FileSystem::Claim claim;
    if (byHandle_) {
      const fileops::OpenedFile opened =
          files_.OpenForReading(move.to.c_str(), fileops::FileSystem::Access::ReadToMove);
      if (opened.kind != EntryKind::Regular) {
        Fail([&] {
          cannot(opened.kind == EntryKind::Failed
                     ? Reason(opened.error)
                     : std::string(Tr("it is not the file the run renamed")));
        });
        return false;
      }
      const HeldFile held(files_, opened.handle);
      const fileops::Identity identity =
          opened.id ? fileops::Identity{EntryKind::Regular, *opened.id, {}}
                    : files_.Identify(opened.handle);
      if (identity.kind != EntryKind::Regular ||
          !IsMoved(move.to, identity.id, move)) {
        Fail([&] { cannot(Tr("it is not the file the run renamed")); });
        return false;
      }
      claim = TakeFree(held.handle(), move.to, move.from);
    } else {
      claim = TakeFree(HeldFile::kClosed, move.to, move.from);
      if (claim.result == fileops::FileSystem::Claim::Renamed) {
        const EntryInfo now = files_.LookUp(move.from.c_str());
        if (now.kind != EntryKind::Regular ||
            !IsMoved(move.from, now.id, move, move.to)) {
          // Another file was put at the new name since the look: it goes
          // back where it was.
          (void)files_.RenameIfFree(HeldFile::kClosed, move.from.c_str(), move.to.c_str());
          Fail([&] { cannot(Tr("it changed while it was being renamed back; left as it was")); });
          return false;
        }
      }
    }
    return ClaimEnd(claim, move.to, move.from, cannot);
  }

  // The rename that takes only a free name; where the file system has none
  // (a share's client), the name is looked at first and taken plainly only
  // where nothing bears it, the window of the one call left, as a run
  // leaves it there.
  fileops::FileSystem::Claim TakeFree(fileops::FileHandle file, const std::string& from,
                                      const std::string& to) {
    fileops::FileSystem::Claim claim = files_.RenameIfFree(file, from.c_str(), to.c_str());
    if (claim.result != fileops::FileSystem::Claim::Unsupported) return claim;
    const EntryInfo there = files_.LookUp(to.c_str());
    if (there.kind == EntryKind::Failed) return {fileops::FileSystem::Claim::Failed, there.error};
    if (there.kind != EntryKind::Absent) return {fileops::FileSystem::Claim::Occupied, {}};
    if (const Status renamed = files_.Rename(file, from.c_str(), to.c_str()); !renamed.ok())
      return {fileops::FileSystem::Claim::Failed, renamed};
    return {fileops::FileSystem::Claim::Renamed, {}};
  }

  template <class Diagnostic>
  bool ClaimEnd(const fileops::FileSystem::Claim& claim, std::string_view from, std::string_view to,
                Diagnostic diagnostic) {
    switch (claim.result) {
      case fileops::FileSystem::Claim::Renamed: Told(from, to); return true;
      case fileops::FileSystem::Claim::Occupied:
      case fileops::FileSystem::Claim::LookFirst:
        Fail([&] { diagnostic(Tr("that name is taken")); });
        return false;
      case fileops::FileSystem::Claim::Gone:
        Fail([&] { diagnostic(Reason(fileops::NoSuchEntry())); });
        return false;
      // Nothing is ever replaced by an undo.
      case fileops::FileSystem::Claim::Unsupported:
        Fail([&] { diagnostic(Tr("this file system cannot rename to a free name only")); });
        return false;
      case fileops::FileSystem::Claim::Failed:
        Fail([&] { diagnostic(Reason(claim.error)); });
        return false;
    }
    return false;
  }

  void Told(std::string_view from, std::string_view to) {
    console_.Renamed(from, to);
    ++count_;
  }
  template <class Line>
  void Fail(Line line) {
    line();
    failed_ = true;
  }

  fileops::FileSystem& files_;
  fileops::KeepStore& store_;
  Console& console_;
  const std::string& run_;
  bool preview_;
  bool byHandle_;
  CandidateReader reader_;  // where files are known by their text
  // The holders brought back, by name: the kept file's identity, and that
  // of the file it stands for.
  std::map<std::string, std::pair<FileId, FileId>> copies_;
  std::int32_t count_ = 0;
  bool failed_ = false;
};

}  // namespace

int RunUndo(fileops::FileSystem& files, fileops::KeepStore& store, Console& console,
            const RenameProtocol& protocol, bool preview, bool verbose) {
  console.Banner();
  Status error;
  std::vector<std::string> runs = KeptRuns(store, error);
  if (!error.ok() && !store.Missing(error)) {
    console.CannotKeepRecord(Reason(error));
    return kExitWithDiagnostics;
  }
  std::unique_ptr<RecordsLock> lock;
  if (!preview && !runs.empty()) {
    std::string heldBy;
    lock = RecordsLock::Take(store, console, verbose, error, heldBy);
    if (lock == nullptr) {
      if (!error.ok()) console.CannotKeepRecord(Reason(error));
      else console.RecordsInUse(heldBy);
      return kExitWithDiagnostics;
    }
  }
  // The newest run not undone yet.
  std::string run;
  for (auto it = runs.rbegin(); it != runs.rend() && run.empty(); ++it) {
    std::vector<std::string> names;
    if (!store.List(*it, names).ok()) continue;
    if (std::find(names.begin(), names.end(), kUndone) == names.end()) run = *it;
  }
  if (run.empty()) {
    console.NothingToUndo();
    console.Closing(0);
    if (preview) console.PreviewClosing();
    return kExitDone;
  }
  std::string text;
  // A run killed before its record had a line made no move.
  if (error = store.Read(run, kRecord, text); !error.ok() && !store.Missing(error)) {
    console.DamagedRecord(run, 1, Reason(error));
    return kExitWithDiagnostics;
  }
  record::Parsed parsed;
  std::optional<record::Damage> damage;
  if (!text.empty()) damage = record::Parse(text, parsed);
  // Nothing of the record leads out of the working folder.
  for (const record::Move& move : parsed.moves)
    if (!damage && (!store.IsBareName(move.from) || !store.IsBareName(move.to)))
      damage = record::Damage{record::Damage::Kind::BadName, move.line};
  if (damage) {
    console.DamagedRecord(run, damage->line, DamageText(damage->kind));
    return kExitWithDiagnostics;
  }
  Undo undo(files, store, console, run, preview, protocol.Keeps().keep);
  undo.All(parsed.moves);
  int status = undo.status();
  // Undone, whatever could not be: the next undo takes the run before.
  if (!preview) {
    if (const Status marked = store.Create(run, kUndone, fileops::LocalTimeNow() + '\n');
        !marked.ok()) {
      console.CannotMarkUndone(run, Reason(marked));
      status = kExitWithDiagnostics;
    }
  }
  console.Closing(undo.count());
  if (preview) console.PreviewClosing();
  return status;
}

}  // namespace varnel
