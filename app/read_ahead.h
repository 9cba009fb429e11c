#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/reader.h"
#include "app/renamer.h"

namespace varnel {

// Reads the candidates in handling order on reader threads, ahead of the
// driver, which takes each reading in turn. The file system is only read
// here: the driver stays the one thread that changes the directory and writes
// lines. With no reader threads each file is read when its turn comes.
//
// The hand-over is lock-free: readers claim names by an atomic count and
// fill a ring of slots, the driver waits on the slot of its turn. With a
// mutex and condition variables in its place the steady pass over 20,000
// files took 0.56 s with 4 readers against 0.18 s with none (bench row 2).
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
  static constexpr std::size_t kIdle = ~std::size_t{0};
  static constexpr int kSpins = 1 << 15;

  struct Slot {
    std::atomic<std::size_t> filled{0};  // the index it holds the reading of, plus one
    Reading reading;
  };

  void Work(std::size_t reader);

  fileops::FileSystem& files_;
  const std::vector<std::string>& names_;
  const RunOptions& options_;
  CandidateReader inline_;  // without reader threads

  std::atomic<std::size_t> next_{0};   // the next name to be read
  std::atomic<std::size_t> taken_{0};  // names the driver has taken
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> lettingGo_{0};  // the driver waits for a reader to let go of a file
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<std::atomic<std::size_t>[]> reading_;  // each reader's name, or kIdle
  std::vector<std::thread> threads_;
};

}  // namespace varnel
