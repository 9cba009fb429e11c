#include "app/read_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "fileops/platform.h"

namespace varnel {

ReadAhead::ReadAhead(fileops::FileSystem& files, const std::vector<std::string>& names,
                     const RenameProtocol& protocol, const RunOptions& options)
    : files_(files),
      names_(names),
      options_(options),
      // Where an open file cannot be renamed or replaced: on Windows, and on
      // a share whose server refuses to rename a file its client holds open.
      guardsRenames_(protocol.OpenFilesBlockRenames() || files.OpenFilesBlockRenames()),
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
  readers_ = std::make_unique<Reader[]>(mostReaders_);
  fileops::MakeRoomForOpenFiles(kDriversFiles + kept + mostReaders_);
  // Room in the queue for every batch sent: the driver never waits to send.
  pool_.emplace(readers, kBatches);
  try {
    // The first Prepare starts the threads. A thread that cannot be had (too
    // little memory for its stack, or for what starting it needs) leaves the
    // reading to those that could, or, where none could, to the driver.
    for (std::size_t batch = 0; batch < kBatches; ++batch) {
      Give(batch);
      if (pool_->threads() == 0) {
        batches_[0].reset();  // prepared, never sent
        pool_.reset();
        return;
      }
    }
  } catch (...) {
    // Out of memory for a task: the batches sent end early, before what
    // they use goes.
    stop_ = true;
    pool_.reset();
    throw;
  }
  if (pool_->threads() < readers) mostReaders_ = pool_->threads();
}

// The tasks sent still run, each only to its next name: the pool ends once
// they have, and with it every file a reading holds, taken or not.
ReadAhead::~ReadAhead() {
  stop_ = true;
  pool_.reset();
}

void ReadAhead::Give(std::size_t batch) {
  const std::size_t first = batch * kBatch;
  if (first >= names_.size()) return;
  const std::size_t last = std::min(first + kBatch, names_.size());
  ThreadPool::Task<std::size_t>& task = batches_[batch % kBatches];
  task = pool_->Prepare(
      [this, first, last](std::size_t thread) { return ReadBatch(thread, first, last); });
  // A pool with no thread would run the task here, on the driver: the
  // constructor then drops the pool and reads each file at its turn.
  if (pool_->threads() > 0) pool_->Send(task);
}

void ReadAhead::AddReaderIfTheyWait(std::chrono::steady_clock::time_point since,
                                    std::chrono::nanoseconds processorTime) {
  const std::size_t threads = pool_->threads();
  if (threads >= mostReaders_) return;
  const auto waited = std::chrono::steady_clock::now() - since;
  if (waited < kTellingWait) return;
  const auto used = fileops::ProcessorTime() - processorTime;
  if (2 * used < waited * static_cast<long>(threads) && !pool_->AddThread())
    mostReaders_ = threads;
}

Reading ReadAhead::Take(std::size_t i) {
  if (!pool_) return inline_.Read(names_[i], Identify::IfItMoves);
  const std::size_t batch = i / kBatch;
  ThreadPool::Task<std::size_t>& task = batches_[batch % kBatches];
  if (i % kBatch == 0) {
    // The batch's first name: its readings are all in once its task is
    // done. Tasks never throw; what a reader met is in its reading.
    if (pool_->Ready(task)) {
      (void)pool_->Answer(task);
    } else {
      // The driver has caught up with the readers: it waits until half the
      // window is read, so that it is woken once a half window, not once a
      // batch, while the other half keeps the readers busy (a steady pass
      // on 2 cores so took 45 ms in place of 49, with a third of the
      // context switches: bench/README.md).
      const auto since = std::chrono::steady_clock::now();
      const std::chrono::nanoseconds processorTime = fileops::ProcessorTime();
      const std::size_t half = std::min(batch + kBatches / 2 - 1, (names_.size() - 1) / kBatch);
      if (half > batch) (void)pool_->Answer(batches_[half % kBatches]);
      (void)pool_->Answer(task);
      AddReaderIfTheyWait(since, processorTime);
    }
  }
  Reading reading = std::move(slots_[i % kAhead].reading);
  taken_ = i + 1;
  if (taken_ % kBatch == 0 || taken_ == names_.size()) {
    // The batch is taken: its slots go to the batch kAhead names on.
    task.reset();
    Give(batch + kBatches);
  }
  if (reading.thrown) std::rethrow_exception(reading.thrown);
  return reading;
}

