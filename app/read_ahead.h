#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/reader.h"
#include "app/rename_protocol.h"
#include "app/run_options.h"

namespace varnel {

// Reads the candidates in handling order on reader threads, ahead of the
// driver, which takes each reading in turn. The file system is only read
// here: the driver stays the one thread that changes the directory and writes
// lines. With no reader threads each file is read when its turn comes.
//
// A reading is handed over through its slot alone: neither side takes a lock
// or makes a call for it unless it has to wait. A mutex and condition
// variables are used for the waits only (std::atomic::wait lost wake-ups under
// MinGW's libstdc++, whose atomic waits are not futexes).
//
// The contract between the two sides:
// - A slot's index is stored after its reading and loaded before it is moved
//   out, so the reading is seen whole (release and acquire would do here).
// - Publish and Take meet as two stores each followed by a load of the
//   other's: Publish stores the index, then loads driverWaits_; Take stores
//   driverWaits_ (with wantFirst_ and wantLast_), then loads the indexes in
//   BatchIn. These are sequentially consistent, so at least one side sees the
//   other's store: the reader wakes the driver, or the driver finds the
//   batch in and does not sleep. Under release and acquire both loads may
//   still read the old values, the reader sees no one waiting, the driver
//   sees no reading, and the driver sleeps with no one left to wake it.
//   Take's store of taken_ and its load of readersWait_ meet Claim's
//   increment of readersWait_ and its loads of next_ and taken_ the same way,
//   or a reader would sleep with room free.
// - The one relaxed load, of stop_ in Claim, only ends a reader early: stop_
//   guards no data, and is set under the mutex with every waiting reader
//   woken, whose wait reads it under the mutex. A stale false lets a reader
//   read on, at most until the slots are full and it waits, which the
//   destructor's join waits for.
class ReadAhead {
 public:
  ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
            const RenameProtocol& protocol, const RunOptions& options);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reading of names[i]; each i is taken once, in increasing order.
  Reading Take(std::size_t i);
  // Passes over names[i] in place of taking it: what was read of it, if
  // anything, is dropped.
  void Skip(std::size_t i) {
    if (readsAhead()) (void)Take(i);
  }
  bool readsAhead() const { return !threads_.empty(); }

  // How far the readers may run ahead of the driver: what memory holds at
  // most, whatever the size of the directory. With 64 and a wake-up for
  // every 16 readings taken, a rename pass over 20,000 files switched
  // threads 2,000 times and spent a third more processor time than with
  // these.
  static constexpr std::size_t kAhead = 256;

  // Where an open file cannot be replaced (Windows), the driver holds the
  // two names of a rename while it makes it: Hold waits until no reader has
  // either file open, closes a file kept open in a reading not yet taken of
  // either name, and no reader opens one until what it returns is dropped.
  // Elsewhere it costs nothing.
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
  // A reader that found no room sleeps until this many slots are free, so
  // that it is not woken for every reading the driver takes; then one reader
  // is woken.
  static constexpr std::size_t kRoomToWake = 64;
  // A driver that found its reading not in sleeps until this many more are.
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // A wait of the driver shorter than this says nothing of what the readers
  // wait on.
  static constexpr std::chrono::milliseconds kTellingWait{2};

  struct Slot {
    std::atomic<std::size_t> index{kNone};  // whose reading `reading` holds
    Reading reading;
  };

  void Work();
  std::size_t Claim();
  void Publish(std::size_t i, Reading reading);
  bool BatchIn() const;
  // Where open files block renames: keeps a reader off the names the driver
  // is renaming, and lets the driver know which names are open.
  void Opening(const std::string& key);
  void Closed(const std::string& key);
  void Release();
  // Closes the file kept open in the reading of the listed `name`, if that
  // reading is in and not yet taken.
  void CloseKept(const std::string& name);
  // After the driver waited for readings from `since` on, with the process
  // having used `processorTime` by then: one more reader where the readers
  // used less than half their processors meanwhile.
  void AddReaderIfTheyWait(std::chrono::steady_clock::time_point since,
                           std::chrono::nanoseconds processorTime);
  bool StartReader();

  fileops::FileSystem& files_;
  const std::vector<std::string>& names_;
  const RunOptions& options_;
  const bool guardsRenames_;
  const KeepFiles keeps_;
  CandidateReader inline_;  // without reader threads

  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::size_t> next_{0};   // the next name to be read
  std::atomic<std::size_t> taken_{0};  // names the driver has taken
  std::atomic<bool> stop_{false};
  std::atomic<bool> driverWaits_{false};
  std::atomic<std::size_t> wantFirst_{0}, wantLast_{0};  // what a sleeping driver waits for
  std::atomic<unsigned> readersWait_{0};

  std::mutex mutex_;
  std::condition_variable ready_;  // the driver's reading was put in its slot
  std::condition_variable room_;   // the driver took readings
  // Open files block renames only.
  std::condition_variable guard_;  // a file was closed, or a hold dropped
  std::unordered_map<std::string, unsigned> open_;  // names being read, as the file system compares them
  std::string heldA_, heldB_;                       // the names of a hold
  bool holding_ = false;

  std::vector<std::thread> threads_;  // touched by the driver alone
  std::size_t mostReaders_ = 0;
};

}  // namespace varnel
