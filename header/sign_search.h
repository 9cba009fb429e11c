#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel {

// The bytes that stand before some marker's equals sign.
inline constexpr std::array<unsigned char, 3> kBytesBeforeSign = {'u', 'y', 'l'};

// The first equals sign at or after `from` with a byte of kBytesBeforeSign
// before it (from[-1] must be readable), or `end`: the one loop that every
// byte of a text without a header goes through.
const char* NextCandidateSign(const char* from, const char* end);

namespace sign_search {

// The search with the compiler's vectors of bytes: four of them are
// compared and their marks merged before any is looked at. A data export has
// an equals sign every few bytes, and finding each with memchr to pass over
// nearly all of them scanned such a text at 1.7 GB/s; one 16-byte vector at
// a time, at 7.4 GB/s; four, at 13 to 17 GB/s. Inlined into its caller, so
// that each caller's instruction set is the one used.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Bytes32 = unsigned char __attribute__((vector_size(32)));

// The marks of one block, given back through a reference: a vector returned by
// value would cross a function's boundary as the processor's register of
// that size, which the caller may not have.
template <class Block>
[[gnu::always_inline]] inline void Marks(const char* at, Block& marks) {
  Block here, before;
  std::memcpy(&here, at, sizeof(Block));
  std::memcpy(&before, at - 1, sizeof(Block));
  Block mark = before == kBytesBeforeSign[0];
  for (std::size_t k = 1; k < kBytesBeforeSign.size(); ++k) mark |= before == kBytesBeforeSign[k];
  marks = mark & (here == '=');
}

template <class Block>
[[gnu::always_inline]] inline bool Any(const Block& mark) {
  std::uint64_t words[sizeof(Block) / 8];
  std::memcpy(words, &mark, sizeof(Block));
  std::uint64_t any = 0;
  for (const std::uint64_t word : words) any |= word;
  return any != 0;
}

template <class Block>
[[gnu::always_inline]] inline const char* Search(const char* from, const char* end) {
  constexpr std::ptrdiff_t kBlock = sizeof(Block);
  const char* p = from;
  for (; end - p >= 4 * kBlock; p += 4 * kBlock) {
    Block m0, m1, m2, m3;
    Marks(p, m0);
    Marks(p + kBlock, m1);
    Marks(p + 2 * kBlock, m2);
    Marks(p + 3 * kBlock, m3);
    const Block merged = m0 | m1 | m2 | m3;
    if (Any(merged)) break;  // the sign is in these bytes: found below
  }
  for (; end - p >= kBlock; p += kBlock) {
    Block mark;
    Marks(p, mark);
    if (!Any(mark)) continue;
    for (std::ptrdiff_t k = 0; k < kBlock; ++k)
      if (mark[k] != 0) return p + k;
  }
  for (; p < end; ++p) {
    if (*p != '=') continue;
    for (const unsigned char b : kBytesBeforeSign)
      if (static_cast<unsigned char>(p[-1]) == b) return p;
  }
  return end;
}

}  // namespace sign_search
}  // namespace varnel
