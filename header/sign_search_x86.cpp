// On x86 the search takes 32-byte vectors where the processor has AVX2, and
// the 16-byte ones that every x86-64 processor has elsewhere; the choice is
// made once, at the first search. A header-less data export in pieces held
// in the cache, with the NUL search: 19 GB/s with AVX2, 17 GB/s with the
// 16-byte vectors; 64-byte vectors (AVX-512) made it 16 GB/s.
#include "header/sign_search.h"

namespace varnel {
namespace {

using SearchFunction = const char* (*)(const char*, const char*);

[[gnu::target("avx2")]] const char* Wide(const char* from, const char* end) {
  return sign_search::Search<sign_search::Bytes32>(from, end);
}

const char* Narrow(const char* from, const char* end) {
  return sign_search::Search<sign_search::Bytes16>(from, end);
}

SearchFunction Choose() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Wide : Narrow;
}

}  // namespace

const char* NextCandidateSign(const char* from, const char* end) {
  static const SearchFunction search = Choose();
  return search(from, end);
}

}  // namespace varnel
