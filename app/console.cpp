/*
 * Turns the events of a run into lines for standard output, standard error and an optional log.
 * Output lines gather in pending_ until Flush hands them over; a diagnostic is built in errorLine_
 * between StartError, which flushes first, and EndError, which writes it at once. Both paths feed
 * ToLog. A failed write to standard output or the log is remembered instead of thrown, and Finish
 * reports it, so Finish belongs after the run's last lines. In a window of the tool's own,
 * KeepForWindow has to come before the first line, because the problems and lines that Summary
 * repeats are gathered as they are written.
 */
#include "app/console.h"

#include <algorithm>

#include "app/messages.h"

namespace varnel {
namespace {

// The level at which EndOutputLine hands the gathered output over; it is tested after a whole line
// is in, so a block ends at a line's end and may be longer than this.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
// Room for the longest line: two names of 255 UTF-16 characters each in
// UTF-8, a reason and the words around them.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

// Copied whole, then mended in place: a byte at a time, each with its own
// growth check, the rename lines of a 20,000-file pass cost a sixth of the
// driver's own work.
void Console::Append(std::string& line, Shown shown) {
  // Only the tail from here on is mended. The string is often pending_, which already holds
  // finished lines, and a scan from its start would turn their line ends into '?'.
  const std::size_t at = line.size();
  line.append(shown.text);
  ShowFrom(line, at);
}

void Console::ShowFrom(std::string& line, std::size_t at) {
  for (std::size_t i = at; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    // The cast to unsigned matters: where char is signed, the bytes of a UTF-8 letter would be
    // negative, hence below 0x20, and be masked. As it is, C4 85 passes unchanged, while a tab
    // (0x09) becomes '?'. One byte replaces one byte, so lengths and offsets stay as they were.
    if (byte < 0x20 || byte == 0x7F) line[i] = '?';
  }
}

std::string Console::Safe(std::string_view text) {
  std::string shown;
  Append(shown, Shown{text});
  return shown;
}

// A tool started from a shell shares the console with it, so at least two processes are counted
// and the answer is false. One redirected stream is enough for false as well, even when the tool
// is alone.
bool KeepsWindowOpen(const fileops::ConsoleOwnership& console) {
  return console.processes == 1 && console.input && console.output && console.error;
}

// The streams are held by reference and must outlive the console, while the line end is copied.
// Whether output is a terminal is asked once, here, and holds for the whole run.
Console::Console(fileops::StandardStreams& streams, std::string_view lineEnd)
    : streams_(streams),
      lineEnd_(lineEnd),
      lineByLine_(streams.IsTerminal(fileops::Stream::Output)) {
  // Before a line is added, pending_ is shorter than 65,536 bytes, or it would have been flushed.
  // With 4,096 more in reserve, 69,632 in all, a line that starts just below the limit still fits
  // without a new allocation.
  pending_.reserve(kBlockSize + kLongestLine);
  // This room is what MoveLine relies on. A UTF-16 unit takes at most 3 bytes in UTF-8, so a name
  // of 255 takes up to 765; a pattern that says the new name twice and the old one once needs
  // 2,295 for names, which leaves ample space for the words.
  errorLine_.reserve(kLongestLine);
}

void Console::Banner() {
  OutputLine(lines::kBanner, " ");
  if (forWindow_) OutputLine(Format(Tr("In the folder {0}"), {folder_}));
}

void Console::Renamed(std::string_view oldName, std::string_view newName) {
  OutputLine(Shown{oldName}, " -> ", Shown{newName});
}

void Console::Occupied(std::string_view newName) {
  ++leftAlone_;
  // Outside a window nothing has to be kept, so the line is made straight in pending_ without a
  // string of its own.
  if (!forWindow_) return OutputLine(Shown{newName}, lines::kOccupied);
  // A file that wanted the name keeps its own: the user may want to look.
  std::string line;
  Append(line, Shown{newName});
  line += lines::kOccupied;
  OutputLine(line);
  // Kept without its line end, which Summary adds again; false sends the repeat to standard
  // output, where the line first went.
  toActOn_.push_back({false, std::move(line)});
}

void Console::Closing(std::int32_t renamedCount) {
  // Kept for Summary, which would show 0 renamed if it ran before this call.
  renamed_ = renamedCount;
  OutputLine(lines::kClosing, std::to_string(renamedCount));
}

void Console::PreviewClosing() { OutputLine(Tr("Preview: nothing changed")); }

void Console::LeftAlone(std::string_view name, const NameVerdict& why, std::string_view newName) {
  // Counted before the verbose check, so that the figures in Summary are right even when these
  // lines are not shown.
  if (why.kind != NameVerdict::Qualifies) ++leftAlone_;
  if (!verboseLines_) return;
  const std::string shown = Safe(name);
  switch (why.kind) {
    case NameVerdict::Qualifies: break;
    case NameVerdict::AlreadyNamed:
      OutputLine(Format(Tr("{0} left alone: already has its name"), {shown}));
      break;
    case NameVerdict::NoTypeCode:
      OutputLine(Format(Tr("{0} left alone: no declaration, no idTypu"), {shown}));
      break;
    case NameVerdict::TypeCodeOfNoKind:
      OutputLine(Format(Tr("{0} left alone: no declaration, idTypu \"{1}\""),
                        {shown, Safe(why.detail)}));
      break;
    case NameVerdict::NoPeriod:
      OutputLine(Format(Tr("{0} left alone: no okresSprawozdawczy"), {shown}));
      break;
    case NameVerdict::NoPesel: OutputLine(Format(Tr("{0} left alone: no pesel"), {shown})); break;
    case NameVerdict::UnusableByte:
      OutputLine(Format(Tr("{0} left alone: character \"{1}\" in the new name {2}"),
                        {shown, Safe(why.detail), Safe(newName)}));
      break;
  }
}

void Console::Replaced(std::string_view originalName, ReplacedEntry what) {
  if (!verboseLines_) return;
  const std::string shown = Safe(originalName);
  switch (what) {
    case ReplacedEntry::SameName:
      OutputLine(Format(Tr("{0} replaced: a declaration of the same name"), {shown}));
      break;
    case ReplacedEntry::NoDeclaration:
      OutputLine(Format(Tr("{0} replaced: no declaration"), {shown}));
      break;
  }
}

// The line ends of the text are replaced by lineEnd_. For "a\nb\n" the lines are "a" and "b", and
// the loop stops at 4, the size, with no empty line after them; "\n\n" inside a text does give an
// empty line. A last line without "\n" is still written, since min turns npos into the size.
void Console::Text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    OutputLine(text.substr(at, end - at));
    at = end + 1;
  }
}

