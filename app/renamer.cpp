#include "app/renamer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "header/header_fields.h"
#include "naming/target_name.h"

namespace varnel {
namespace {

using fileops::EntryInfo;
using fileops::EntryKind;
using fileops::FileId;

unsigned char AsciiUpper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Handling order: names compared byte by byte with ASCII letters upper-cased,
// ties broken by the plain bytes, so that the outcome never depends on the
// order in which the file system lists them.
bool HandledBefore(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y;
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

enum class ReadStatus { Read, Absent, NotRegular, Failed };

// What a file's content makes of it.
struct Reading {
  ReadStatus status = ReadStatus::Failed;
  FileId id;  // known when the file was identified
  bool qualifies = false;
  std::string target;
  fileops::Status error;
  // Verbose only: why it keeps its name; the detail is copied from its text.
  NameVerdict::Kind verdict = NameVerdict::Qualifies;
  std::string verdictDetail;
};

enum class Identify { IfItMoves, Always };

// What keeps a file from the name it wants.
struct Obstacle {
  enum Kind {
    None,
    Holder,            // a file that stays holds the name
    UnreadableHolder,  // the holder cannot be read, so whether it may go is not known
    UnknownEntry,      // what stands at the name cannot be looked at
  } kind = None;
  fileops::Status error;  // why, for the last two
  // None: what the rename will replace, if anything.
  std::optional<ReplacedEntry> replaces = std::nullopt;
  std::string holderName = {};
};

class Run {
 public:
  Run(fileops::FileSystem& files, Console& console, const RunOptions& options)
      : files_(files), console_(console), options_(options) {}

  // The turn of a listed name.
  void Turn(const std::string& name) {
    // Its file has been handled already: the run gave it this name, or it
    // had its turn as the holder of a name another file wanted.
    if (handled_.contains(files_.NameKey(name))) return;
    const Reading reading = ReadCandidate(name, Identify::IfItMoves);
    switch (reading.status) {
      case ReadStatus::Read: Settle(name, reading, 0); return;
      case ReadStatus::Failed: console_.CannotRead(name, reading.error.reason()); return;
      // Gone, or no regular file any more, since it was listed.
      case ReadStatus::Absent:
      case ReadStatus::NotRegular: return;
    }
  }

  std::int32_t renamedCount() const { return renamedCount_; }

 private:
  // Opens a file, reads as much of it as its outcome needs, composes its
  // canonical name and, when asked or when it is to move, makes sure that it
  // is still a regular file and learns which one.
  Reading ReadCandidate(const std::string& name, Identify identify) {
    Reading reading;
    const fileops::OpenedFile file = files_.OpenForReading(name.c_str());
    switch (file.kind) {
      case EntryKind::Regular: break;
      case EntryKind::Absent: reading.status = ReadStatus::Absent; return reading;
      case EntryKind::Failed: reading.error = file.error; return reading;
      case EntryKind::Directory:
      case EntryKind::NotRegular: reading.status = ReadStatus::NotRegular; return reading;
    }
    ReadHeader(file.handle, name, reading);
    if (reading.status == ReadStatus::Read &&
        (identify == Identify::Always || (reading.qualifies && reading.target != name))) {
      const fileops::Identity identity = files_.Identify(file.handle);
      switch (identity.kind) {
        case EntryKind::Regular: reading.id = identity.id; break;
        case EntryKind::Failed:
          reading.status = ReadStatus::Failed;
          reading.error = identity.error;
          break;
        default: reading.status = ReadStatus::NotRegular; break;
      }
    }
    files_.Close(file.handle);
    return reading;
  }

  // Reads from the start of an open file until the outcome is settled, the
  // first NUL byte or the end, and composes the name.
  void ReadHeader(fileops::FileHandle handle, const std::string& name, Reading& reading) {
    std::size_t held = 0;
    if (buffer_.size() < options_.firstReadSize) buffer_.resize(std::max<std::size_t>(options_.firstReadSize, 1));
    HeaderScan scan;
    for (;;) {
      if (held == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      const fileops::ReadResult r =
          files_.Read(handle, held, buffer_.data() + held, buffer_.size() - held);
      if (r.kind == EntryKind::NotRegular) {
        reading.status = ReadStatus::NotRegular;
        return;
      }
      if (r.kind == EntryKind::Failed) {
        reading.error = r.error;
        return;
      }
      bool complete = r.count == 0;
      // The text ends at the first NUL byte.
      if (const void* nul = std::memchr(buffer_.data() + held, '\0', r.count)) {
        held = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
        complete = true;
      } else {
        held += r.count;
      }
      scan = ScanHeader({buffer_.data(), held}, complete ? TextEnd::Complete : TextEnd::MayContinue);
      if (complete || TargetSettled(scan)) break;
    }
    reading.status = ReadStatus::Read;
    reading.qualifies = ComposeTargetName(scan.fields, name, reading.target);
    if (options_.verbose) {
      const NameVerdict verdict = JudgeTargetName(scan.fields, name, reading.target);
      reading.verdict = verdict.kind;
      reading.verdictDetail = verdict.detail;
    }
    // A buffer grown for one large file is not kept for the rest of the run.
    if (buffer_.size() > 16 * options_.firstReadSize) {
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
  }

  // Gives a file that has been read its canonical name, or reports why it
  // keeps its own.
  void Settle(const std::string& name, const Reading& reading, int depth) {
    // A file left where it is would be left there again if met once more;
    // only one that sets out for another name must not be handled twice.
    if (!reading.qualifies || reading.target == name) {
      if (options_.verbose)
        console_.LeftAlone(name, {reading.verdict, reading.verdictDetail}, reading.target);
      return;
    }
    handled_.insert(files_.NameKey(name));
    const std::string& target = reading.target;
    if (!IsPortableFileName(target)) {
      console_.RefusedName(name, target);
      return;
    }
    Obstacle obstacle = MakeRoom(target, reading.id, depth);
    if (obstacle.kind == Obstacle::None) obstacle = Rename(name, target, obstacle);
    switch (obstacle.kind) {
      case Obstacle::None: break;
      case Obstacle::Holder: console_.Occupied(target); break;
      case Obstacle::UnreadableHolder:
        console_.CannotReadHolder(name, target, obstacle.error.reason());
        break;
      case Obstacle::UnknownEntry:
        console_.CannotRename(name, target, obstacle.error.reason());
        break;
    }
  }

  // None when `target` may be given to the file `id`: it is free, or its
  // holder may be replaced, or its holder has been moved to its own canonical
  // name. Only "no such entry" means free: a look that fails is an obstacle.
  Obstacle MakeRoom(const std::string& target, const FileId& id, int depth) {
    std::optional<FileId> movedHolder;
    for (int look = 0; look < kHolderLooks; ++look) {
      const EntryInfo holder = files_.Inspect(target.c_str());
      switch (holder.kind) {
        case EntryKind::Absent:
        case EntryKind::Directory: return {};  // holds no file: the rename says what it makes of it
        case EntryKind::NotRegular:  // a link, pipe or device: replaced unread
          if (holder.readOnly) return {Obstacle::Holder, {}};
          return {Obstacle::None, {}, ReplacedEntry::NoRegularFile, holder.name};
        case EntryKind::Failed: return {Obstacle::UnknownEntry, holder.error};
        case EntryKind::Regular: break;
      }
      // The file itself under another spelling or another of its names; an
      // unrelated file that the name reaches only through its short name; a
      // holder that was to move first and stayed.
      if (holder.id == id || holder.alias || holder.id == movedHolder) return {Obstacle::Holder, {}};
      const Reading held = ReadCandidate(holder.name, Identify::Always);
      switch (held.status) {
        case ReadStatus::Read: break;
        case ReadStatus::Failed: return {Obstacle::UnreadableHolder, held.error};
        case ReadStatus::Absent:
        case ReadStatus::NotRegular: continue;
      }
      // Not the file that was looked at: it was replaced meanwhile.
      if (held.id != holder.id) continue;
      if (!held.qualifies || held.target == target) {
        if (holder.readOnly) return {Obstacle::Holder, {}};
        return {Obstacle::None, {},
                held.qualifies ? ReplacedEntry::SameName : ReplacedEntry::NoDeclaration,
                holder.name};
      }
      // The holder is a declaration of its own that belongs elsewhere: it is
      // moved first, unless it has had its turn or the chain runs too long.
      if (handled_.contains(files_.NameKey(holder.name)) || depth + 1 >= kMaxChain)
        return {Obstacle::Holder, {}};
      Settle(holder.name, held, depth + 1);
      movedHolder = held.id;
    }
    // The holder kept changing under us.
    return {Obstacle::Holder, {}};
  }

  // Renames; a refusal is reported with its reason, and the name is still
  // held if a file stands there.
  Obstacle Rename(const std::string& from, const std::string& to, const Obstacle& room) {
    const fileops::Status status = files_.Rename(from.c_str(), to.c_str());
    if (status.ok()) {
      console_.Renamed(from, to);
      ++renamedCount_;
      handled_.insert(files_.NameKey(to));
      if (options_.verbose) Moved(from, to, room);
      return {};
    }
    console_.CannotRename(from, to, status.reason());
    const EntryInfo holder = files_.Inspect(to.c_str());
    if (holder.kind == EntryKind::Regular || holder.kind == EntryKind::NotRegular)
      return {Obstacle::Holder, {}};
    return {};
  }

  // Verbose: says what the rename replaced, and keeps track of the name each
  // moved file had when the run began.
  void Moved(const std::string& from, const std::string& to, const Obstacle& room) {
    if (room.replaces) console_.Replaced(Origin(room.holderName), *room.replaces);
    std::string origin = Origin(from);
    origin_.erase(files_.NameKey(from));
    origin_[files_.NameKey(to)] = std::move(origin);
  }
  std::string Origin(const std::string& name) const {
    const auto it = origin_.find(files_.NameKey(name));
    return it != origin_.end() ? it->second : name;
  }

  fileops::FileSystem& files_;
  Console& console_;
  const RunOptions& options_;
  // Names, as the file system compares them, whose files have been handled.
  std::unordered_set<std::string> handled_;
  // Verbose: current names, as the file system compares them, to the names
  // their files had when the run began.
  std::unordered_map<std::string, std::string> origin_;
  std::string buffer_;
  std::int32_t renamedCount_ = 0;
};

}  // namespace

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
    Run run(files, console, options);
    for (const std::string& name : names) run.Turn(name);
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
