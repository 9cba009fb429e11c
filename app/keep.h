#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/record.h"
#include "fileops/file_system.h"
#include "fileops/keep_store.h"

namespace varnel {

class RenameProtocol;

// How many runs kept with --keep stay undoable: older records, with the
// files they keep, are removed when a run with --keep starts.
inline constexpr std::size_t kRunsKept = 10;

// The folder's lock on its records, taken by a run with --keep and by an
// undo, and let go when this goes. One left by a process of this machine that
// is gone is stale, and taken over.
class RecordsLock {
 public:
  // Taken, or why not: `error` set, or `heldBy` ("process N on HOST") where
  // another run holds it.
  static std::unique_ptr<RecordsLock> Take(fileops::KeepStore& store, Console& console,
                                           bool verbose, fileops::Status& error,
                                           std::string& heldBy);
  ~RecordsLock();
  RecordsLock(const RecordsLock&) = delete;
  RecordsLock& operator=(const RecordsLock&) = delete;

 private:
  explicit RecordsLock(fileops::KeepStore& store) : store_(store) {}
  fileops::KeepStore& store_;
};

// A move the driver expects to make, from a reading in before its turn.
struct Foreseen {
  std::string_view from, to;
  fileops::FileId id;
};

// The record of one run with --keep, written as the run goes: each move in
// the record before its rename (the moves expected of a batch of files in
// one write), its end after it, and each holder a rename replaces kept in
// the run's folder under the move's number before the rename.
class RunRecord {
 public:
  // Removes the records beyond the last kRunsKept - 1, makes the run's folder
  // and writes the record's first line; null, with `error`, where it cannot.
  static std::unique_ptr<RunRecord> Start(fileops::FileSystem& files, fileops::KeepStore& store,
                                          Console& console, bool verbose,
                                          const record::Header& header, fileops::Status& error);

  // Writes the moves expected in one write, those not in the record yet.
  fileops::Status Foresee(const std::vector<Foreseen>& moves);
  // Before the rename of `from` (the file `id`) to `to`: the move is in the
  // record, written now if it was not foreseen. Its number, or 0 and `error`.
  std::uint64_t BeforeMove(const std::string& from, const std::string& to,
                           const fileops::FileId& id, fileops::Status& error);
  // Keeps the holder of `to`, judged as `held`, under the move's number: a
  // link, or a copy where the file system makes none, checked to be of the
  // holder judged. Not kept: why (the holder must then stay).
  enum class Kept { Yes, Changed, No };
  Kept KeepHolder(std::uint64_t seq, const std::string& to, const fileops::FileId& held,
                  fileops::Status& error);
  // The rename of the move was not made: the holder kept for it goes.
  void DropKept(std::uint64_t seq);
  // The end of the move from `from` to `to`, if one was begun; written with
  // the next write.
  void Ended(const std::string& from, const std::string& to, record::End end);
  // Writes what is left and puts the record on the disk.
  fileops::Status Finish();

  const std::string& run() const { return run_; }

 private:
  RunRecord(fileops::FileSystem& files, fileops::KeepStore& store, std::string run,
            std::unique_ptr<fileops::RecordFile> file)
      : files_(files), store_(store), run_(std::move(run)), file_(std::move(file)) {}
  std::uint64_t Begin(std::string_view from, std::string_view to, const fileops::FileId& id);
  fileops::Status Write();

  fileops::FileSystem& files_;
  fileops::KeepStore& store_;
  std::string run_;
  std::unique_ptr<fileops::RecordFile> file_;
  std::uint64_t next_ = 1;
  std::uint64_t lastBefore_ = 0;  // the move of the last rename
  std::string pending_;  // lines not yet written: ends, and moves about to be
  // Moves written and not ended, by old name: the new name, their number and
  // file. Asked by a view of the name, with no copy of it: with a map by
  // both names, copied at each question, a rename pass kept took 1.12x one
  // without (bench/README.md).
  struct Open {
    std::string to;
    std::uint64_t seq;
    fileops::FileId id;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, Open, NameHash, std::equal_to<>> open_;
  // The open move of `from` to `to`, if any.
  Open* Find(std::string_view from, std::string_view to);
  fileops::Status failed_;  // the first write that failed: no more is tried
};

// The names of the runs kept in the folder, oldest first.
std::vector<std::string> KeptRuns(fileops::KeepStore& store, fileops::Status& error);

// --undo: the newest run kept and not undone is undone, each move back to
// its old name in the reverse order, each holder it replaced brought back.
// The exit status, as for a run.
int RunUndo(fileops::FileSystem& files, fileops::KeepStore& store, Console& console,
            const RenameProtocol& protocol, bool preview, bool verbose);

}  // namespace varnel
