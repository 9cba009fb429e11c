#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/reader.h"
#include "app/rename_protocol.h"
#include "app/run_options.h"
#include "app/thread_pool.h"

namespace varnel {

// Reads the candidates in handling order on reader threads, ahead of the
// driver, which takes each reading in turn. The file system is only read
// here: the driver stays the one thread that changes the directory and writes
// lines. With no reader threads each file is read when its turn comes.
//
// The readers are the threads of a ThreadPool (app/thread_pool.h), each task
// the names of one batch of kBatch, read in order into their slots (names[i]
// into slot i % kAhead). The driver sends the batch kAhead names on when it
// takes the last reading of a batch, and waits for a whole batch, not for a
// reading: it is woken at most once a batch, and no reader waits for room,
// as there is a task only where there is room for its readings.
//
// The contract between the two sides:
// - A batch's slots are written by its task alone, from the Send to the end
//   of the task; the driver reads them only once Answer has returned for that
//   task, and the pool's mutex, under which the task's end is told, orders
//   the task's writes before the driver's reads. A slot goes to a later batch
//   only once the driver has taken its reading.
// - Where open files block renames, the readers also count each name open
//   while they read it, and put each reading in its slot, under mutex_: a
//   hold then sees, while a batch runs, which names are read and which
//   readings are in and not yet taken, and touches only the latter.
// - stop_ is loaded relaxed: it guards no data, and only ends the tasks
//   early at the end of the run. A stale false lets a task read on to the end
//   of its batch, which the pool's end waits for.
class ReadAhead {
 public:
  ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
            const RenameProtocol& protocol, const RunOptions& options);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reading of names[i]. Every i from 0 on is taken or skipped, once,
  // in increasing order: the readers read a batch further on only once each
  // name of one is.
  Reading Take(std::size_t i);
  // Passes over names[i] in place of taking it: what was read of it, if
  // anything, is dropped.
  void Skip(std::size_t i) {
    if (readsAhead()) (void)Take(i);
  }
  bool readsAhead() const { return pool_.has_value(); }
  // A reading in and not yet taken, of the batch the last name taken is of
  // (all of whose readings are in once its first is taken); null for any
  // other name, or where nothing is read ahead.
  static bool BatchStarts(std::size_t i) { return i % kBatch == 0; }
  const Reading* Peek(std::size_t i) const {
    if (!pool_ || taken_ == 0 || i < taken_ || i / kBatch != (taken_ - 1) / kBatch ||
        i >= names_.size())
      return nullptr;
    const Slot& slot = slots_[i % kAhead];
    return slot.index == i ? &slot.reading : nullptr;
  }

  // How far the readers may run ahead of the driver: what memory holds at
  // most, whatever the size of the directory. With 64 (and a wake-up for
  // every 16 readings taken, in the hand-off made by hand that came before
  // the pool) a rename pass over 20,000 files switched threads 2,000 times
  // and spent a third more processor time than with 256.
  static constexpr std::size_t kAhead = 256;

  // Where an open file cannot be replaced (Windows, a share), the driver
  // holds the two names of a rename while it makes it: Hold waits until no
  // reader has either file open, closes a file kept open in a reading not
  // yet taken of either name, and no reader opens one until what it returns
  // is dropped. Elsewhere it costs nothing.
  class HeldNames {
   public:
    explicit HeldNames(ReadAhead* ahead) : ahead_(ahead) {}
    ~HeldNames() {
      if (ahead_ != nullptr) ahead_->Release();
    }
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;

   private:
    ReadAhead* ahead_;
  };
  [[nodiscard]] HeldNames Hold(const std::string& a, const std::string& b);

 private:
  // Files the driver may hold open: a file, the holders along a chain, the
  // standard streams and the listing.
  static constexpr std::size_t kDriversFiles = 256;
  // The names of one task. A task per file cost the driver a wake-up per
  // file, 21-38% more time than the hand-off made by hand; with 32 the pool
  // was as fast as that or up to 9% faster, 8 slower, 64 no faster
  // (bench/handoff.cpp, bench/README.md).
  static constexpr std::size_t kBatch = 32;
  static_assert(kAhead % kBatch == 0, "a slot belongs to one batch at a time");
  // The batches sent and not yet wholly taken.
  static constexpr std::size_t kBatches = kAhead / kBatch;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // A wait of the driver shorter than this says nothing of what the readers
  // wait on.
  static constexpr std::chrono::milliseconds kTellingWait{2};

  struct Slot {
    // Whose reading `reading` holds; read by a hold, where open files block
    // renames, to find the readings in and not yet taken.
    std::size_t index = kNone;
    Reading reading;
  };
  // What belongs to one reader thread, made at its first task; touched by
  // that thread alone.
  struct Reader {
    bool started = false;
    std::optional<CandidateReader> reader;
    std::exception_ptr failed;  // what making `reader` threw
  };

  // Sends the task that reads batch `batch`, if there is one.
  void Give(std::size_t batch);
  // The task of one batch, on the pool thread numbered `thread`.
  std::size_t ReadBatch(std::size_t thread, std::size_t first, std::size_t last);
  // Where the protocol keeps no file open, a table of open files of the
  // thread's own; and the thread's reader, or what making it threw.
  void Start(Reader& mine);
  // Where open files block renames: keeps a reader off the names the driver
  // is renaming, and lets the driver know which names are open.
  void Opening(const std::string& key);
  void Publish(std::size_t i, Reading reading, const std::string* key);
  void Release();
  // Closes the file kept open in the reading of the listed `name`, if that
  // reading is in and not yet taken.
  void CloseKept(const std::string& name);
  // After the driver waited for a batch from `since` on, with the process
  // having used `processorTime` by then: one more reader where the readers
  // used less than half their processors meanwhile.
  void AddReaderIfTheyWait(std::chrono::steady_clock::time_point since,
                           std::chrono::nanoseconds processorTime);

  fileops::FileSystem& files_;
  const std::vector<std::string>& names_;
  const RunOptions& options_;
  const bool guardsRenames_;
  const KeepFiles keeps_;
  CandidateReader inline_;  // without reader threads

  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Reader[]> readers_;  // one for each thread the pool may have
  std::size_t mostReaders_ = 0;
  // The driver's alone: the batches sent and not yet wholly taken, each in
  // its place (batch % kBatches), and the names taken so far.
  ThreadPool::Task<std::size_t> batches_[kBatches];
  std::size_t taken_ = 0;
  std::atomic<bool> stop_{false};

  // Open files block renames only.
  std::mutex mutex_;
  std::condition_variable guard_;  // a file was closed, or a hold dropped
  std::unordered_map<std::string, unsigned> open_;  // names being read, as the file system compares them
  std::string heldA_, heldB_;                       // the names of a hold
  bool holding_ = false;

  // Last, so that its threads end, each task sent run, before what the tasks
  // use goes; none without reader threads.
  std::optional<ThreadPool> pool_;
};

}  // namespace varnel
