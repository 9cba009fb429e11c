#include "app/looks_aside.h"

#include <system_error>
#include <utility>

namespace varnel {

LooksAside::~LooksAside() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  asked_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

LooksAside::Ticket LooksAside::Prepare(const std::string& name) {
  auto look = std::make_shared<Look>();
  look->name = name;
  if (threads_.empty()) {
    try {
      for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back(&LooksAside::Work, this);
    } catch (const std::system_error&) {
      // With no thread to make it, the look is made here.
      look->here = threads_.empty();
    }
  }
  return look;
}

void LooksAside::Send(const Ticket& look) {
  if (look->here) {
    look->info = files_.LookUp(look->name.c_str());
    look->answered = true;
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(look);
  }
  asked_.notify_one();
}

const fileops::EntryInfo& LooksAside::Answer(const Ticket& look) {
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return look->answered; });
  if (look->thrown) std::rethrow_exception(look->thrown);
  return look->info;
}

void LooksAside::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    asked_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Ticket look = std::move(queue_.front());
    queue_.erase(queue_.begin());
    lock.unlock();
    fileops::EntryInfo info;
    std::exception_ptr thrown;
    try {
      info = files_.LookUp(look->name.c_str());
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    look->info = std::move(info);
    look->thrown = thrown;
    look->answered = true;
    answered_.notify_all();
  }
}

}  // namespace varnel
