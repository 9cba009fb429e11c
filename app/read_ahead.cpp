#include "app/read_ahead.h"

#include <new>
#include <system_error>

namespace varnel {

ReadAhead::ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
                     const RunOptions& options)
    : files_(files),
      names_(names),
      options_(options),
      inline_(files, options.firstReadSize, options.verbose) {
  const unsigned readers = options.readers;
  if (readers == 0 || names.size() < 2) return;
  slots_ = std::make_unique<Slot[]>(kAhead);
  reading_ = std::make_unique<std::atomic<std::size_t>[]>(readers);
  for (unsigned k = 0; k < readers; ++k) reading_[k].store(kIdle);
  threads_.reserve(readers);
  // A thread that cannot be had (too little memory for its stack) leaves the
  // reading to those that could, or to the driver.
  for (unsigned k = 0; k < readers; ++k) {
    try {
      threads_.emplace_back([this, k] { Work(k); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  stop_.store(true);
  taken_.fetch_add(kAhead);  // wakes a reader that waits for room
  taken_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Work(std::size_t reader) {
  CandidateReader candidates(files_, options_.firstReadSize, options_.verbose);
  for (;;) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= names_.size()) return;
    for (;;) {
      const std::size_t taken = taken_.load();
      if (stop_.load()) return;
      if (i < taken + kAhead) break;
      taken_.wait(taken);
    }
    reading_[reader].store(i);
    Reading reading;
    try {
      reading = candidates.Read(names_[i], Identify::IfItMoves);
    } catch (const std::bad_alloc&) {
      reading.status = ReadStatus::OutOfMemory;
    }
    reading_[reader].store(kIdle);
    if (lettingGo_.load() != 0) reading_[reader].notify_all();
    Slot& slot = slots_[i % kAhead];
    slot.reading = std::move(reading);
    slot.filled.store(i + 1);
    slot.filled.notify_one();
  }
}

void ReadAhead::LetGo(const std::string& a, const std::string& b) {
  if (threads_.empty()) return;
  const std::string keyA = files_.NameKey(a), keyB = files_.NameKey(b);
  for (std::size_t k = 0; k < threads_.size(); ++k) {
    for (;;) {
      const std::size_t i = reading_[k].load();
      if (i == kIdle) break;
      const std::string key = files_.NameKey(names_[i]);
      if (key != keyA && key != keyB) break;
      lettingGo_.fetch_add(1);
      reading_[k].wait(i);
      lettingGo_.fetch_sub(1);
    }
  }
}

Reading ReadAhead::Take(std::size_t i) {
  if (threads_.empty()) return inline_.Read(names_[i], Identify::IfItMoves);
  Slot& slot = slots_[i % kAhead];
  // The readers hand over a file every few microseconds: a short spin finds
  // most readings there, where sleeping until woken costs two system calls
  // and a switch of threads per file.
  for (int spin = 0; spin < kSpins && slot.filled.load() != i + 1; ++spin) {
  }
  for (;;) {
    const std::size_t filled = slot.filled.load();
    if (filled == i + 1) break;
    slot.filled.wait(filled);
  }
  Reading reading = std::move(slot.reading);
  taken_.store(i + 1);
  // Readers waiting for room are woken a quarter of the window at a time, not
  // at every file: each wake-up is a system call, and all of them wake. Any
  // quarter mark lies within a window's reach of a waiting reader, so none
  // waits for good.
  if ((i + 1) % (kAhead / 4) == 0) taken_.notify_all();
  return reading;
}

}  // namespace varnel
