#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/file_system.h"
#include "fileops/status.h"

namespace varnel::fileops {

// The records that make runs undoable (--keep, --undo), in a folder of the
// working folder's own (kRecordsFolder, hidden on Windows): one folder per
// run, holding its record and the holders it replaced. `run` names a run's
// folder; an empty `run`, the records' folder itself. Nothing is ever made
// or read outside the working folder: names are bare names, never paths.
inline constexpr std::string_view kRecordsFolder = ".varnel";

// A record file open for appending.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Appends all of `bytes` in one call where the system allows.
  virtual Status Append(std::string_view bytes) = 0;
  // Until what was appended is on the disk.
  virtual Status Sync() = 0;
};

class KeepStore {
 public:
  virtual ~KeepStore() = default;

  // Makes the records' folder where it is missing (ok where it stands).
  virtual Status MakeRecordsFolder() = 0;
  // Makes a run's folder, only where the name is free.
  virtual Status MakeRunFolder(std::string_view run) = 0;
  // The names in the records' folder, or in a run's; Absent: no such folder.
  virtual Status List(std::string_view run, std::vector<std::string>& names) = 0;
  // Makes `name` holding `text`, on the disk before it returns, only where
  // the name is free: the code is then the platform's "exists"
  // (AlreadyExists).
  virtual Status Create(std::string_view run, std::string_view name, std::string_view text) = 0;
  virtual Status Read(std::string_view run, std::string_view name, std::string& text) = 0;
  // Removes a file of a run (or of the records' folder); with `name` empty,
  // the run's folder itself, once empty.
  virtual Status Remove(std::string_view run, std::string_view name) = 0;
  // Makes a run's record, only where the name is free, to be written from
  // its start on.
  virtual std::unique_ptr<RecordFile> OpenRecord(std::string_view run, std::string_view name,
                                                 Status& error) = 0;

  // Keeps the working folder's file `name` in a run's folder as `kept`, only
  // where that name is free: a hard link, or a copy, on the disk before Copy
  // returns.
  virtual Status Link(std::string_view name, std::string_view run, std::string_view kept) = 0;
  virtual Status Copy(std::string_view name, std::string_view run, std::string_view kept) = 0;
  // What a kept file is, without following a link.
  virtual EntryInfo InspectKept(std::string_view run, std::string_view kept) = 0;
  // Renames a kept file to the working folder's `name`, only where it is free.
  virtual FileSystem::Claim RestoreIfFree(std::string_view run, std::string_view kept,
                                          std::string_view name) = 0;

  // How a kept file is shown to the user: its path from the working folder.
  virtual std::string Shown(std::string_view run, std::string_view kept) const = 0;
  // Whether a name of a record may be used as a name of the working folder:
  // a bare name, never a path or a name the platform reads as one.
  virtual bool IsBareName(std::string_view name) const = 0;

  // Whether a failure says the name is taken, or that no such entry is.
  virtual bool AlreadyExists(const Status& status) const = 0;
  virtual bool Missing(const Status& status) const = 0;
};

// The platform's store, in the working folder of `files` (which looks at
// kept files as at the folder's own).
std::unique_ptr<KeepStore> MakeRealKeepStore(FileSystem& files);

// This process, and whether a process of this machine still runs: a lock
// left by one that is gone is stale.
std::uint64_t ThisProcess();
std::string ThisMachine();
bool ProcessRuns(std::uint64_t process);

}  // namespace varnel::fileops
