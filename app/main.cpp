#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console.h"
#include "app/messages.h"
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
// `ownWindow`: the console window is the tool's own (Explorer's entry).
int Main(std::span<const std::string_view> args, Console& console, bool ownWindow) {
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
      RunOptions run;
      run.verbose = options.verbose;
      if (ownWindow) {
        // The window shows its folder, and its last screen the whole run.
        const std::string shown = fileops::ShownWorkingFolder();
        fileops::SetWindowTitle(
            (options.dryRun ? std::string(Tr("Varnel (preview)")) : std::string("Varnel")) +
            " - " + shown);
        console.KeepForWindow(shown, options.verbose);
        run.verbose = true;
      }
      const auto folder = fileops::MakeRealFileSystem();
      run.readers = ToolReaders();
      run.mostReaders = ToolMostReaders();
      run.readAheadFrom = ToolReadAheadFrom();
      run.openFileLimit = fileops::OpenFileLimit();
      run.lookAside = LookAside::WhereLooksWait;
      run.preview = options.dryRun;
      int status = kExitDone;
      if (!options.dryRun) {
        status = RunRenamer(*folder, console, run);
      } else {
        PreviewFileSystem preview(*folder);
        status = RunRenamer(preview, console, run);
      }
      if (ownWindow && status != kExitOutOfMemory) console.Summary(options.dryRun);
      return status;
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
    // A window opened for the tool alone (Explorer, a folder dropped onto
    // it) would close with the last line unread. Told once, before the run:
    // its start and its end agree, whoever attaches to the console meanwhile.
    const bool ownWindow = varnel::KeepsWindowOpen(varnel::fileops::OwnConsole());
    const int status = varnel::Main(args, console, ownWindow);
    if (ownWindow) {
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
