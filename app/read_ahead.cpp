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
  slots_.resize(kAhead);
  threads_.reserve(readers);
  // A thread that cannot be had (too little memory for its stack) leaves the
  // reading to those that could, or to the driver.
  for (unsigned i = 0; i < readers; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Work() {
  CandidateReader reader(files_, options_.firstReadSize, options_.verbose);
  for (;;) {
    std::size_t i;
    std::string key;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stop_ || next_ >= names_.size() || next_ < taken_ + kAhead; });
      if (stop_ || next_ >= names_.size()) return;
      i = next_++;
      key = files_.NameKey(names_[i]);
      open_.insert(key);
    }
    Reading reading;
    try {
      reading = reader.Read(names_[i], Identify::IfItMoves);
    } catch (const std::bad_alloc&) {
      reading.status = ReadStatus::OutOfMemory;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[i % kAhead] = {i, std::move(reading)};
      open_.erase(open_.find(key));
    }
    ready_.notify_all();
    closed_.notify_all();
  }
}

void ReadAhead::LetGo(const std::string& a, const std::string& b) {
  if (threads_.empty()) return;
  const std::string keyA = files_.NameKey(a), keyB = files_.NameKey(b);
  std::unique_lock<std::mutex> lock(mutex_);
  closed_.wait(lock, [&] { return !open_.contains(keyA) && !open_.contains(keyB); });
}

Reading ReadAhead::Take(std::size_t i) {
  if (threads_.empty()) return inline_.Read(names_[i], Identify::IfItMoves);
  Reading reading;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[i % kAhead];
    ready_.wait(lock, [&] { return slot.reading.has_value() && slot.index == i; });
    reading = std::move(*slot.reading);
    slot.reading.reset();
    taken_ = i + 1;
  }
  room_.notify_all();
  return reading;
}

}  // namespace varnel
