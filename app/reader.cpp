#include "app/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "header/header_fields.h"
#include "naming/target_name.h"

namespace varnel {

using fileops::EntryKind;

namespace {

// How often a file that changed while it was read is read again before it is
// left alone: a writer that is done within a few readings is waited out.
constexpr int kReadings = 3;

}  // namespace

Reading CandidateReader::Read(const std::string& name, Identify identify) {
  Reading reading;
  const std::int64_t changesFrom = files_.ChangeTimeFromNow();
  const fileops::OpenedFile file = files_.OpenForReading(name.c_str(), keep_.access);
  switch (file.kind) {
    case EntryKind::Regular: break;
    case EntryKind::Absent: reading.status = ReadStatus::Absent; return reading;
    case EntryKind::Failed: reading.error = file.error; return reading;
    case EntryKind::Directory:
    case EntryKind::NotRegular: reading.status = ReadStatus::NotRegular; return reading;
  }
  HeldFile held(files_, file.handle);
  // The file that was read is the file that is known after the reading only
  // if it stood still in between: its identity is taken before the first
  // read and again after the last, and a write in between (which sets the
  // change time, whatever it does to the rest) means another reading. Where
  // the file system stamps changes by our clock, a change time from before
  // the open, asked after the read, shows the same with one call less (a
  // quarter of a pass over files that all keep their names). Where a file
  // without a birth time is known by its text (a share's client), the look
  // after its rename reads it again, which shows it as well: a file that
  // keeps its name costs the requests of an open, a read and a close.
  const bool byText = files_.KnowsFilesByText();
  std::optional<fileops::Identity> before;  // none: not asked, the change time or the text tells
  if (file.id) before = fileops::Identity{EntryKind::Regular, *file.id, {}};
  else if ((changesFrom == 0 && !byText) || file.steady) before = files_.Identify(file.handle);
  for (int readings = 1;; ++readings) {
    if (before && before->kind != EntryKind::Regular) {
      reading.status = before->kind == EntryKind::Failed ? ReadStatus::Failed : ReadStatus::NotRegular;
      reading.error = before->error;
      return reading;
    }
    reading = {};
    ReadHeader(file.handle, name, reading);
    if (reading.status != ReadStatus::Read ||
        (identify != Identify::Always && !reading.Moves(name)))
      return reading;
    // Where nobody may write the open file, what the open learnt holds.
    if (file.steady) break;
    // Where the open had to identify the file (each look a round trip: a
    // share, FUSE) and no birth time is reported, the look after a file's
    // own rename compares its modification time and size, which a write
    // changes: a file that is to move is not asked again, at a request a
    // file (a fifth of a rename pass at 0.5 ms a request). A holder is.
    if (file.id && file.id->birth == 0 && identify != Identify::Always) break;
    fileops::Identity after = files_.Identify(file.handle);
    if (after.kind == EntryKind::Regular) {
      bool unwritten = before ? !fileops::WrittenSince(after.id, before->id)
                     : changesFrom != 0 ? fileops::StoodStillSince(after.id, changesFrom)
                                        : byText && after.id.birth == 0;
      // A client may answer a read from the size it kept of the file, where
      // the server's file is longer now: what was read to its end is read
      // again, now that the server's size is known.
      if (endedAt_ && *endedAt_ < after.id.size) unwritten = false;
      if (unwritten) {
        before = std::move(after);
        break;
      }
      if (readings >= kReadings) {
        reading = {};
        reading.status = ReadStatus::Unsteady;
        return reading;
      }
    }
    before = std::move(after);
  }
  reading.id = before->id;
  if (keep_.keep) reading.file = std::move(held);
  return reading;
}

// Pieces grow from the first read, doubling while the outcome is open, up to
// this: a header stands near the start, and a file without one is scanned at
// the speed of reading it.
constexpr std::size_t kLargestPiece = std::size_t{128} * 1024;

// Reads from the start of an open file until the outcome is settled, the
// first NUL byte or the end, and composes the name.
void CandidateReader::ReadHeader(fileops::FileHandle handle, const std::string& name,
                                 Reading& reading) {
  stream_.Reset();
  endedAt_.reset();
  std::size_t piece = firstReadSize_;
  std::uint64_t offset = 0;
  HeaderScan scan;
  for (;;) {
    if (buffer_.size() < piece) buffer_.resize(piece);
    const fileops::ReadResult r = files_.Read(handle, offset, buffer_.data(), piece);
    if (r.kind == EntryKind::NotRegular) {
      reading.status = ReadStatus::NotRegular;
      return;
    }
    if (r.kind == EntryKind::Failed) {
      reading.error = r.error;
      return;
    }
    offset += r.count;
    bool complete = r.count == 0;
    if (complete) endedAt_ = offset;
    std::size_t text = r.count;
    // The text ends at the first NUL byte.
    if (const void* nul = std::memchr(buffer_.data(), '\0', r.count)) {
      text = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
      complete = true;
    }
    stream_.Feed({buffer_.data(), text});
    scan = stream_.Scan(complete ? TextEnd::Complete : TextEnd::MayContinue);
    if (complete || TargetSettled(scan)) break;
    piece = std::min(piece * 2, std::max(kLargestPiece, firstReadSize_));
  }
  reading.status = ReadStatus::Read;
  reading.qualifies = ComposeTargetName(scan.fields, name, reading.target);
  files_.SpellTextAsName(reading.target);
  if (verbose_) {
    const NameVerdict verdict = JudgeTargetName(scan.fields, name, reading.target);
    reading.verdict = verdict.kind;
    reading.verdictDetail = verdict.detail;
    // A type code is shown as a name made of it would be.
    if (verdict.kind == NameVerdict::TypeCodeOfNoKind) files_.SpellTextAsName(reading.verdictDetail);
  }
  if (const std::uint64_t omitted = OmittedFromTargetName(scan); omitted > 0)
    reading.cutLength = reading.target.size() + omitted;
}

}  // namespace varnel
