#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "fileops/file_system.h"
#include "header/header_stream.h"
#include "naming/target_name.h"

namespace varnel {

// A file the run holds open, closed when this goes: where files are moved
// through the handle they were read by, that handle.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(fileops::FileSystem& files, fileops::FileHandle handle)
      : files_(&files), handle_(handle) {}
  HeldFile(HeldFile&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, kClosed)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      Close();
      files_ = other.files_;
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { Close(); }

  bool open() const { return handle_ != kClosed; }
  // The handle to move the file through; kClosed when none is held.
  fileops::FileHandle handle() const { return handle_; }
  void Close() {
    if (open()) files_->Close(std::exchange(handle_, kClosed));
  }

  static constexpr fileops::FileHandle kClosed = -1;

 private:
  fileops::FileSystem* files_ = nullptr;
  fileops::FileHandle handle_ = kClosed;
};

// Unsteady: the file was written each time it was read, so no reading is of
// one state of it.
enum class ReadStatus { Read, Absent, NotRegular, Failed, OutOfMemory, Unsteady };

// What a file's content makes of it.
struct Reading {
  ReadStatus status = ReadStatus::Failed;
  fileops::FileId id;  // known when the file was identified
  bool qualifies = false;
  std::string target;
  // When a value of the header was too long to be kept whole, `target` holds
  // the new name cut short and this its real length; such a name cannot exist.
  std::uint64_t cutLength = 0;
  // Verbose only: why it keeps its name; the detail is copied from its text.
  NameVerdict::Kind verdict = NameVerdict::Qualifies;
  std::string verdictDetail;
  fileops::Status error;  // Failed: why
  // A file that is to move, or a holder, kept open from its read on where
  // the reader keeps files (only where files are moved by handle).
  HeldFile file;
  // What a reader thread met other than want of memory, thrown again on the
  // driver when it takes the reading.
  std::exception_ptr thrown;

  // Whether the file read under `name` is to move to another name.
  bool Moves(const std::string& name) const {
    return status == ReadStatus::Read && qualifies && target != name;
  }
};

enum class Identify { IfItMoves, Always };

// Whether the reader keeps open the files it identifies (those that are to
// move, and holders), and how it opens them. Only a file moved through its
// handle is kept, opened from the start with the access the move needs, so
// that it is moved by the handle of the very reading that decided its name:
// elsewhere a server refuses to rename a file its client holds open (a share
// reached through libsmbclient opens files without delete sharing), so every
// file is closed before any rename, and is known again by its FileId.
struct KeepFiles {
  bool keep = false;
  fileops::FileSystem::Access access = fileops::FileSystem::Access::Read;
};

// Reads candidates one at a time, each as a stream of pieces and only as far
// as its outcome needs, in memory that does not grow with the files' size.
class CandidateReader {
 public:
  // `verbose`: each reading also says why the file keeps its name.
  CandidateReader(fileops::FileSystem& files, std::size_t firstReadSize, bool verbose,
                  KeepFiles keep)
      : files_(files),
        firstReadSize_(firstReadSize > 0 ? firstReadSize : 1),
        verbose_(verbose),
        keep_(keep) {}

  // Opens a file, reads it, composes its canonical name and, when asked or
  // when it is to move, makes sure that it is still a regular file and learns
  // which one. The file is closed again before this returns, unless it was
  // identified and the reader keeps such files.
  Reading Read(const std::string& name, Identify identify);

 private:
  void ReadHeader(fileops::FileHandle handle, const std::string& name, Reading& reading);

  fileops::FileSystem& files_;
  std::size_t firstReadSize_;
  bool verbose_;
  KeepFiles keep_;
  // Where the last reading ended at the end of the file: there.
  std::optional<std::uint64_t> endedAt_;
  std::string buffer_;
  HeaderStream stream_;
};

}  // namespace varnel