// As in the diagnostics below, names and reasons are masked before Format puts them in, and the
// whole text is made before ErrorLine runs. If memory runs out on the way, errorLine_ has not been
// touched and no part of a line goes out.
void Console::CannotList(std::string_view reason) {
  ErrorLine(Format(Tr("cannot list the working directory: {0}"), {Safe(reason)}));
}

void Console::CannotHandle(std::string_view name, std::string_view reason) {
  ErrorLine(Format(Tr("cannot handle {0}: {1}"), {Safe(name), Safe(reason)}));
}

void Console::CannotRead(std::string_view name, std::string_view reason) {
  ErrorLine(Format(Tr("cannot read {0}: {1}"), {Safe(name), Safe(reason)}));
}

void Console::CannotRename(std::string_view oldName, std::string_view newName,
                           std::string_view reason) {
  ErrorLine(
      Format(Tr("cannot rename {0} -> {1}: {2}"), {Safe(oldName), Safe(newName), Safe(reason)}));
}

void Console::CannotKeepRecord(std::string_view reason) {
  ErrorLine(Format(Tr("cannot keep a record of the run: {0}; nothing was changed"), {Safe(reason)}));
}

void Console::RecordsInUse(std::string_view heldBy) {
  ErrorLine(Format(Tr("the folder's records are in use by {0}; nothing was changed"),
                   {Safe(heldBy)}));
}

