#include "app/reader.h"

#include <cstring>

#include "header/header_fields.h"
#include "naming/target_name.h"

namespace varnel {

using fileops::EntryKind;

Reading CandidateReader::Read(const std::string& name, Identify identify) {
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
void CandidateReader::ReadHeader(fileops::FileHandle handle, const std::string& name,
                                 Reading& reading) {
  std::size_t held = 0;
  if (buffer_.size() < firstReadSize_) buffer_.resize(firstReadSize_);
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
  // A buffer grown for one large file is not kept for the rest of the run.
  if (buffer_.size() > 16 * firstReadSize_) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

}  // namespace varnel
