#include "app/console.h"

#include <algorithm>
#include <initializer_list>

#include "app/messages.h"

namespace varnel {
namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// A text with "{0}", "{1}"... standing for `values`, in the order its
// language needs them.
std::string Filled(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string filled;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      filled += text.substr(at);
      break;
    }
    filled += text.substr(at, open - at);
    const std::string_view index = text.substr(open + 1, close - open - 1);
    if (index.size() == 1 && index[0] >= '0' &&
        static_cast<std::size_t>(index[0] - '0') < values.size())
      filled += values.begin()[index[0] - '0'];
    else
      filled += text.substr(open, close + 1 - open);
    at = close + 1;
  }
  return filled;
}

}  // namespace

void Console::Append(std::string& line, Shown shown) {
  for (const char c : shown.text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
}

bool KeepsWindowOpen(const fileops::ConsoleOwnership& console) {
  return console.processes == 1 && console.input && console.output && console.error;
}

Console::Console(fileops::StandardStreams& streams, std::string_view lineEnd)
    : streams_(streams),
      lineEnd_(lineEnd),
      lineByLine_(streams.IsTerminal(fileops::Stream::Output)) {
  pending_.reserve(kBlockSize + 4096);
}

void Console::Banner() {
  OutputLine(lines::kBanner, " ");
  if (forWindow_) OutputLine(Filled(Tr("In the folder {0}"), {folder_}));
}

void Console::Renamed(std::string_view oldName, std::string_view newName) {
  OutputLine(Shown{oldName}, " -> ", Shown{newName});
}

void Console::Occupied(std::string_view newName) {
  ++leftAlone_;
  if (!forWindow_) return OutputLine(Shown{newName}, lines::kOccupied);
  // A file that wanted the name keeps its own: the user may want to look.
  std::string line;
  Append(line, Shown{newName});
  line += lines::kOccupied;
  OutputLine(line);
  toActOn_.push_back({false, std::move(line)});
}

void Console::Closing(std::int32_t renamedCount) {
  renamed_ = renamedCount;
  OutputLine(lines::kClosing, std::to_string(renamedCount));
}

void Console::PreviewClosing() { OutputLine(lines::kPreviewClosing); }

void Console::LeftAlone(std::string_view name, const NameVerdict& why, std::string_view newName) {
  if (why.kind != NameVerdict::Qualifies) ++leftAlone_;
  if (!verboseLines_) return;
  const Shown shown{name};
  const lines::WhyLeftAlone& words = lines::kWhyLeftAlone;
  switch (why.kind) {
    case NameVerdict::Qualifies: break;
    case NameVerdict::AlreadyNamed: OutputLine(shown, lines::kLeftAlone, words.alreadyNamed); break;
    case NameVerdict::NoTypeCode: OutputLine(shown, lines::kLeftAlone, words.noTypeCode); break;
    case NameVerdict::TypeCodeOfNoKind:
      OutputLine(shown, lines::kLeftAlone, words.typeCodeOfNoKind, "\"", Shown{why.detail}, "\"");
      break;
    case NameVerdict::NoPeriod: OutputLine(shown, lines::kLeftAlone, words.noPeriod); break;
    case NameVerdict::NoPesel: OutputLine(shown, lines::kLeftAlone, words.noPesel); break;
    case NameVerdict::UnusableByte:
      OutputLine(shown, lines::kLeftAlone, words.unusableByte, "\"", Shown{why.detail}, "\"",
                 words.inNewName, Shown{newName});
      break;
  }
}

void Console::Replaced(std::string_view originalName, ReplacedEntry what) {
  if (!verboseLines_) return;
  const lines::WhatWasReplaced& words = lines::kWhatWasReplaced;
  const Shown shown{originalName};
  switch (what) {
    case ReplacedEntry::SameName: OutputLine(shown, lines::kReplaced, words.sameName); break;
    case ReplacedEntry::NoDeclaration:
      OutputLine(shown, lines::kReplaced, words.noDeclaration);
      break;
    case ReplacedEntry::NoRegularFile:
      OutputLine(shown, lines::kReplaced, words.noRegularFile);
      break;
  }
}

void Console::Text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    pending_ += text.substr(at, end - at);
    EndOutputLine();
    at = end + 1;
  }
}

void Console::CannotList(std::string_view reason) {
  ErrorLine("cannot list the working directory: ", Shown{reason});
}

void Console::CannotHandle(std::string_view name, std::string_view reason) {
  ErrorLine("cannot handle ", Shown{name}, ": ", Shown{reason});
}

void Console::CannotRead(std::string_view name, std::string_view reason) {
  ErrorLine("cannot read ", Shown{name}, ": ", Shown{reason});
}

void Console::CannotRename(std::string_view oldName, std::string_view newName,
                           std::string_view reason) {
  ErrorLine("cannot rename ", Shown{oldName}, " -> ", Shown{newName}, ": ", Shown{reason});
}