void Console::StaleLockTakenOver(std::string_view heldBy) {
  // News rather than a problem: it goes to standard output, so it neither sets wroteDiagnostic_
  // nor counts among the problems.
  if (verboseLines_)
    OutputLine(Format(Tr("the records' lock left by {0}, which has ended, taken over"),
                      {Safe(heldBy)}));
}

void Console::RecordRemoved(std::string_view run) {
  if (verboseLines_)
    OutputLine(Format(Tr("the record of run {0} removed, with the files it kept"), {Safe(run)}));
}

void Console::CannotRecordMove(std::string_view oldName, std::string_view newName,
                               std::string_view reason) {
  ErrorLine(Format(Tr("cannot rename {0} -> {1}: cannot record the move: {2}"),
                   {Safe(oldName), Safe(newName), Safe(reason)}));
}

void Console::CannotKeepHolder(std::string_view oldName, std::string_view newName,
                               std::string_view reason) {
  ErrorLine(Format(Tr("cannot rename {0} -> {1}: cannot keep {1} to bring it back: {2}"),
                   {Safe(oldName), Safe(newName), Safe(reason)}));
}

void Console::NothingToUndo() { OutputLine(Tr("Nothing to undo: no run kept in this folder")); }

void Console::DamagedRecord(std::string_view run, std::size_t line, std::string_view why) {
  ErrorLine(Format(Tr("the record of run {0} cannot be read (line {1}: {2}); nothing was changed"),
                   {Safe(run), std::to_string(line), why}));
}

void Console::CannotGiveBack(std::string_view newName, std::string_view oldName,
                             std::string_view why) {
  ErrorLine(Format(Tr("cannot give {0} its name {1} back: {2}"),
                   {Safe(newName), Safe(oldName), Safe(why)}));
}

void Console::CannotBringBack(std::string_view name, std::string_view kept, std::string_view why) {
  ErrorLine(Format(Tr("cannot bring back {0}, kept as {1}: {2}"),
                   {Safe(name), Safe(kept), Safe(why)}));
}

void Console::CannotMarkUndone(std::string_view run, std::string_view reason) {
  ErrorLine(Format(Tr("cannot mark run {0} undone: {1}"), {Safe(run), Safe(reason)}));
}

void Console::CannotFinishRecord(std::string_view reason) {
  ErrorLine(Format(Tr("cannot write the record of the run: {0}"), {Safe(reason)}));
}

void Console::CannotReadHolder(std::string_view oldName, std::string_view newName,
                               std::string_view reason) {
  ErrorLine(Format(Tr("cannot rename {0} -> {1}: cannot read {1}: {2}"),
                   {Safe(oldName), Safe(newName), Safe(reason)}));
}

void Console::NameTooLong(std::string_view oldName, std::string_view newNameStart,
                          std::uint64_t length, std::string_view reason) {
  // At most this many bytes of the new name are shown, however many are passed in; {2} gives the
  // length of the whole name.
  constexpr std::size_t kShown = 64;
  ErrorLine(Format(Tr("cannot rename {0} -> {1}... ({2} bytes): {3}"),
                   {Safe(oldName), Safe(newNameStart.substr(0, kShown)), std::to_string(length),
                    Safe(reason)}));
}

