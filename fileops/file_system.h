#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/status.h"

namespace varnel::fileops {

// Identifies a file of the file system, whatever name it goes by: the device
// (volume) and the file's number on it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class EntryKind {
  Absent,
  Directory,
  Regular,
  Other,  // a symbolic link, pipe, socket or device
};

struct EntryInfo {
  EntryKind kind = EntryKind::Absent;
  FileId id;
  bool readOnly = false;  // no write permission at all
};

// Names of the working directory, kept in one block; each is NUL-terminated.
class NameList {
 public:
  void Clear();
  void Add(std::string_view name);
  std::size_t size() const { return spans_.size(); }
  const char* operator[](std::size_t i) const { return bytes_.data() + spans_[i].offset; }
  std::string_view View(std::size_t i) const {
    return {bytes_.data() + spans_[i].offset, spans_[i].size};
  }

 private:
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  std::string bytes_;
  std::vector<Span> spans_;
};

// Whether a name ends in ".xml" in any ASCII letter case.
bool HasXmlExtension(std::string_view name);

enum class OpenOutcome {
  Opened,
  Vanished,    // no entry of that name any more
  NotRegular,  // a link, directory, pipe, socket or device: never read
  Failed,      // the system refused; `error` says why
};

using FileHandle = std::intptr_t;

struct OpenedFile {
  OpenOutcome outcome = OpenOutcome::Failed;
  FileHandle handle = -1;
  Status error;
};

struct ReadResult {
  std::size_t count = 0;    // 0 at the end of the file
  bool notRegular = false;  // a pipe, terminal or directory: nothing was taken from it
  Status error;
};

struct Identity {
  OpenOutcome outcome = OpenOutcome::Failed;  // Opened: a regular file, known by `id`
  FileId id;
  Status error;
};

// Everything the renamer does to the file system, so that it can be run
// against a file system kept in memory in tests. Names are bare names of the
// working directory.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries whose names end in ".xml" in any ASCII letter case and that
  // may be regular files (entries known to be anything else are left out).
  // Such entries whose names the platform can only show altered (characters
  // outside the system's code page) go to `unrepresentable` instead: no call
  // can reach them by that name. The directory is read in one pass.
  virtual Status ListCandidates(NameList& names, NameList& unrepresentable) = 0;

  // Opens a file for reading without following a link and without waiting
  // on a pipe or device.
  virtual OpenedFile OpenForReading(const char* name) = 0;
  // Reads at `offset`. Only a regular file (or a device that reads like one)
  // yields bytes: from anything that is a stream nothing is taken.
  virtual ReadResult Read(FileHandle handle, std::uint64_t offset, char* buffer,
                          std::size_t size) = 0;
  // Whether the open file is still a regular file, and which one: asked of
  // every file before anything is done to it or by it.
  virtual Identity Identify(FileHandle handle) = 0;
  virtual void Close(FileHandle handle) = 0;

  // What occupies a name, without following a link.
  virtual EntryInfo Inspect(const char* name) = 0;

  // Renames `from` to `to`, replacing a file that bears `to` in the same step,
  // so that there is no moment at which `to` names no file.
  virtual Status Rename(const char* from, const char* to) = 0;
};

// The file system of the platform the tool was built for.
std::unique_ptr<FileSystem> MakeRealFileSystem();

}  // namespace varnel::fileops
