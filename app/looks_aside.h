#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/thread_pool.h"
#include "fileops/file_system.h"

namespace varnel {

// Looks at names on threads of their own, for a driver that would otherwise
// wait for each look in turn: where every call is a round trip to a server,
// a look asked for early is answered while the driver makes its own calls.
// Only looks are made here, at which entry a name leads to (LookUp); the
// answer is what the name held at some moment after it was asked for, and
// before Answer returns.
class LooksAside {
 public:
  explicit LooksAside(fileops::FileSystem& files) : files_(files), pool_(kThreads, kQueued) {}
  LooksAside(const LooksAside&) = delete;
  LooksAside& operator=(const LooksAside&) = delete;

  using Look = ThreadPool::Result<fileops::EntryInfo>;
  using Ticket = std::shared_ptr<Look>;
  // Asks for a look at `name`; the threads start at the first.
  Ticket Ask(const std::string& name) {
    Ticket look = Prepare(name);
    Send(look);
    return look;
  }
  // The same in two steps: Prepare makes all that the look needs (the
  // threads start at the first), Send asks for it and allocates nothing, so
  // that a look after a rename is asked for with no allocation between the
  // rename and its line.
  Ticket Prepare(const std::string& name);
  void Send(const Ticket& look);
  // The answer to a look asked for, once it is in; what the look threw (no
  // memory) is thrown here, on the driver.
  const fileops::EntryInfo& Answer(const Ticket& look);

 private:
  // Two, so that a look at the new name of the last rename and one at the
  // old name of the next are made at once, while the driver makes a third.
  static constexpr std::size_t kThreads = 2;
  // Looks asked for and not yet taken: at most the look at a file's own name
  // and the pending check, so Send never waits for room.
  static constexpr std::size_t kQueued = 8;

  fileops::FileSystem& files_;
  // Last, so that its threads end, each look asked for made, before what
  // the looks use goes.
  ThreadPool pool_;
};

}  // namespace varnel