namespace {

// Each line names the old name as {0} and the new name as {1}, where it says it.
std::string_view SlippedText(Console::Slipped what) {
  // In the order of Console::Slipped.
  const std::string_view texts[] = {
      Tr("{0} changed while it was being renamed; left as it is"),
      Tr("{0} changed while it was being renamed: moved to {1} and back"),
      Tr("{0} changed while it was being renamed: moved to {1} and back, and the file that bore "
         "{1} is gone"),
      Tr("{0} changed while it was being renamed, or {1} since: the file that bears {1} now is "
         "not the one that was read, and keeps the name"),
      Tr("{0} changed while it was being renamed; the file put in its place was moved to {1}, "
         "and is gone from there since"),
      Tr("{0} changed while it was being renamed: {1} is another name of the same file now; left "
         "as it is"),
  };
  // The enumerator's value is the index: MovedBack is 1 and takes the second text. A new
  // enumerator needs its text at the same place in the array, or the later ones are told wrongly
  // and the last reads past the end.
  return texts[static_cast<std::size_t>(what)];
}

}  // namespace

void Console::ChangedWhileRenamed(std::string_view oldName, std::string_view newName,
                                  Slipped what) {
  // The names go in unmasked, because MoveLine masks them in place; Safe would make a string for
  // each, which may need memory.
  MoveLine(SlippedText(what), {oldName, newName});
}

void Console::ChangedWhileRead(std::string_view name) {
  ErrorLine(Format(Tr("{0} was written to each time it was read; left as it is"), {Safe(name)}));
}

void Console::CannotCheckRename(std::string_view oldName, std::string_view newName,
                                std::string_view reason) {
  MoveLine(Tr("cannot tell whether {0} -> {1} moved the file that was read: {2}"),
           {oldName, newName, reason});
}

void Console::RefusedName(std::string_view oldName, std::string_view newName) {
  ErrorLine(Format(Tr("cannot rename {0} -> {1}: the new name holds a character that file names "
                      "may not hold"),
                   {Safe(oldName), Safe(newName)}));
}

void Console::UnknownOption(std::string_view option, std::string_view argument) {
  if (option == argument)
    ErrorLine(Format(Tr("unknown option {0} (try --help)"), {Safe(option)}));
  else
    ErrorLine(Format(Tr("unknown option {0} in {1} (try --help)"), {Safe(option), Safe(argument)}));
}

void Console::SecondFolder(std::string_view folder) {
  ErrorLine(Format(Tr("more than one folder: {0} (try --help)"), {Safe(folder)}));
}

void Console::CannotEnter(std::string_view folder, std::string_view reason) {
  ErrorLine(Format(Tr("cannot enter the folder {0}: {1}"), {Safe(folder), Safe(reason)}));
}

void Console::NoLogName(std::string_view option) {
  ErrorLine(Format(Tr("option {0} needs a file name (try --help)"), {Safe(option)}));
}

void Console::XmlLog(std::string_view log) {
  ErrorLine(Format(Tr("the log {0} would be taken for a declaration: its name may not end in "
                      ".xml"),
                   {Safe(log)}));
}

void Console::CannotOpenLog(std::string_view log, std::string_view reason) {
  ErrorLine(Format(Tr("cannot open the log {0}: {1}"), {Safe(log), Safe(reason)}));
}

fileops::Status Console::Record(fileops::LogFile& log, std::string_view logName,
                                std::string_view folder) {
  // The same in every language, so that scripts find the runs in a log.
  std::string header = "--- " + fileops::LocalTimeNow() + "  varnel " VARNEL_VERSION "  ";
  Append(header, Shown{folder});
  header += lineEnd_;
  // Whatever was written before belongs to no run of this log.
  Flush();
  // log_ is set only once the header is in, so after a failure here no later line is tried on this
  // log. The console keeps a pointer to the log and does not own it: the log must live as long as
  // lines are written.
  if (fileops::Status written = log.Append(header); !written.ok()) return written;
  log_ = &log;
  logName_ = logName;
  return {};
}

