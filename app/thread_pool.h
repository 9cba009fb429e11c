#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel {

// A few threads that run tasks for the driver and hand each result back to
// it, in the shape of ccache's util::ThreadPool: a queue bounded at
// construction, and an end that runs every task sent and joins the threads.
//
// A task is given in two steps, so that one can be given right after a
// rename and before that rename's line is written, and a run out of memory
// still writes the line:
// - Prepare allocates all the task needs: the task with the slot of its
//   result, and at the first task the threads, which a run that never needs
//   them never starts.
// - Send allocates nothing: the room of the queue was reserved at
//   construction, and a full queue is waited on, not grown.
// Answer waits for the result and throws what the task threw, want of memory
// included: the driver, not a thread, decides what a failed task means for
// the run.
//
// Where no thread can be had (std::system_error or std::bad_alloc from the
// start of the first), the task runs on the caller in Send, with the same
// result; only nothing runs meanwhile.
//
// A task may take the number of the thread that runs it (f(std::size_t)):
// the threads are numbered from 0 in the order they started, so that a task
// may use what belongs to its thread alone, kept by the caller (the readers'
// buffers and tables of open files). A task run on the caller is given
// kCaller. The caller may add threads while the pool runs (AddThread), and
// may ask whether a result is in without waiting for it (Ready).
//
// Prepare and Answer are the driver's alone; tasks never give tasks, or a full queue
// could wait on itself.
class ThreadPool {
 private:
  class Job {
   public:
    virtual ~Job() = default;

   private:
    friend ThreadPool;
    // Runs the task and keeps its result or what it threw; throws nothing,
    // so that a thread that runs tasks never ends with one.
    virtual void Run(std::size_t thread) noexcept = 0;

   protected:
    // The pool's alone (a friend's use of a private field is not seen by
    // every compiler's check for unused ones).
    bool done_ = false;      // under the mutex
    bool runsHere_ = false;  // no thread could be had: Send runs it
  };

 public:
  // The slot of a task's result; only the pool reads and writes it.
  template <class R>
  class Result : public Job {
   private:
    friend ThreadPool;
    std::optional<R> value_;
    std::exception_ptr thrown_;
  };
  template <class R>
  using Task = std::shared_ptr<Result<R>>;

  // `threads` at most, started at the first Prepare; room for `queued`
  // tasks sent and not yet taken by a thread.
  ThreadPool(std::size_t threads, std::size_t queued)
      : wanted_(threads), queue_(queued > 0 ? queued : 1) {
    threads_.reserve(threads);
  }
  // Every task sent is run first: a thread may still be running one that
  // uses what its caller owns.
  ~ThreadPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    asked_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The number given to a task run on the caller.
  static constexpr std::size_t kCaller = static_cast<std::size_t>(-1);

  // What a task hands back, called with its thread's number or without.
  template <class F>
  using Returns = typename std::conditional_t<std::is_invocable_v<F&, std::size_t>,
                                              std::invoke_result<F&, std::size_t>,
                                              std::invoke_result<F&>>::type;

  template <class F>
  Task<Returns<std::decay_t<F>>> Prepare(F&& f) {
    using R = Returns<std::decay_t<F>>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "a task hands back a value");
    auto task = std::make_shared<Bound<R, std::decay_t<F>>>(std::forward<F>(f));
    StartThreads();
    task->runsHere_ = threads_.empty();
    return task;
  }

  // Gives a prepared task to the threads, once; allocates nothing.
  template <class R>
  void Send(const Task<R>& task) {
    if (task->runsHere_) {
      task->Run(kCaller);
      const std::lock_guard<std::mutex> lock(mutex_);
      task->done_ = true;
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return waiting_ < queue_.size(); });
      queue_[(first_ + waiting_) % queue_.size()] = task;
      ++waiting_;
    }
    asked_.notify_one();
  }

  // The result of a task sent, once it is in; what the task threw is thrown
  // here, as often as it is asked for. The caller is woken by the end of
  // the task it waits for alone, not by each task's.
  template <class R>
  R& Answer(const Task<R>& task) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!task->done_) {
        awaited_ = task.get();
        answered_.wait(lock, [&] { return task->done_; });
        awaited_ = nullptr;
      }
    }
    if (task->thrown_) std::rethrow_exception(task->thrown_);
    return *task->value_;
  }

  // Whether the result of a task sent is in: Answer would not wait.
  template <class R>
  bool Ready(const Task<R>& task) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return task->done_;
  }

  // One thread more, numbered threads() before it, which takes tasks from
  // the queue as the others do; false where it cannot be had (what starting
  // it needs, std::system_error or std::bad_alloc), the pool going on with
  // those it has. The driver's alone, as Prepare is. Added before the first
  // Prepare, it is all there is: Prepare starts threads only in a pool that
  // has none.
  bool AddThread() {
    try {
      const std::size_t number = threads_.size();
      threads_.emplace_back([this, number] { Work(number); });
      return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
  }

  // The threads running: none before the first Prepare, or where none could
  // be had.
  std::size_t threads() const { return threads_.size(); }

 private:
  template <class R, class F>
  class Bound final : public Result<R> {
   public:
    explicit Bound(F f) : f_(std::move(f)) {}

   private:
    void Run(std::size_t thread) noexcept override {
      try {
        if constexpr (std::is_invocable_v<F&, std::size_t>)
          this->value_.emplace(f_(thread));
        else
          this->value_.emplace(f_());
      } catch (...) {
        this->thrown_ = std::current_exception();
      }
    }
    F f_;
  };

  // Until one is had: a thread that could not be had for want of memory may
  // be had once memory is freed. A thread that was had stays to the end.
  void StartThreads() {
    if (!threads_.empty()) return;
    while (threads_.size() < wanted_ && AddThread()) {
    }
  }

  void Work(std::size_t number) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.wait(lock, [&] { return ending_ || waiting_ > 0; });
        if (waiting_ == 0) return;
        job = std::move(queue_[first_]);
        first_ = (first_ + 1) % queue_.size();
        --waiting_;
      }
      room_.notify_one();
      job->Run(number);
      bool awaited = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        job->done_ = true;
        awaited = job.get() == awaited_;
      }
      if (awaited) answered_.notify_one();
    }
  }

  const std::size_t wanted_;
  std::vector<std::thread> threads_;  // started and joined by the driver

  std::mutex mutex_;
  std::condition_variable asked_;     // a task was sent, or the pool ends
  std::condition_variable room_;      // a thread took a task from the queue
  std::condition_variable answered_;  // the task awaited is done
  const Job* awaited_ = nullptr;      // the task Answer waits for, if any
  // Tasks sent and not yet taken: waiting_ of them from first_ on, in a ring
  // whose room is all there is.
  std::vector<std::shared_ptr<Job>> queue_;
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  bool ending_ = false;
};

}  // namespace varnel
