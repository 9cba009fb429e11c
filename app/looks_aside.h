#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  explicit LooksAside(fileops::FileSystem& files) : files_(files) {
    queue_.reserve(kQueued);
    threads_.reserve(kThreads);
  }
  ~LooksAside();
  LooksAside(const LooksAside&) = delete;
  LooksAside& operator=(const LooksAside&) = delete;

  struct Look;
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
  void Work();

  // Two, so that a look at the new name of the last rename and one at the
  // old name of the next are made at once, while the driver makes a third.
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kQueued = 8;

  fileops::FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  // Looks asked for and not yet taken: at most the look at a file's own name
  // and the pending check, so the room reserved at the start always holds
  // them.
  std::vector<Ticket> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // started and joined by the driver
};

struct LooksAside::Look {
  std::string name;
  fileops::EntryInfo info;
  std::exception_ptr thrown;
  bool answered = false;  // under the mutex
  bool here = false;      // no thread could be had: Send makes the look itself
};

}  // namespace varnel
