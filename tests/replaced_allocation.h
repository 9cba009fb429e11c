#pragma once

// The replaceable operator new and delete of a test program that decides
// its allocations itself, in terms of the Allocate it defines (which throws
// std::bad_alloc for an allocation it fails, and takes the memory from
// malloc otherwise). Included by one source file of that program only.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace varnel::testing_support {
void* Allocate(std::size_t size);
}  // namespace varnel::testing_support

void* operator new(std::size_t size) { return varnel::testing_support::Allocate(size); }
void* operator new[](std::size_t size) { return varnel::testing_support::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return varnel::testing_support::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return varnel::testing_support::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
