#include "app/read_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "fileops/platform.h"

namespace varnel {

ReadAhead::ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
                     const RunOptions& options)
    : files_(files),
      names_(names),
      options_(options),
      guardsRenames_(files.MovesByHandle()),
      inline_(files, options.firstReadSize, options.verbose, KeepFiles::ToMove(files)) {
  const unsigned readers = options.readers;
  if (readers == 0 || names.size() < std::max<std::size_t>(options.readAheadFrom, 2)) return;
  // A reading holds no open file: each reader holds the one it reads.
  const std::size_t limit = options.openFileLimit;
  if (limit < kDriversFiles + readers) return;
  slots_ = std::make_unique<Slot[]>(kAhead);
  mostReaders_ = std::max<std::size_t>(readers, options.mostReaders);
  if (limit - kDriversFiles < mostReaders_) mostReaders_ = readers;
  fileops::MakeRoomForOpenFiles(kDriversFiles + mostReaders_);
  threads_.reserve(mostReaders_);
  for (unsigned i = 0; i < readers; ++i)
    if (!StartReader()) break;
}

// A thread that cannot be had (too little memory for its stack) leaves the
// reading to those that could, or to the driver.
bool ReadAhead::StartReader() {
  try {
    threads_.emplace_back([this] { Work(); });
    return true;
  } catch (const std::system_error&) {
    mostReaders_ = threads_.size();
    return false;
  }
}

void ReadAhead::AddReaderIfTheyWait(std::chrono::steady_clock::time_point since,
                                    std::chrono::nanoseconds processorTime) {
  if (threads_.size() >= mostReaders_) return;
  const auto waited = std::chrono::steady_clock::now() - since;
  if (waited < kTellingWait) return;
  const auto used = fileops::ProcessorTime() - processorTime;
  if (2 * used < waited * static_cast<long>(threads_.size())) StartReader();
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    room_.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Work() {
  // Readers close each file: where files are moved by handle, an open file
  // cannot be replaced, and a file held open would keep the driver from
  // moving the files before it onto its name; the driver reads it again by
  // its turn, when it is to move.
  CandidateReader reader(files_, options_.firstReadSize, options_.verbose, KeepFiles{});
  for (;;) {
    const std::size_t i = Claim();
    if (i == kNone) return;
    Reading reading;
    std::string key;
    bool opened = false;
    try {
      if (guardsRenames_) {
        key = files_.NameKey(names_[i]);
        Opening(key);
        opened = true;
      }
      reading = reader.Read(names_[i], Identify::IfItMoves);
    } catch (const std::bad_alloc&) {
      reading = {};
      reading.status = ReadStatus::OutOfMemory;
    }
    if (opened) Closed(key);
    Publish(i, std::move(reading));
  }
}

// The next name to read, once there is room for its reading (slot i % kAhead
// is free once the driver has taken reading i - kAhead); kNone when all are
// read or the run ends. A reader takes a name only when there is room for
// it, so that any reader woken for room can use it: the driver wakes one at a
// time where it is the slower, and readers that are not needed stay asleep
// instead of contending with its renames.
std::size_t ReadAhead::Claim() {
  std::size_t i = next_.load();
  for (;;) {
    if (stop_.load(std::memory_order_relaxed) || i >= names_.size()) return kNone;
    if (i < taken_.load() + kAhead) {
      if (next_.compare_exchange_weak(i, i + 1)) return i;
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++readersWait_;
    room_.wait(lock, [&] {
      return stop_.load() || next_.load() + kRoomToWake <= taken_.load() + kAhead;
    });
    --readersWait_;
    i = next_.load();
  }
}

void ReadAhead::Publish(std::size_t i, Reading reading) {
  Slot& slot = slots_[i % kAhead];
  slot.reading = std::move(reading);
  slot.index.store(i);
  // The driver sleeps until the reading it waits for and the one a batch
  // further on are both in: whichever of the two comes last wakes it.
  if (driverWaits_.load() && (i == wantFirst_.load() || i == wantLast_.load()) && BatchIn()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_.notify_one();
  }
}

bool ReadAhead::BatchIn() const {
  const std::size_t first = wantFirst_.load(), last = wantLast_.load();
  return slots_[first % kAhead].index.load() == first && slots_[last % kAhead].index.load() == last;
}

Reading ReadAhead::Take(std::size_t i) {
  if (threads_.empty()) return inline_.Read(names_[i], Identify::IfItMoves);
  Slot& slot = slots_[i % kAhead];
  if (slot.index.load() != i) {
    // Woken for every reading, the driver would cost a wake-up per file: it
    // sleeps until a batch of readings is in.
    const auto since = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds processorTime = fileops::ProcessorTime();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (readersWait_.load() > 0) room_.notify_all();
      wantFirst_ = i;
      wantLast_ = std::min(i + kBatch, names_.size() - 1);
      driverWaits_ = true;
      ready_.wait(lock, [&] { return BatchIn(); });
      driverWaits_ = false;
    }
    AddReaderIfTheyWait(since, processorTime);
  }
  Reading reading = std::move(slot.reading);
  taken_.store(i + 1);
  if ((i + 1) % kRoomToWake == 0 && readersWait_.load() > 0) {
    const std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_one();
  }
  return reading;
}

void ReadAhead::Opening(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  guard_.wait(lock, [&] { return !holding_ || (key != heldA_ && key != heldB_); });
  ++open_[key];
}

void ReadAhead::Closed(const std::string& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(key);
  if (--it->second == 0) open_.erase(it);
  if (holding_) guard_.notify_all();
}

ReadAhead::HeldNames ReadAhead::Hold(const std::string& a, const std::string& b) {
  if (!guardsRenames_ || threads_.empty()) return HeldNames(nullptr);
  std::string keyA = files_.NameKey(a), keyB = files_.NameKey(b);
  std::unique_lock<std::mutex> lock(mutex_);
  heldA_ = std::move(keyA);
  heldB_ = std::move(keyB);
  holding_ = true;
  guard_.wait(lock, [&] { return !open_.contains(heldA_) && !open_.contains(heldB_); });
  return HeldNames(this);
}

void ReadAhead::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  guard_.notify_all();
}

}  // namespace varnel
