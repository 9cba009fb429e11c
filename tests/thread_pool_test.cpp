// The pool the driver's looks aside and readers run on: each result is its
// own task's, what a task throws is thrown to the caller, Send allocates
// nothing, a pool with no thread to be had runs its tasks on the caller, a
// task may know which thread runs it, threads may be added, a result may be
// asked after without waiting, and the pool ends once every task sent has
// run.
//
// This program replaces the global operator new, to count and fail the
// allocations of the calling thread, so it is a program of its own.
#include "app/thread_pool.h"
#include "tests/replaced_allocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <set>
#include <thread>
#include <vector>

namespace {

// Only the allocations of the thread that asks, while it asks: gtest's own
// and the pool threads' are let through.
thread_local bool counting = false;
thread_local long counted = 0;
thread_local long failFrom = 0;  // 0: none fails; N: the N-th counted one and every one after

}  // namespace

void* varnel::testing_support::Allocate(std::size_t size) {
  if (counting && ++counted >= failFrom && failFrom > 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

namespace varnel {
namespace {

// Counts the allocations of this thread while it lives, failing them from
// the `from`-th on (0: none).
struct Counted {
  explicit Counted(long from = 0) {
    counted = 0;
    failFrom = from;
    counting = true;
  }
  ~Counted() {
    counting = false;
    failFrom = 0;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  long made() const { return counted; }
};

struct Ran {
  int value;
  std::thread::id thread;
};

struct Pool {
  const char* what;
  std::size_t threads, queued;
};
// One queue too short for the tasks sent, so that Send waits for room.
const Pool kPools[] = {
    {"two threads", 2, 8}, {"one thread, room for one", 1, 1}, {"no thread", 0, 4}};

TEST(ThreadPool, EachResultIsItsOwnTasksAndComesFromAThreadWhereOneIsHad) {
  for (const Pool& kind : kPools) {
    SCOPED_TRACE(kind.what);
    ThreadPool pool(kind.threads, kind.queued);
    std::vector<ThreadPool::Task<Ran>> tasks;
    for (int i = 0; i < 50; ++i) {
      tasks.push_back(pool.Prepare([i] { return Ran{i * i, std::this_thread::get_id()}; }));
      pool.Send(tasks.back());
    }
    EXPECT_EQ(pool.threads(), kind.threads);
    // Answered out of the order sent in, each is still its own.
    for (int i = 49; i >= 0; --i) {
      const Ran& ran = pool.Answer(tasks[static_cast<std::size_t>(i)]);
      EXPECT_EQ(ran.value, i * i);
      EXPECT_EQ(ran.thread == std::this_thread::get_id(), kind.threads == 0) << i;
    }
  }
}

TEST(ThreadPool, WhatATaskThrowsIsThrownToTheCallerAndTheRestGoOn) {
  for (const Pool& kind : kPools) {
    SCOPED_TRACE(kind.what);
    ThreadPool pool(kind.threads, kind.queued);
    const auto noMemory = pool.Prepare([]() -> int { throw std::bad_alloc(); });
    const auto refused = pool.Prepare([]() -> int {
      throw std::system_error(std::make_error_code(std::errc::permission_denied));
    });
    const auto fine = pool.Prepare([] { return 7; });
    pool.Send(noMemory);
    pool.Send(refused);
    pool.Send(fine);
    EXPECT_EQ(pool.Answer(fine), 7);
    // As often as it is asked for.
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_THROW(pool.Answer(noMemory), std::bad_alloc);
      try {
        (void)pool.Answer(refused);
        ADD_FAILURE() << "no exception";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
      }
    }
  }
}

// With threads running, a queue full and emptied again many times over:
// not one allocation.
TEST(ThreadPool, SendAllocatesNothing) {
  ThreadPool pool(2, 4);
  std::vector<ThreadPool::Task<int>> tasks;
  long prepared = 0;
  {
    const Counted count;
    for (int i = 0; i < 200; ++i) tasks.push_back(pool.Prepare([i] { return i; }));
    prepared = count.made();
  }
  EXPECT_GE(prepared, 200);  // the count sees what allocates
  ASSERT_EQ(pool.threads(), 2u);
  long sent = 0;
  {
    const Counted count;
    for (const auto& task : tasks) pool.Send(task);
    sent = count.made();
  }
  EXPECT_EQ(sent, 0);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(pool.Answer(tasks[static_cast<std::size_t>(i)]), i);
}

// The first Prepare with its allocations failing from each one on in turn:
// either it throws (no task could be had), or its task runs and answers, on
// the caller where the threads could not start, on a thread once one is had.
TEST(ThreadPool, WithNoThreadToBeHadTasksRunOnTheCaller) {
  bool ranHere = false, ranAside = false;
  for (long from = 1; !ranAside; ++from) {
    ASSERT_LT(from, 100) << "the threads never started";
    SCOPED_TRACE("allocations failing from the " + std::to_string(from) + "th");
    ThreadPool pool(2, 4);
    ThreadPool::Task<std::thread::id> task;
    try {
      const Counted count(from);
      task = pool.Prepare([] { return std::this_thread::get_id(); });
    } catch (const std::bad_alloc&) {
      EXPECT_FALSE(ranHere) << "a task that ran once its allocations failed later";
      continue;
    }
    pool.Send(task);
    const bool here = pool.Answer(task) == std::this_thread::get_id();
    EXPECT_EQ(here, pool.threads() == 0);
    (here ? ranHere : ranAside) = true;
  }
  EXPECT_TRUE(ranHere);
}

// Tasks sent and never answered still run before the pool ends: nothing is
// left running that uses what its caller owns.
TEST(ThreadPool, EndsOnceEveryTaskSentHasRun) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(2, 4);
    for (int i = 0; i < 50; ++i) pool.Send(pool.Prepare([&ran] { return ++ran; }));
  }
  EXPECT_EQ(ran.load(), 50);
}

// Only a hang ends a wait this long.
constexpr auto kHang = std::chrono::seconds(10);

// What tasks wait on, in turn: a count that rises.
class Gate {
 public:
  void Raise() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Whether the count reached `count` (false: only after kHang).
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHang, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct Numbered {
  std::size_t number;
  std::thread::id thread;
};

// Each of three tasks waits until all three run, so each runs on a thread
// of its own: the numbers they are given are the threads', one each from 0.
// On the caller, a task is given kCaller.
TEST(ThreadPool, ATaskThatAsksIsGivenTheNumberOfItsThread) {
  {
    ThreadPool pool(3, 4);
    Gate running;
    std::vector<ThreadPool::Task<Numbered>> tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.push_back(pool.Prepare([&running](std::size_t number) {
        running.Raise();
        EXPECT_TRUE(running.WaitFor(3)) << "three threads did not run three tasks at once";
        return Numbered{number, std::this_thread::get_id()};
      }));
      pool.Send(tasks.back());
    }
    ASSERT_EQ(pool.threads(), 3u);
    std::set<std::size_t> numbers;
    std::set<std::thread::id> threads;
    for (const auto& task : tasks) {
      numbers.insert(pool.Answer(task).number);
      threads.insert(pool.Answer(task).thread);
    }
    EXPECT_EQ(numbers, (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(threads.size(), 3u);
    // A thread keeps its number: a later task on the thread numbered 0 is
    // on the thread that ran the first task given 0.
    std::thread::id zero;
    for (const auto& task : tasks)
      if (pool.Answer(task).number == 0) zero = pool.Answer(task).thread;
    for (int i = 0; i < 30; ++i) {
      const auto task = pool.Prepare(
          [](std::size_t number) { return Numbered{number, std::this_thread::get_id()}; });
      pool.Send(task);
      const Numbered& ran = pool.Answer(task);
      ASSERT_LT(ran.number, 3u);
      if (ran.number == 0) EXPECT_EQ(ran.thread, zero);
      else EXPECT_NE(ran.thread, zero);
    }
  }
  ThreadPool none(0, 4);
  const auto task =
      none.Prepare([](std::size_t number) { return Numbered{number, std::this_thread::get_id()}; });
  none.Send(task);
  EXPECT_EQ(none.Answer(task).number, ThreadPool::kCaller);
  EXPECT_EQ(none.Answer(task).thread, std::this_thread::get_id());
}

// The one thread is held by a task that waits for another: only a thread
// added runs that other, numbered next.
TEST(ThreadPool, AThreadAddedTakesTasksAsTheOthersDo) {
  ThreadPool pool(1, 4);
  Gate started, ran;
  const auto waits = pool.Prepare([&started, &ran] {
    started.Raise();
    return ran.WaitFor(1);
  });
  pool.Send(waits);
  ASSERT_EQ(pool.threads(), 1u);
  ASSERT_TRUE(started.WaitFor(1));
  ASSERT_TRUE(pool.AddThread());
  EXPECT_EQ(pool.threads(), 2u);
  const auto other = pool.Prepare([&ran](std::size_t number) {
    ran.Raise();
    return number;
  });
  pool.Send(other);
  EXPECT_TRUE(pool.Answer(waits)) << "no thread but the one held ran the other task";
  EXPECT_EQ(pool.Answer(other), 1u);
  EXPECT_EQ(pool.threads(), 2u);
}

// Added before the first Prepare, a thread is all the pool has.
TEST(ThreadPool, AThreadAddedFirstIsTheOnlyOne) {
  ThreadPool pool(3, 4);
  ASSERT_TRUE(pool.AddThread());
  const auto task = pool.Prepare([](std::size_t number) { return number; });
  pool.Send(task);
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_EQ(pool.Answer(task), 0u);
}

TEST(ThreadPool, ReadyTellsWhetherAnAnswerIsIn) {
  ThreadPool pool(1, 4);
  Gate release;
  const auto held = pool.Prepare([&release] { return release.WaitFor(1); });
  pool.Send(held);
  EXPECT_FALSE(pool.Ready(held));
  release.Raise();
  EXPECT_TRUE(pool.Answer(held));
  EXPECT_TRUE(pool.Ready(held));
  // What a task threw is in as much as a value.
  const auto throws = pool.Prepare([]() -> int { throw std::bad_alloc(); });
  pool.Send(throws);
  EXPECT_THROW(pool.Answer(throws), std::bad_alloc);
  EXPECT_TRUE(pool.Ready(throws));
  // On the caller, once sent.
  ThreadPool none(0, 4);
  const auto here = none.Prepare([] { return 1; });
  EXPECT_FALSE(none.Ready(here));
  none.Send(here);
  EXPECT_TRUE(none.Ready(here));
}

}  // namespace
}  // namespace varnel
