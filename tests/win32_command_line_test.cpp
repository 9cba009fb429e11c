// The Windows command line as the tool reads it, a quoted folder that ends
// in a backslash above all. Built for Windows only (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileops/win32_command_line.h"

namespace varnel::fileops {
namespace {

struct LineRow {
  const wchar_t* line;
  std::vector<std::string> args;
};

TEST(ArgumentsOf, ReadsAQuoteLeftByABackslashAsTheBackslash) {
  const LineRow rows[] = {
      {L"varnel", {}},
      {LR"("C:\Program Files\Varnel\varnel.exe" -n "C:\Kadry")", {"-n", R"(C:\Kadry)"}},
      // What Explorer's "%V" gives on a drive, and a user types.
      {LR"(varnel "N:\")", {R"(N:\)"}},
      {LR"(varnel -n "N:\Kadry\")", {"-n", R"(N:\Kadry\)"}},
      // The quote swallowed what followed it: the words it was meant to be.
      {LR"(varnel "N:\" -n  /v)", {R"(N:\)", "-n", "/v"}},
      {LR"(varnel "N:\" "C:\Kadry\")", {R"(N:\)", R"(C:\Kadry\)"}},
      // "%V\." keeps the root whole, and a backslash not before a quote is
      // itself.
      {LR"(varnel "N:\\." "C:\a b\c")", {R"(N:\\.)", R"(C:\a b\c)"}},
      {LR"(varnel N:\ C:\Kadry\\)", {R"(N:\)", R"(C:\Kadry\\)"}},
      // UTF-8 for every character, outside the code page too.
      {L"varnel \"C:\\Za\u015Bwiadczenia \u0417\u0430\\\"",
       {"C:\\Za\xC5\x9Bwiadczenia \xD0\x97\xD0\xB0\\"}},
  };
  for (const LineRow& row : rows) EXPECT_EQ(ArgumentsOf(row.line), row.args) << row.line;
}

}  // namespace
}  // namespace varnel::fileops
