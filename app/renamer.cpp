#include "app/renamer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <deque>
#include <vector>

#include "app/file_id_set.h"
#include "header/header_fields.h"
#include "naming/target_name.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using fileops::FileId;
using fileops::OpenOutcome;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Compares upper-cased, byte by byte, as unsigned bytes; a prefix comes first.
int CompareFolded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Handling order: names compared byte by byte with ASCII letters upper-cased,
// ties broken by the plain bytes, so the outcome never depends on the order
// in which the file system lists them. The first sixteen upper-cased bytes of
// each name are held as two numbers that compare as the bytes do (a name holds
// no NUL, so the zeros that pad a short one sort before any byte), and most
// comparisons end there.
std::vector<std::uint32_t> HandlingOrder(const fileops::NameList& names) {
  constexpr std::size_t kHead = 16;
  struct Key {
    std::uint64_t head[2];
    std::uint32_t index;
  };
  std::vector<Key> keys(names.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    const std::string_view name = names.View(i);
    Key& key = keys[i];
    key = {{0, 0}, i};
    for (std::size_t k = 0; k < kHead && k < name.size(); ++k)
      key.head[k / 8] |= std::uint64_t(static_cast<unsigned char>(AsciiUpper(name[k])))
                         << (8 * (7 - k % 8));
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    const std::string_view x = names.View(a.index), y = names.View(b.index);
    if (x.size() > kHead || y.size() > kHead) {
      const int c = CompareFolded(x.substr(std::min(x.size(), kHead)),
                                  y.substr(std::min(y.size(), kHead)));
      if (c != 0) return c < 0;
    }
    return x < y;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

// Holders of a name are handled before the file that wants the name; a chain
// of such holders longer than this is left as it stands.
constexpr int kMaxChain = 200;

enum class ReadStatus { Done, Vanished, NotRegular, Failed };

struct Reading {
  ReadStatus status = ReadStatus::Failed;
  FileId id;
  bool qualifies = false;
  fileops::Status error;
};

class Run {
 public:
  Run(fileops::FileSystem& files, Console& console, const RunOptions& options,
      std::size_t expected)
      : files_(files), console_(console), options_(options), handled_(expected) {}

  void Turn(const char* name) {
    std::string& target = TargetAt(0);
    const Reading reading = ReadTarget(name, target, SkipHandled::Yes);
    switch (reading.status) {
      case ReadStatus::Done: break;
      case ReadStatus::Failed:
        console_.Diagnostic("cannot read ", name, {}, {}, reading.error.reason());
        [[fallthrough]];
      case ReadStatus::Vanished:
      case ReadStatus::NotRegular: return;
    }
    Handle(name, reading.id, reading.qualifies, 0);
  }

  std::int32_t renamedCount() const { return renamedCount_; }

 private:
  enum class SkipHandled { Yes, No };

  std::string& TargetAt(int depth) {
    if (targets_.size() <= static_cast<std::size_t>(depth)) targets_.resize(depth + 1);
    return targets_[depth];
  }

  // Opens a file, reads as much of it as its outcome needs and composes its
  // canonical name into `target`. The file is asked what it is only when that
  // matters: when it is to move, when it is a holder, or when a file met
  // earlier may have moved to its name.
  Reading ReadTarget(const char* name, std::string& target, SkipHandled skip) {
    Reading reading;
    const fileops::OpenedFile file = files_.OpenForReading(name);
    switch (file.outcome) {
      case OpenOutcome::Opened: break;
      case OpenOutcome::Vanished: reading.status = ReadStatus::Vanished; return reading;
      case OpenOutcome::NotRegular: reading.status = ReadStatus::NotRegular; return reading;
      case OpenOutcome::Failed: reading.error = file.error; return reading;
    }
    reading.status = ReadHeader(file.handle, name, target, reading);
    if (reading.status == ReadStatus::Done &&
        (skip == SkipHandled::No || !handled_.empty() ||
         (reading.qualifies && target != name))) {
      const fileops::Identity identity = files_.Identify(file.handle);
      reading.id = identity.id;
      if (identity.outcome == OpenOutcome::Failed) {
        reading.status = ReadStatus::Failed;
        reading.error = identity.error;
      } else if (identity.outcome != OpenOutcome::Opened ||
                 (skip == SkipHandled::Yes && handled_.Contains(identity.id))) {
        reading.status = ReadStatus::NotRegular;
      }
    }
    files_.Close(file.handle);
    return reading;
  }

  // Reads from the start of an open file until the outcome is settled, the
  // first NUL byte or the end, and composes the name.
  ReadStatus ReadHeader(fileops::FileHandle handle, const char* name, std::string& target,
                        Reading& reading) {
    const std::size_t first = options_.firstReadSize > 0 ? options_.firstReadSize : 1;
    if (capacity_ < first) {
      buffer_ = std::make_unique_for_overwrite<char[]>(first);
      capacity_ = first;
    }
    std::size_t held = 0;  // bytes in buffer_
    HeaderScan scan;
    for (;;) {
      if (held == capacity_) Grow();
      const fileops::ReadResult r = files_.Read(handle, held, buffer_.get() + held, capacity_ - held);
      if (r.notRegular) return ReadStatus::NotRegular;
      if (!r.error.ok()) {
        reading.error = r.error;
        return ReadStatus::Failed;
      }
      bool complete = r.count == 0;
      // The text ends at the first NUL byte.
      if (const void* nul = std::memchr(buffer_.get() + held, '\0', r.count)) {
        held = static_cast<const char*>(nul) - buffer_.get();
        complete = true;
      } else {
        held += r.count;
      }
      scan = ScanHeader({buffer_.get(), held}, complete ? TextEnd::Complete : TextEnd::MayContinue);
      if (complete || TargetSettled(scan)) break;
    }
    reading.qualifies = ComposeTargetName(scan.fields, name, target);
    // A buffer grown for one large file is not kept for the rest of the run.
    if (capacity_ > 16 * first) {
      buffer_.reset();
      capacity_ = 0;
    }
    return ReadStatus::Done;
  }

  void Grow() {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    std::memcpy(bigger.get(), buffer_.get(), capacity_);
    buffer_ = std::move(bigger);
    capacity_ *= 2;
  }

  // Handles a file whose canonical name stands in TargetAt(depth).
  void Handle(const char* name, const FileId& id, bool qualifies, int depth) {
    const std::string& target = TargetAt(depth);
    // A file left where it is would be left there again if met once more;
    // only one that sets out for another name must not be handled twice.
    if (!qualifies || target == name) return;
    handled_.Insert(id);
    if (!IsPortableFileName(target)) {
      console_.Diagnostic("cannot rename ", name, " -> ", target,
                          "the new name holds a character that file names may not hold");
      return;
    }
    if (MakeRoom(target.c_str(), id, depth)) Rename(name, target.c_str());
  }

  // Whether `target` may be given to the file `id`: it is free, or its holder
  // may be replaced, or its holder has been moved to its own canonical name.
  // Writes the collision line when it may not.
  bool MakeRoom(const char* target, const FileId& id, int depth) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const fileops::EntryInfo holder = files_.Inspect(target);
      switch (holder.kind) {
        case EntryKind::Absent:
        case EntryKind::Directory: return true;  // a directory does not hold the name
        case EntryKind::Other: return Replaceable(holder, target);
        case EntryKind::Regular: break;
      }
      if (holder.id == id) break;  // the same file under another spelling
      std::string& holderTarget = TargetAt(depth + 1);
      const Reading reading = ReadTarget(target, holderTarget, SkipHandled::No);
      if (reading.status == ReadStatus::Vanished) continue;
      if (reading.status == ReadStatus::NotRegular) continue;
      if (reading.status == ReadStatus::Failed) break;
      if (!reading.qualifies || holderTarget == target) return Replaceable(holder, target);
      // The holder is a declaration of its own that belongs elsewhere: it is
      // moved first, unless it has had its turn or the chain runs too long.
      if (handled_.Contains(reading.id) || depth + 1 >= kMaxChain) break;
      Handle(target, reading.id, true, depth + 1);
      const fileops::EntryInfo after = files_.Inspect(target);
      if (after.kind == EntryKind::Regular && after.id == reading.id) break;
    }
    console_.Occupied(target);
    return false;
  }

  bool Replaceable(const fileops::EntryInfo& holder, const char* target) {
    if (!holder.readOnly) return true;
    console_.Occupied(target);
    return false;
  }

  void Rename(const char* from, const char* to) {
    const fileops::Status status = files_.Rename(from, to);
    if (status.ok()) {
      console_.Renamed(from, to);
      ++renamedCount_;
      return;
    }
    console_.Diagnostic("cannot rename ", from, " -> ", to, status.reason());
    const fileops::EntryInfo holder = files_.Inspect(to);
    if (holder.kind == EntryKind::Regular || holder.kind == EntryKind::Other)
      console_.Occupied(to);
  }

  fileops::FileSystem& files_;
  Console& console_;
  const RunOptions& options_;
  FileIdSet handled_;
  std::deque<std::string> targets_;  // references stay valid as it grows
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::int32_t renamedCount_ = 0;
};

}  // namespace

int RunRenamer(fileops::FileSystem& files, Console& console, const RunOptions& options) {
  try {
    console.Banner();
    fileops::NameList names;
    fileops::NameList unrepresentable;
    const fileops::Status listed = files.ListCandidates(names, unrepresentable);
    if (!listed.ok())
      console.Diagnostic("cannot list the working directory", {}, {}, {}, listed.reason());
    for (const std::uint32_t i : HandlingOrder(unrepresentable))
      console.Diagnostic("cannot handle ", unrepresentable.View(i), {}, {},
                         "the name cannot be represented in the system's code page");
    // Laid out anew in handling order, so that the run walks the names in
    // the order they stand in memory.
    fileops::NameList ordered;
    for (const std::uint32_t i : HandlingOrder(names)) ordered.Add(names.View(i));
    names.Clear();
    Run run(files, console, options, ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) run.Turn(ordered[i]);
    console.Closing(run.renamedCount());
    console.Finish();
  } catch (const std::bad_alloc&) {
    console.AbnormalTermination();
    return kExitOutOfMemory;
  }
  return console.wroteDiagnostic() ? kExitWithDiagnostics : kExitDone;
}

}  // namespace varnel