// Where files are moved by handle, a file that is to move is kept open
// from its read to its turn, opened with the access the move needs, so
// that the reading that decided its name is the one its move uses and it
// is never read twice. The one file that must be closed before its turn
// (an open file cannot be replaced) is one the driver moved first as the
// holder of another's name: Hold closes it. Files that stay are closed.
// Elsewhere no file a reader opens outlives its reading, and the reader
// opens and closes its files in a table of its own.
void ReadAhead::Start(Reader& mine) {
  mine.started = true;
  if (!keeps_.keep) fileops::OwnOpenFiles();
  try {
    mine.reader.emplace(files_, options_.firstReadSize, options_.verbose, keeps_);
  } catch (...) {
    mine.failed = std::current_exception();
  }
}

// A pool thread serves this object alone, and is numbered below
// mostReaders_: AddReaderIfTheyWait adds none beyond it. Whatever a reader
// meets, its own reader's buffers not to be had among it, goes to the driver
// in the reading of the name it was reading, and ends the run there.
std::size_t ReadAhead::ReadBatch(std::size_t thread, std::size_t first, std::size_t last) {
  Reader& mine = readers_[thread];
  if (!mine.started) Start(mine);
  std::size_t i = first;
  for (; i < last && !stop_.load(std::memory_order_relaxed); ++i) {
    Reading reading;
    std::string key;
    bool opened = false;
    try {
      if (mine.failed) std::rethrow_exception(mine.failed);
      if (guardsRenames_) {
        key = files_.NameKey(names_[i]);
        Opening(key);
        opened = true;
      }
      reading = mine.reader->Read(names_[i], Identify::IfItMoves);
    } catch (const std::bad_alloc&) {
      reading = {};
      reading.status = ReadStatus::OutOfMemory;
    } catch (...) {
      reading = {};
      reading.status = ReadStatus::OutOfMemory;
      reading.thrown = std::current_exception();
    }
    if (guardsRenames_) {
      Publish(i, std::move(reading), opened ? &key : nullptr);
    } else {
      Slot& slot = slots_[i % kAhead];
      slot.reading = std::move(reading);
      slot.index = i;
    }
  }
  return i - first;
}

void ReadAhead::Opening(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  guard_.wait(lock, [&] { return !holding_ || (key != heldA_ && key != heldB_); });
  ++open_[key];
}

// In its slot in the same step as it counts as closed, so that a hold that
// finds no reader at the name finds the file kept in the slot, if any. No
// key: the name never counted as open.
void ReadAhead::Publish(std::size_t i, Reading reading, const std::string* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[i % kAhead];
  slot.reading = std::move(reading);
  slot.index = i;
  if (key == nullptr) return;
  const auto it = open_.find(*key);
  if (--it->second == 0) open_.erase(it);
  if (holding_) guard_.notify_all();
}

ReadAhead::HeldNames ReadAhead::Hold(const std::string& a, const std::string& b) {
  if (!guardsRenames_ || !pool_) return HeldNames(nullptr);
  std::string keyA = files_.NameKey(a), keyB = files_.NameKey(b);
  std::unique_lock<std::mutex> lock(mutex_);
  heldA_ = std::move(keyA);
  heldB_ = std::move(keyB);
  holding_ = true;
  guard_.wait(lock, [&] { return !open_.contains(heldA_) && !open_.contains(heldB_); });
  // A file kept open in a slot not yet taken is one that is to move at its
  // turn: moved now, it is moved first as a holder, and its turn passes
  // without it; at the new name, it is the holder about to be replaced. Kept
  // open, it could not be replaced at its new name, nor here: it is closed.
  CloseKept(a);
  CloseKept(b);
  return HeldNames(this);
}

// Under mutex_, as the readers of a batch still running put their readings
// in their slots under it; a name a hold covers is read by no reader: its
// reading, if any, is in. The slots are looked through, at most kAhead short
// names for a rename whose own call is a round trip to the file system; a
// file moved first is known by its listed name, which is how the driver
// spells a holder.
void ReadAhead::CloseKept(const std::string& name) {
  const std::size_t end = std::min(taken_ + kAhead, names_.size());
  for (std::size_t i = taken_; i < end; ++i) {
    Slot& slot = slots_[i % kAhead];
    if (slot.index == i && slot.reading.file.open() && names_[i] == name)
      slot.reading.file.Close();
  }
}

void ReadAhead::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  guard_.notify_all();
}

}  // namespace varnel
