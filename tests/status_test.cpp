#include <gtest/gtest.h>

#include "fileops/status.h"

namespace varnel::fileops {
namespace {

TEST(Status, AFailedCallIsNeverOkWhateverItsCode) {
  EXPECT_TRUE(Status().ok());
  const struct {
    int code;
    const char* reason;
    const char* shown;
  } cases[] = {
      {5, "Input/output error", "Input/output error"},
      // A call that failed without setting a code, with or without a text.
      {0, "the system gave no reason", "the system gave no reason"},
      {0, "", "unknown failure"},
  };
  for (const auto& c : cases) {
    const Status failed(c.code, c.reason);
    EXPECT_FALSE(failed.ok()) << c.code << " " << c.reason;
    EXPECT_EQ(failed.code(), c.code);
    EXPECT_EQ(failed.reason(), c.shown);
  }
}

}  // namespace
}  // namespace varnel::fileops
