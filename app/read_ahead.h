#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/reader.h"
#include "app/renamer.h"

namespace varnel {

// Reads the candidates in handling order on reader threads, ahead of the
// driver, which takes each reading in turn. The file system is only read
// here: the driver stays the one thread that changes the directory and writes
// lines. With no reader threads each file is read when its turn comes.
//
// One mutex and condition variables hand the readings over. A lock-free ring
// waited on with std::atomic::wait was measured too (bench row 2: no faster
// than none at 2 readers) and lost wake-ups under MinGW's libstdc++, whose
// atomic waits are not futexes: the tool runs with no reader thread anyway.
class ReadAhead {
 public:
  ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
            const RunOptions& options);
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

  // Waits until no reader has either file open. Where an open file cannot be
  // renamed or replaced (Windows), the driver calls it before it changes a
  // name that a reader may be reading ahead.
  void LetGo(const std::string& a, const std::string& b);

 private:
  // How far the readers may run ahead of the driver: what memory holds at
  // most, whatever the size of the directory.
  static constexpr std::size_t kAhead = 64;

  struct Slot {
    std::size_t index = 0;
    std::optional<Reading> reading;
  };

  void Work();

  fileops::FileSystem& files_;
  const std::vector<std::string>& names_;
  const RunOptions& options_;
  CandidateReader inline_;  // without reader threads

  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable room_;   // the driver took one
  std::condition_variable closed_;  // a reader is done with a file
  std::size_t next_ = 0;           // the next name to be read
  std::size_t taken_ = 0;          // names the driver has taken
  bool stop_ = false;
  std::vector<Slot> slots_;
  std::unordered_multiset<std::string> open_;  // names being read, as the file system compares them
  std::vector<std::thread> threads_;
};

}  // namespace varnel
