/*
 * Finds candidate equals signs with 16-byte vectors, with no run-time processor check.
 */
#include "header/sign_search.h"

namespace varnel {

const char* NextCandidateSign(const char* from, const char* end) {
  return sign_search::Search<sign_search::Bytes16>(from, end);
}

}  // namespace varnel
