#include "app/read_ahead.h"

#include <new>

namespace varnel {

ReadAhead::ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
                     std::size_t firstReadSize, unsigned readers)
    : files_(files), names_(names), firstReadSize_(firstReadSize), inline_(files, firstReadSize) {
  if (readers == 0 || names.size() < 2) return;
  slots_.resize(kAhead);
  threads_.reserve(readers);
  for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { Work(); });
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
  CandidateReader reader(files_, firstReadSize_);
  for (;;) {
    std::size_t i;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stop_ || next_ >= names_.size() || next_ < taken_ + kAhead; });
      if (stop_ || next_ >= names_.size()) return;
      i = next_++;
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
    }
    ready_.notify_all();
  }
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
