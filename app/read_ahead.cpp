#include "app/read_ahead.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "fileops/platform.h"

namespace varnel {

ReadAhead::ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
                     const RenameProtocol& protocol, const RunOptions& options)
    : files_(files),
      names_(names),
      options_(options),
      guardsRenames_(protocol.OpenFilesBlockRenames()),
      keeps_(protocol.Keeps()),
      inline_(files, options.firstReadSize, options.verbose, keeps_) {
  const unsigned readers = options.readers;
  if (readers == 0 || names.size() < std::max<std::size_t>(options.readAheadFrom, 2)) return;
  // Each reader holds the file it reads; where files are moved by handle,
  // each reading in a slot may also hold its file.
  const std::size_t limit = options.openFileLimit;
  const std::size_t kept = keeps_.keep ? kAhead : 0;
  if (limit < kDriversFiles + kept + readers) return;
  slots_ = std::make_unique<Slot[]>(kAhead);
  mostReaders_ = std::max<std::size_t>(readers, options.mostReaders);
  if (limit - kDriversFiles - kept < mostReaders_) mostReaders_ = readers;
  fileops::MakeRoomForOpenFiles(kDriversFiles + kept + mostReaders_);
  threads_.reserve(mostReaders_);
  for (unsigned i = 0; i < readers; ++i)
    if (!StartReader()) break;
}

// A thread that cannot be had (too little memory for its stack, or for what
// starting it needs) leaves the reading to those that could, or to the
// driver.
bool ReadAhead::StartReader() {
  try {
    threads_.emplace_back([this] { Work(); });
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  mostReaders_ = threads_.size();
  return false;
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
  // Where files are moved by handle, a file that is to move is kept open
  // from its read to its turn, opened with the access the move needs, so
  // that the reading that decided its name is the one its move uses and it
  // is never read twice. The one file that must be closed before its turn
  // (an open file cannot be replaced) is one the driver moved first as the
  // holder of another's name: Hold closes it. Files that stay are closed.
  // Whatever a reader meets, its own reader's buffers not to be had among
  // it, goes to the driver in the reading of the name it was reading, and
  // ends the run there.
  // Elsewhere no file a reader opens outlives its reading, and the reader
  // opens and closes its files in a table of its own.
  if (!keeps_.keep) fileops::OwnOpenFiles();
  std::optional<CandidateReader> reader;
  std::exception_ptr failed;
  try {
    reader.emplace(files_, options_.firstReadSize, options_.verbose, keeps_);
  } catch (...) {
    failed = std::current_exception();
  }
  for (;;) {
    const std::size_t i = Claim();
    if (i == kNone) return;
    Reading reading;
    std::string key;
    bool opened = false;
    try {
      if (failed) std::rethrow_exception(failed);
      if (guardsRenames_) {
        key = files_.NameKey(names_[i]);
        Opening(key);
        opened = true;
      }
      reading = reader->Read(names_[i], Identify::IfItMoves);
    } catch (const std::bad_alloc&) {
      reading = {};
      reading.status = ReadStatus::OutOfMemory;
    } catch (...) {
      reading = {};
      reading.status = ReadStatus::OutOfMemory;
      reading.thrown = std::current_exception();
    }
    // Published before it counts as closed, so that a hold that finds no
    // reader at the name finds the file kept in its slot, if any.
    Publish(i, std::move(reading));
    if (opened) Closed(key);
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
  if (reading.thrown) std::rethrow_exception(reading.thrown);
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
  {
    std::unique_lock<std::mutex> lock(mutex_);
    heldA_ = std::move(keyA);
    heldB_ = std::move(keyB);
    holding_ = true;
    guard_.wait(lock, [&] { return !open_.contains(heldA_) && !open_.contains(heldB_); });
  }
  // A file kept open in a slot not yet taken is one that is to move at its
  // turn: moved now, it is moved first as a holder, and its turn passes
  // without it; at the new name, it is the holder about to be replaced. Kept
  // open, it could not be replaced at its new name, nor here: it is closed.
  CloseKept(a);
  CloseKept(b);
  return HeldNames(this);
}

// A reading in its slot and not yet taken is touched by the driver alone,
// and a name a hold covers is read by no reader: its reading, if any, is in.
// The slots are looked through, at most kAhead short names for a rename
// whose own call is a round trip to the file system; a file moved first is
// known by its listed name, which is how the driver spells a holder.
void ReadAhead::CloseKept(const std::string& name) {
  const std::size_t first = taken_.load();
  const std::size_t end = std::min(first + kAhead, names_.size());
  for (std::size_t i = first; i < end; ++i) {
    Slot& slot = slots_[i % kAhead];
    if (slot.index.load() == i && slot.reading.file.open() && names_[i] == name)
      slot.reading.file.Close();
  }
}

void ReadAhead::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  guard_.notify_all();
}

}  // namespace varnel
