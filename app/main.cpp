#include "app/console.h"
#include "app/renamer.h"
#include "fileops/file_system.h"
#include "fileops/standard_streams.h"

// The command line is ignored: the tool always works on the working directory.
int main() {
  varnel::Console console(varnel::fileops::RealStandardStreams(),
                          varnel::fileops::PlatformLineEnd());
  const auto files = varnel::fileops::MakeRealFileSystem();
  varnel::RunOptions options;
  options.readers = varnel::ToolReaders();
  return varnel::RunRenamer(*files, console, options);
}
