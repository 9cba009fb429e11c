#include "header/header_fields.h"
#include <gtest/gtest.h>
TEST(X, Y) { EXPECT_FALSE(varnel::ExtractHeaderFields("").typeCode); }