void Console::CannotReadHolder(std::string_view oldName, std::string_view newName,
                               std::string_view reason) {
  ErrorLine("cannot rename ", Shown{oldName}, " -> ", Shown{newName}, ": cannot read ",
            Shown{newName}, ": ", Shown{reason});
}

void Console::NameTooLong(std::string_view oldName, std::string_view newNameStart,
                          std::uint64_t length, std::string_view reason) {
  constexpr std::size_t kShown = 64;
  ErrorLine("cannot rename ", Shown{oldName}, " -> ", Shown{newNameStart.substr(0, kShown)},
            "... (", std::to_string(length), " bytes): ", Shown{reason});
}

void Console::ChangedWhileRenamed(std::string_view oldName, std::string_view newName,
                                  Slipped what) {
  switch (what) {
    case Slipped::NothingMoved:
    case Slipped::MovedBack:
      ErrorLine(Shown{oldName}, " changed while it was being renamed; left as it is");
      break;
    case Slipped::MovedBackHolderGone:
      ErrorLine(Shown{oldName},
                " changed while it was being renamed; left as it is, and the file that bore ",
                Shown{newName}, " is gone");
      break;
    case Slipped::KeptNewName:
      ErrorLine(Shown{oldName},
                " changed while it was being renamed; the file put in its place now bears ",
                Shown{newName});
      break;
  }
}

void Console::CannotCheckRename(std::string_view oldName, std::string_view newName,
                                std::string_view reason) {
  ErrorLine("cannot tell whether ", Shown{oldName}, " -> ", Shown{newName},
            " moved the file that was read: ", Shown{reason});
}

void Console::RefusedName(std::string_view oldName, std::string_view newName) {
  ErrorLine("cannot rename ", Shown{oldName}, " -> ", Shown{newName},
            ": the new name holds a character that file names may not hold");
}

void Console::UnknownOption(std::string_view option, std::string_view argument) {
  if (option == argument) ErrorLine("unknown option ", Shown{option}, " (try --help)");
  else ErrorLine("unknown option ", Shown{option}, " in ", Shown{argument}, " (try --help)");
}

void Console::SecondFolder(std::string_view folder) {
  ErrorLine("more than one folder: ", Shown{folder}, " (try --help)");
}

void Console::CannotEnter(std::string_view folder, std::string_view reason) {
  ErrorLine("cannot enter the folder ", Shown{folder}, ": ", Shown{reason});
}

void Console::StartError() {
  // What was reported so far comes first, so the two streams keep their order
  // on a shared terminal.
  Flush();
  errorLine_ = "varnel: ";
}

void Console::EndError() {
  if (forWindow_) {
    toActOn_.push_back({true, errorLine_});
    ++problems_;
  }
  errorLine_ += lineEnd_;
  (void)streams_.Write(fileops::Stream::Error, errorLine_);
  wroteDiagnostic_ = true;
}

void Console::Finish() {
  Flush();
  if (!outputError_.ok()) {
    const fileops::Status lost = outputError_;
    ErrorLine("cannot write standard output: ", Shown{lost.reason()});
  }
}

void Console::KeepForWindow(std::string folder, bool verboseLines) {
  forWindow_ = true;
  folder_ = std::move(folder);
  verboseLines_ = verboseLines;
}

void Console::Summary(bool preview) {
  const std::string renamed = std::to_string(renamed_);
  const std::string leftAlone = std::to_string(leftAlone_);
  const std::string problems = std::to_string(problems_);
  OutputLine();
  OutputLine(Filled(preview ? Tr("To be renamed: {0}, left alone: {1}, problems: {2}")
                            : Tr("Renamed: {0}, left alone: {1}, problems: {2}"),
                    {renamed, leftAlone, problems}));
  if (!toActOn_.empty()) OutputLine(Tr("To look at, as reported above:"));
  Flush();
  // Each on the stream it was first written to.
  for (const auto& [diagnostic, line] : toActOn_) {
    (void)streams_.Write(diagnostic ? fileops::Stream::Error : fileops::Stream::Output,
                         line + lineEnd_);
  }
}

void Console::AskForEnter() {
  OutputLine(lines::kAskForEnter);
  Flush();
}

void Console::AbnormalTermination() {
  Flush();
  // No memory is to be had: the pieces go out as they are.
  auto& s = streams_;
  (void)s.Write(fileops::Stream::Error, lineEnd_);
  (void)s.Write(fileops::Stream::Error, "Abnormal program termination");
  (void)s.Write(fileops::Stream::Error, lineEnd_);
}

void Console::EndOutputLine() {
  pending_ += lineEnd_;
  if (lineByLine_ || pending_.size() >= kBlockSize) Flush();
}

void Console::Flush() {
  if (pending_.empty()) return;
  // Once standard output has failed, later lines are dropped; the run itself
  // goes on and reports the loss at its end.
  if (outputError_.ok()) outputError_ = streams_.Write(fileops::Stream::Output, pending_);
  pending_.clear();
}

}  // namespace varnel