void Console::MoveLine(std::string_view pattern, std::initializer_list<std::string_view> names) {
  StartError();
  // The offset just past "varnel: ", where the formatted text starts.
  const std::size_t at = errorLine_.size();
  FormatInto(errorLine_, pattern, names);
  // The pattern's own words hold no control byte: what does came from the
  // names, and is shown as in every line.
  ShowFrom(errorLine_, at);
  EndError();
}

void Console::StartError() {
  // What was reported so far comes first, so the two streams keep their order
  // on a shared terminal.
  Flush();
  // Assigning drops the last diagnostic but reuses the room reserved in the constructor.
  errorLine_ = "varnel: ";
}

// The line goes out before it is kept for the window, which takes memory.
void Console::EndError() {
  // The length without the line end, so that the copy kept for Summary is the bare line.
  const std::size_t bare = errorLine_.size();
  errorLine_ += lineEnd_;
  ToLog(errorLine_);
  (void)streams_.Write(fileops::Stream::Error, errorLine_);
  // Set before the copy below, which may throw: the diagnostic has already gone out, and
  // wroteDiagnostic() must say so.
  wroteDiagnostic_ = true;
  if (forWindow_) {
    ++problems_;
    toActOn_.emplace_back(true, errorLine_.substr(0, bare));
  }
}

void Console::ToLog(std::string_view bytes) {
  // The first failed append stops all later ones, and its status stays in logError_ for Finish.
  // Finish can therefore report the failure through ErrorLine without writing to the log again.
  if (log_ == nullptr || !logError_.ok()) return;
  logError_ = log_->Append(bytes);
}

void Console::Finish() {
  // This last hand-over may itself be the write that fails, so it comes before the statuses are
  // looked at.
  Flush();
  if (!outputError_.ok()) {
    const fileops::Status lost = outputError_;
    ErrorLine(Format(Tr("cannot write standard output: {0}"), {Safe(Reason(lost))}));
  }
  // Looked at second, because the report on standard output is appended to the log too and may be
  // the append that fails.
  if (!logError_.ok() && !logErrorReported_) {
    logErrorReported_ = true;
    ErrorLine(
        Format(Tr("cannot write the log {0}: {1}"), {Safe(logName_), Safe(Reason(logError_))}));
  }
}

// Call it before Banner, which shows the folder, and before any diagnostic: EndError counts and
// keeps diagnostics only once forWindow_ is set.
void Console::KeepForWindow(std::string folder, bool verboseLines) {
  forWindow_ = true;
  folder_ = std::move(folder);
  verboseLines_ = verboseLines;
}

void Console::Summary(bool preview, const fileops::ConsoleWindowSize& window) {
  const std::string figures =
      Format(preview ? Tr("To be renamed: {0}, left alone: {1}, problems: {2}")
                     : Tr("Renamed: {0}, left alone: {1}, problems: {2}"),
             {std::to_string(renamed_), std::to_string(leftAlone_), std::to_string(problems_)});
  const std::string_view heading = Tr("To look at, as reported above:");
  const std::string above =
      Format(Tr("Lines to look at: {0}, all above: scroll the window up to read them"),
             {std::to_string(toActOn_.size())});
  // The rows a line takes: one more each time it fills the width, as the
  // console goes on to the next row after the last column.
  const auto rows = [&](std::string_view line) -> std::size_t {
    if (window.columns == 0) return 1;
    // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx): of C4 85
    // only C4 is counted.
    const auto characters = static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
    // In 80 columns, 79 characters take 1 row, 80 take 2 and 160 take 3.
    return characters / window.columns + 1;
  };
  std::size_t listRows = 0;
  for (const auto& entry : toActOn_) listRows += rows(entry.second);
  // The blank line, the figures, the heading, the list, the prompt, and the
  // row the cursor waits on.
  const std::size_t summaryRows = 1 + rows(figures) + rows(heading) + listRows +
                                  rows(Tr("Press Enter to close the window")) + 1;
  // Each line to act on on the stream it was first written to.
  const auto writeList = [&] {
    OutputLine(heading);
    // The list is written directly to the streams, past pending_, so the heading has to go out
    // first. Going past ToLog as well keeps these lines, logged when first written, from appearing
    // in the log twice.
    Flush();
    for (const auto& [diagnostic, line] : toActOn_) {
      (void)streams_.Write(diagnostic ? fileops::Stream::Error : fileops::Stream::Output,
                           line + lineEnd_);
    }
  };
  OutputLine();
  // With 30 lines of one row each, the summary takes 1 + 1 + 1 + 30 + 1 + 1 = 35 rows. A window of
  // 40 shows it all, figures first. In one of 25 the list comes first, and the console is asked to
  // keep 35 + 1 + 25 = 61 rows. A window size of 0 rows counts as unknown and takes the plain
  // order.
  if (toActOn_.empty() || window.rows == 0 || summaryRows <= window.rows) {
    OutputLine(figures);
    if (!toActOn_.empty()) writeList();
  } else {
    // The figures stay on the last screen; the lines above it, a screen of
    // the run's end before them, stay within reach.
    fileops::KeepConsoleRows(summaryRows + rows(above) + window.rows);
    writeList();
    OutputLine(figures);
    OutputLine(above);
  }
  Flush();
}

