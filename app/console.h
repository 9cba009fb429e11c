#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lines.h"
#include "fileops/log_file.h"
#include "fileops/platform.h"
#include "fileops/standard_streams.h"
#include "naming/target_name.h"

namespace varnel {

// A name, or a text of the system's, in a line: written as it is, but for the
// bytes that would break the line or drive the terminal, which are shown as
// '?'. The tool's own words are plain string views.
struct Shown {
  std::string_view text;
};

// Whether the tool's console window is its own, opened for it alone (by
// Explorer, or a folder dropped onto the program), with nothing redirected:
// it closes when the tool ends, so the end must wait for the user. Never in
// a console shared with a shell, nor where a script reads or feeds it.
bool KeepsWindowOpen(const fileops::ConsoleOwnership& console);

// What a rename put its file in the place of.
enum class ReplacedEntry {
  SameName,       // a declaration of the same canonical name (a second export)
  NoDeclaration,  // a file that is no declaration
};

// The console lines of a run. Standard output is gathered and handed over in
// blocks (line by line on a terminal); a failed write is remembered, and the
// run goes on.
class Console {
 public:
  Console(fileops::StandardStreams& streams, std::string_view lineEnd);

  void Banner();
  void Renamed(std::string_view oldName, std::string_view newName);
  void Occupied(std::string_view newName);
  void Closing(std::int32_t renamedCount);
  // After the closing line of a preview: nothing was changed.
  void PreviewClosing();

  // Verbose lines: why a candidate keeps its name (`newName`: the name it
  // was to have), and what a rename replaced, by the name it had when the
  // run began.
  void LeftAlone(std::string_view name, const NameVerdict& why, std::string_view newName);
  void Replaced(std::string_view originalName, ReplacedEntry what);

  // Text of the tool's own, its lines ended by "\n" (the help text).
  void Text(std::string_view text);

  // Diagnostics: one line each on standard error, "varnel: " and what went
  // wrong, with the system's reason; names are shown as in the other lines.
  void CannotList(std::string_view reason);
  void CannotHandle(std::string_view name, std::string_view reason);
  void CannotRead(std::string_view name, std::string_view reason);
  void CannotRename(std::string_view oldName, std::string_view newName, std::string_view reason);
  // The holder of the new name could not be read, so it cannot be told
  // whether it may be replaced.
  void CannotReadHolder(std::string_view oldName, std::string_view newName,
                        std::string_view reason);
  // A new name longer than any file name can be, shown cut short with its
  // length; `reason` is the system's word for it.
  void NameTooLong(std::string_view oldName, std::string_view newNameStart, std::uint64_t length,
                   std::string_view reason);
  // Another file was put at `oldName` between the last look at it and its
  // rename; what became of it. (Its lines are in this order in console.cpp.)
  enum class Slipped {
    NothingMoved,         // seen before the rename: nothing was renamed for it
    MovedBack,            // the rename moved it, and it went back
    MovedBackHolderGone,  // the same, but the holder of `newName` was replaced
    // It could not go back, or `newName` was replaced after the rename (no
    // look tells which): what bears `newName` now was never read, and keeps
    // it.
    KeptNewName,
    // It was moved to `newName`, and another program took it from there
    // before it could go back.
    GoneFromNewName,
    // `newName` was made another name of the file meanwhile: the rename
    // between two names of one file changed nothing.
    OneFileTwoNames,
  };
  void ChangedWhileRenamed(std::string_view oldName, std::string_view newName, Slipped what);
  // The file was written each time it was read: no reading is of one state
  // of it.
  void ChangedWhileRead(std::string_view name);
  // Whether a rename moved the file that was read cannot be told.
  void CannotCheckRename(std::string_view oldName, std::string_view newName,
                         std::string_view reason);
  // The new name holds a byte that the home platform refuses in names.
  void RefusedName(std::string_view oldName, std::string_view newName);
  // The command line: `option` not known, given in `argument`; a folder
  // given after the first; the folder cannot be made the working directory.
  void UnknownOption(std::string_view option, std::string_view argument);
  void SecondFolder(std::string_view folder);
  void CannotEnter(std::string_view folder, std::string_view reason);
  // --log: no file named after it; a name ending in .xml; the file cannot
  // be opened for appending.
  void NoLogName(std::string_view option);
  void XmlLog(std::string_view log);
  void CannotOpenLog(std::string_view log, std::string_view reason);

