#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console.h"
#include "app/keep.h"
#include "app/lines.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/preview_file_system.h"
#include "app/rename_protocol.h"
#include "app/renamer.h"
#include "fileops/file_system.h"
#include "fileops/keep_store.h"
#include "fileops/log_file.h"
#include "fileops/platform.h"
#include "fileops/standard_streams.h"

namespace varnel {
namespace {

// Everything but a run reads and changes nothing: the log is opened, the
// folder entered and the file system made only once the command line is
// understood. `log`: the run's log, kept open until the tool ends.
// `ownWindow`: the console window is the tool's own (Explorer's entry).
int Main(std::span<const std::string_view> args, Console& console,
         std::unique_ptr<fileops::LogFile>& log, bool ownWindow) {
  const bool slashHelp = fileops::SlashQuestionAsksForHelp();
  const auto parsed = ParseCommandLine(args, slashHelp);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    switch (error->kind) {
      case UsageError::Kind::UnknownOption:
        console.UnknownOption(error->option, error->argument);
        break;
      case UsageError::Kind::SecondFolder: console.SecondFolder(error->argument); break;
      case UsageError::Kind::NoLogName: console.NoLogName(error->option); break;
      case UsageError::Kind::XmlLog: console.XmlLog(error->argument); break;
    }
    console.Finish();
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  // Opened before the folder is entered, so that a relative name means what
  // it meant where the tool was started.
  if (options.log) {
    fileops::Status error;
    log = fileops::OpenLogFile(*options.log, error);
    if (log == nullptr) {
      console.CannotOpenLog(*options.log, Reason(error));
      console.Finish();
      return kExitUsage;
    }
  }
  // The log's first line names the folder worked in.
  const auto startRecord = [&](std::string_view folder) {
    if (log == nullptr) return true;
    if (const fileops::Status written = console.Record(*log, *options.log, folder);
        !written.ok()) {
      console.CannotOpenLog(*options.log, Reason(written));
      console.Finish();
      return false;
    }
    return true;
  };
  switch (options.action) {
    case Options::Action::Help:
      if (!startRecord(fileops::WorkingFolderName())) return kExitUsage;
      console.Text(HelpText(slashHelp));
      break;
    case Options::Action::Version:
      if (!startRecord(fileops::WorkingFolderName())) return kExitUsage;
      console.Banner();
      break;
    case Options::Action::Run:
    case Options::Action::Undo: {
      // A double-click on the program starts it in its own folder, which is
      // no folder of declarations: the window says how to start it on one.
      if (ownWindow && !options.folder && fileops::WorkingFolderIsProgramFolder()) {
        if (!startRecord(fileops::WorkingFolderName())) return kExitUsage;
        fileops::SetWindowTitle("Varnel");
        console.Banner();
        console.HowToStart();
        console.Finish();
        return kExitDone;
      }
      if (options.folder) {
        if (const fileops::Status entered = fileops::EnterDirectory(*options.folder);
            !entered.ok()) {
          if (!startRecord(*options.folder)) return kExitUsage;
          console.CannotEnter(*options.folder, Reason(entered));
          console.Finish();
          return kExitUsage;
        }
      }
      if (!startRecord(fileops::WorkingFolderName())) return kExitUsage;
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
      if (options.action == Options::Action::Undo) {
        const auto store = fileops::MakeRealKeepStore(*folder);
        if (options.dryRun) {
          PreviewFileSystem preview(*folder);
          status = RunUndo(preview, *store, console, RenameByName(), true, run.verbose);
        } else {
          status = RunUndo(*folder, *store, console,
                           fileops::RenamesThroughHandles() ? RenameByHandle() : RenameByName(),
                           false, run.verbose);
        }
        console.Finish();
      } else if (!options.dryRun) {
        run.protocol =
            fileops::RenamesThroughHandles() ? &RenameByHandle() : &RenameByName();
        // --keep: the folder's records are locked for the run, and its record
        // started, before anything is renamed.
        std::unique_ptr<fileops::KeepStore> store;
        std::unique_ptr<RecordsLock> lock;
        std::unique_ptr<RunRecord> record;
        if (options.keep) {
          store = fileops::MakeRealKeepStore(*folder);
          fileops::Status error = store->MakeRecordsFolder();
          std::string heldBy;
          if (error.ok()) lock = RecordsLock::Take(*store, console, run.verbose, error, heldBy);
          if (lock != nullptr)
            record = RunRecord::Start(*folder, *store, console, run.verbose,
                                      {fileops::LocalTimeNow(), std::string(lines::kBanner),
                                       fileops::WorkingFolderName()},
                                      error);
          if (record == nullptr) {
            console.Banner();
            if (!error.ok()) console.CannotKeepRecord(Reason(error));
            else console.RecordsInUse(heldBy);
            console.Finish();
            return kExitWithDiagnostics;
          }
          run.record = record.get();
        }
        status = RunRenamer(*folder, console, run);
      } else {
        // Renames are kept in memory, by name: a rename moves what the name
        // leads to, and nothing that is open keeps a name from being given.
        PreviewFileSystem preview(*folder);
        run.protocol = &RenameByName();
        status = RunRenamer(preview, console, run);
      }
      if (ownWindow && status != kExitOutOfMemory)
        console.Summary(options.dryRun, fileops::ConsoleWindow());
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
    varnel::SetLanguage(varnel::LanguageOf(varnel::fileops::UserLanguageSettings()));
    varnel::Console console(varnel::fileops::RealStandardStreams(),
                            varnel::fileops::PlatformLineEnd());
    const std::vector<std::string> words = varnel::fileops::CommandLineArguments(argc, argv);
    const std::vector<std::string_view> args(words.begin(), words.end());
    std::unique_ptr<varnel::fileops::LogFile> log;
    // A window opened for the tool alone (Explorer, a folder dropped onto
    // it) would close with the last line unread. Told once, before the run:
    // its start and its end agree, whoever attaches to the console meanwhile.
    const bool ownWindow = varnel::KeepsWindowOpen(varnel::fileops::OwnConsole());
    const int status = varnel::Main(args, console, log, ownWindow);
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
    (void)streams.Write(varnel::fileops::Stream::Error, varnel::lines::kAbnormalTermination);
    (void)streams.Write(varnel::fileops::Stream::Error, end);
    return varnel::kExitOutOfMemory;
  }
}