// The Polish letter in the first label ends its own literal because a hex escape takes in every
// hex digit that follows: written in one piece, the "d" would be read as part of \x85.
void Console::HowToStart() {
  // The labels of the installer's entries, the same in every language.
  Text(Format(Tr("Varnel gives each XML declaration of a folder the canonical name its\n"
                 "content asks for (infd_2009-02.xml, infdp7_2009-01_<PESEL>.xml, ...).\n"
                 "Started in its own folder with no folder given, it renames nothing.\n"
                 "\n"
                 "To start it on a folder of declarations:\n"
                 "- right-click the folder, the background of an open folder or a drive,\n"
                 "  open \"Varnel\" (on Windows 11 under \"Show more options\") and choose\n"
                 "  \"{0}\" for a preview that changes nothing,\n"
                 "  \"{1}\" to rename the declarations, or\n"
                 "  \"{2}\" to undo the last renaming\n"
                 "  (the installer adds these entries);\n"
                 "- or drag the folder onto varnel.exe;\n"
                 "- or, in cmd: varnel.exe FOLDER (varnel.exe /? shows the options).\n"),
              {"Podgl\xC4\x85" "d (nic nie zmienia)", "Nadaj nazwy deklaracjom",
               "Cofnij ostatnie nadanie nazw"}));
}

void Console::AskForEnter() {
  OutputLine(Tr("Press Enter to close the window"));
  // When output is not handed over line by line, the prompt would otherwise stay in pending_ while
  // the tool waits.
  Flush();
}

void Console::AbnormalTermination() {
  Flush();
  // No memory is to be had: the pieces go out as they are.
  auto& s = streams_;
  // The leading line end puts the message on a line of its own, even if the stream stopped in the
  // middle of one. Joining the pieces first would need an allocation.
  for (const std::string_view piece : {std::string_view(lineEnd_), lines::kAbnormalTermination,
                                       std::string_view(lineEnd_)}) {
    ToLog(piece);
    (void)s.Write(fileops::Stream::Error, piece);
  }
}

void Console::EndOutputLine() {
  if (lineByLine_ || pending_.size() >= kBlockSize) Flush();
}

void Console::Flush() {
  if (pending_.empty()) return;
  // The log gets the block even after standard output has failed, so it can be more complete than
  // what the user saw.
  ToLog(pending_);
  // Once standard output has failed, later lines are dropped; the run itself
  // goes on and reports the loss at its end.
  if (outputError_.ok()) outputError_ = streams_.Write(fileops::Stream::Output, pending_);
  // Emptied whether or not the write succeeded: a failed block is not tried again, and pending_
  // does not grow through the rest of the run.
  pending_.clear();
}

}  // namespace varnel
