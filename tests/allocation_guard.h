#pragma once

namespace varnel::testing_support {

// Allocations that a test program which fails allocations on purpose
// (tests/allocation_test.cpp) lets through: those of the test's own file
// system and streams, whose calls stand for system calls, which either are
// made or are not. Elsewhere nothing reads it.
inline thread_local int allocationsExempt = 0;

struct AllocationsExempt {
  AllocationsExempt() { ++allocationsExempt; }
  ~AllocationsExempt() { --allocationsExempt; }
  AllocationsExempt(const AllocationsExempt&) = delete;
  AllocationsExempt& operator=(const AllocationsExempt&) = delete;
};

}  // namespace varnel::testing_support