  // A run kept for its undo (--keep), and the undo (--undo). `run` names a
  // run's record; `kept` is how a kept file is shown, by its path.
  void CannotKeepRecord(std::string_view reason);
  // Another run, or an undo, holds the folder's records (`heldBy`: which).
  void RecordsInUse(std::string_view heldBy);
  // Verbose: a lock left by a process that is gone was taken over; an old
  // run's record was removed, with the files it kept.
  void StaleLockTakenOver(std::string_view heldBy);
  void RecordRemoved(std::string_view run);
  // The move was not made: its record, or the holder it was to replace,
  // could not be kept.
  void CannotRecordMove(std::string_view oldName, std::string_view newName,
                        std::string_view reason);
  void CannotKeepHolder(std::string_view oldName, std::string_view newName,
                        std::string_view reason);
  void NothingToUndo();
  // The record cannot be read: nothing was changed. `line`: where it broke.
  void DamagedRecord(std::string_view run, std::size_t line, std::string_view why);
  // A step of the undo that cannot be made: `newName` keeps its name, or
  // the kept file stays where it is kept.
  void CannotGiveBack(std::string_view newName, std::string_view oldName, std::string_view why);
  void CannotBringBack(std::string_view name, std::string_view kept, std::string_view why);
  void CannotMarkUndone(std::string_view run, std::string_view reason);
  // The record of the run could not be put on the disk at its end.
  void CannotFinishRecord(std::string_view reason);

  // From now on every line, of standard output and error alike, is
  // appended to `log` too, in the order written, as the tool holds it (names
  // in UTF-8 on Windows, before the console's conversion). A failed append
  // is reported once, at the end, and no more is tried.
  // First a line of its own: the date and time, the version and `folder`.
  // The status of that first append.
  fileops::Status Record(fileops::LogFile& log, std::string_view logName, std::string_view folder);

  // In a window of the tool's own, which shows only the end of a long run:
  // `folder`, the full name of the folder worked on, gets a line after the
  // banner; the run's figures and its diagnostic lines are kept for
  // Summary. `verboseLines`: the lines of -v are shown (the run makes them
  // all the same, to count the files left alone).
  void KeepForWindow(std::string folder, bool verboseLines);
  // The figures of the run (renamed, left alone, problems), then each
  // diagnostic line again and each line of a name already taken, so that the
  // last screen holds all a user must act on. `preview`: the renames are
  // those a run would make. Where those lines, the prompt after them
  // included, take more rows than `window` shows, they come first, the
  // console made to keep them for scrolling back to, and the figures last,
  // with how many lines there are above.
  void Summary(bool preview, const fileops::ConsoleWindowSize& window);

  // In a window of the tool's own started with no folder in the program's
  // own folder (a double-click on it): what the tool does and how to start
  // it on a folder.
  void HowToStart();

  // The last line in a window of the tool's own, before it waits for Enter.
  void AskForEnter();

  // Hands over what is pending; reports a lost standard output, or log, once.
  void Finish();
  // Pending output, then the line of a run stopped for want of memory.
  void AbnormalTermination();

  bool wroteDiagnostic() const { return wroteDiagnostic_; }

 private:
  static void Append(std::string& line, std::string_view words) { line += words; }
  static void Append(std::string& line, Shown shown);
  // What `line` holds from `at` on, shown as Shown shows it, in place.
  static void ShowFrom(std::string& line, std::size_t at);
  // `text` as Shown shows it.
  static std::string Safe(std::string_view text);

  // A line of standard output made of `pieces`.
  // Never half of it: a piece that cannot be had takes the line back.
  template <typename... Pieces>
  void OutputLine(const Pieces&... pieces) {
    const std::size_t start = pending_.size();
    try {
      (Append(pending_, pieces), ...);
      pending_ += lineEnd_;
    } catch (...) {
      pending_.resize(start);
      throw;
    }
    EndOutputLine();
  }
  // A diagnostic: "varnel: " and `pieces`.
  template <typename... Pieces>
  void ErrorLine(const Pieces&... pieces) {
    StartError();
    (Append(errorLine_, pieces), ...);
    EndError();
  }
  // A diagnostic that tells a move, made in the room reserved for it:
  // nothing is allocated, so that a run out of memory still tells it.
  // `names` are shown as names are.
  void MoveLine(std::string_view pattern, std::initializer_list<std::string_view> names);
  void StartError();
  void EndError();
  // A line is in: handed over where it is due.
  void EndOutputLine();
  void Flush();
  void ToLog(std::string_view bytes);

  fileops::StandardStreams& streams_;
  std::string lineEnd_;
  bool lineByLine_;
  std::string pending_;
  std::string errorLine_;
  fileops::Status outputError_;
  bool wroteDiagnostic_ = false;
  fileops::LogFile* log_ = nullptr;
  std::string logName_;
  fileops::Status logError_;
  bool logErrorReported_ = false;

  // KeepForWindow.
  bool forWindow_ = false;
  bool verboseLines_ = true;
  std::string folder_;
  std::int32_t renamed_ = 0;
  std::int64_t leftAlone_ = 0;
  std::int64_t problems_ = 0;
  // The diagnostics (true) and the lines of names kept for want of a free
  // new name (false), in the order written.
  std::vector<std::pair<bool, std::string>> toActOn_;
};

}  // namespace varnel
