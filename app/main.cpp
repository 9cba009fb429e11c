#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "app/preview_file_system.h"
#include "app/renamer.h"
#include "fileops/file_system.h"
#include "fileops/platform.h"
#include "fileops/standard_streams.h"

namespace varnel {
namespace {

// Everything but a run reads and changes nothing: the folder is entered and
// the file system made only once the command line is understood.
int Main(std::span<const std::string_view> args, Console& console) {
  const bool slashHelp = fileops::SlashQuestionAsksForHelp();
  const auto parsed = ParseCommandLine(args, slashHelp);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    if (error->kind == UsageError::Kind::UnknownOption)
      console.UnknownOption(error->option, error->argument);
    else
      console.SecondFolder(error->argument);
    console.Finish();
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  switch (options.action) {
    case Options::Action::Help: console.Text(HelpText(slashHelp)); break;
    case Options::Action::Version: console.Banner(); break;
    case Options::Action::Run: {
      if (options.folder) {
        if (const fileops::Status entered = fileops::EnterDirectory(*options.folder);
            !entered.ok()) {
          console.CannotEnter(*options.folder, entered.reason());
          console.Finish();
          return kExitUsage;
        }
      }
      const auto folder = fileops::MakeRealFileSystem();
      RunOptions run;
      run.readers = ToolReaders();
      run.mostReaders = ToolMostReaders();
      run.readAheadFrom = ToolReadAheadFrom();
      run.openFileLimit = fileops::OpenFileLimit();
      run.lookAside = LookAside::WhereLooksWait;
      run.verbose = options.verbose;
      run.preview = options.dryRun;
      if (!options.dryRun) return RunRenamer(*folder, console, run);
      PreviewFileSystem preview(*folder);
      return RunRenamer(preview, console, run);
    }
  }
  console.Finish();
  return console.wroteDiagnostic() ? kExitWithDiagnostics : kExitDone;
}

}  // namespace
}  // namespace varnel

int main(int argc, char** argv) {
  try {
    varnel::Console console(varnel::fileops::RealStandardStreams(),
                            varnel::fileops::PlatformLineEnd());
    const std::vector<std::string> words = varnel::fileops::CommandLineArguments(argc, argv);
    const std::vector<std::string_view> args(words.begin(), words.end());
    const int status = varnel::Main(args, console);
    // A window opened for the tool alone (Explorer, a folder dropped onto
    // it) would close with the last line unread.
    if (varnel::KeepsWindowOpen(varnel::fileops::OwnConsole())) {
      console.AskForEnter();
      varnel::fileops::WaitForEnter();
    }
    return status;
  } catch (...) {
    // Out of memory before the run could even start (the run itself ends so
    // on its own): the line goes out as it is.
    auto& streams = varnel::fileops::RealStandardStreams();
    const std::string_view end = varnel::fileops::PlatformLineEnd();
    (void)streams.Write(varnel::fileops::Stream::Error, end);
    (void)streams.Write(varnel::fileops::Stream::Error, "Abnormal program termination");
    (void)streams.Write(varnel::fileops::Stream::Error, end);
    return varnel::kExitOutOfMemory;
  }
}
