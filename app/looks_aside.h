#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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
  explicit LooksAside(fileops::FileSystem& files) : files_(files) {}
  ~LooksAside();
  LooksAside(const LooksAside&) = delete;
  LooksAside& operator=(const LooksAside&) = delete;

  struct Look;
  using Ticket = std::shared_ptr<Look>;
  // Asks for a look at `name`; the threads start at the first.
  Ticket Ask(const std::string& name);
  // The answer to a look asked for, once it is in; what the look threw (no
  // memory) is thrown here, on the driver.
  const fileops::EntryInfo& Answer(const Ticket& look);

 private:
  void Work();

  // Two, so that a look at the new name of the last rename and one at the
  // old name of the next are made at once, while the driver makes a third.
  static constexpr std::size_t kThreads = 2;

  fileops::FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  std::deque<Ticket> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // started and joined by the driver
};

struct LooksAside::Look {
  std::string name;
  fileops::EntryInfo info;
  std::exception_ptr thrown;
  bool answered = false;  // under the mutex
};

}  // namespace varnel
