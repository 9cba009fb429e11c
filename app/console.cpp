#include "app/console.h"

#include <algorithm>

namespace varnel {
namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// A name is written as it is, but for the bytes that would break the line or
// drive the terminal.
void AppendShown(std::string& out, std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
}

}  // namespace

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
  pending_ += kBanner;
  pending_ += ' ';
  EndOutputLine();
}

void Console::Renamed(std::string_view oldName, std::string_view newName) {
  AppendName(oldName);
  pending_ += " -> ";
  AppendName(newName);
  EndOutputLine();
}

void Console::Occupied(std::string_view newName) {
  AppendName(newName);
  pending_ += " istnieje !!!";
  EndOutputLine();
}

void Console::Closing(std::int32_t renamedCount) {
  pending_ += "Pliki : ";
  pending_ += std::to_string(renamedCount);
  EndOutputLine();
}

void Console::PreviewClosing() {
  pending_ += "Podglad: nic nie zmieniono";
  EndOutputLine();
}

void Console::LeftAlone(std::string_view name, const NameVerdict& why, std::string_view newName) {
  if (why.kind == NameVerdict::Qualifies) return;
  AppendName(name);
  pending_ += " bez zmian: ";
  switch (why.kind) {
    case NameVerdict::Qualifies: break;
    case NameVerdict::AlreadyNamed: pending_ += "ma juz swoja nazwe"; break;
    case NameVerdict::NoTypeCode: pending_ += "nie deklaracja, brak idTypu"; break;
    case NameVerdict::TypeCodeOfNoKind:
      pending_ += "nie deklaracja, idTypu \"";
      AppendName(why.detail);
      pending_ += '"';
      break;
    case NameVerdict::NoPeriod: pending_ += "brak okresSprawozdawczy"; break;
    case NameVerdict::NoPesel: pending_ += "brak pesel"; break;
    case NameVerdict::UnusableByte:
      pending_ += "znak \"";
      AppendName(why.detail);
      pending_ += "\" w nowej nazwie ";
      AppendName(newName);
      break;
  }
  EndOutputLine();
}

void Console::Replaced(std::string_view originalName, ReplacedEntry what) {
  AppendName(originalName);
  switch (what) {
    case ReplacedEntry::SameName: pending_ += " zastapiony: deklaracja o tej samej nazwie"; break;
    case ReplacedEntry::NoDeclaration: pending_ += " zastapiony: nie deklaracja"; break;
    case ReplacedEntry::NoRegularFile: pending_ += " zastapiony: nie plik"; break;
  }
  EndOutputLine();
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
  ErrorLine({"cannot list the working directory"}, reason);
}

void Console::CannotHandle(std::string_view name, std::string_view reason) {
  ErrorLine({"cannot handle ", name}, reason);
}

void Console::CannotRead(std::string_view name, std::string_view reason) {
  ErrorLine({"cannot read ", name}, reason);
}

void Console::CannotRename(std::string_view oldName, std::string_view newName,
                           std::string_view reason) {
  ErrorLine({"cannot rename ", oldName, " -> ", newName}, reason);
}

void Console::CannotReadHolder(std::string_view oldName, std::string_view newName,
                               std::string_view reason) {
  ErrorLine({"cannot rename ", oldName, " -> ", newName, ": cannot read ", newName}, reason);
}

void Console::NameTooLong(std::string_view oldName, std::string_view newNameStart,
                          std::uint64_t length, std::string_view reason) {
  constexpr std::size_t kShown = 64;
  const std::string more = "... (" + std::to_string(length) + " bytes)";
  ErrorLine({"cannot rename ", oldName, " -> ", newNameStart.substr(0, kShown), more}, reason);
}

void Console::ChangedWhileRenamed(std::string_view oldName, std::string_view newName,
                                  Slipped what) {
  switch (what) {
    case Slipped::NothingMoved:
    case Slipped::MovedBack:
      ErrorLine({"", oldName, " changed while it was being renamed; left as it is"});
      break;
    case Slipped::MovedBackHolderGone:
      ErrorLine({"", oldName,
                 " changed while it was being renamed; left as it is, and the file that bore ",
                 newName, " is gone"});
      break;
    case Slipped::KeptNewName:
      ErrorLine({"", oldName,
                 " changed while it was being renamed; the file put in its place now bears ",
                 newName});
      break;
  }
}

void Console::CannotCheckRename(std::string_view oldName, std::string_view newName,
                                std::string_view reason) {
  ErrorLine({"cannot tell whether ", oldName, " -> ", newName, " moved the file that was read"},
            reason);
}

void Console::RefusedName(std::string_view oldName, std::string_view newName) {
  ErrorLine({"cannot rename ", oldName, " -> ", newName},
            "the new name holds a character that file names may not hold");
}

void Console::UnknownOption(std::string_view option, std::string_view argument) {
  if (option == argument) ErrorLine({"unknown option ", option, " (try --help)"});
  else ErrorLine({"unknown option ", option, " in ", argument, " (try --help)"});
}

void Console::SecondFolder(std::string_view folder) {
  ErrorLine({"more than one folder: ", folder, " (try --help)"});
}

void Console::CannotEnter(std::string_view folder, std::string_view reason) {
  ErrorLine({"cannot enter the folder ", folder}, reason);
}

void Console::ErrorLine(std::initializer_list<std::string_view> text, std::string_view reason) {
  WriteError(text, &reason);
}

void Console::ErrorLine(std::initializer_list<std::string_view> text) { WriteError(text, nullptr); }

// The pieces alternate between the tool's words and names, words first.
void Console::WriteError(std::initializer_list<std::string_view> text,
                         const std::string_view* reason) {
  // What was reported so far comes first, so the two streams keep their order
  // on a shared terminal.
  Flush();
  errorLine_ = "varnel: ";
  bool isName = false;
  for (const std::string_view piece : text) {
    if (isName) AppendShown(errorLine_, piece);
    else errorLine_ += piece;
    isName = !isName;
  }
  if (reason != nullptr) {
    errorLine_ += ": ";
    AppendShown(errorLine_, *reason);
  }
  errorLine_ += lineEnd_;
  (void)streams_.Write(fileops::Stream::Error, errorLine_);
  wroteDiagnostic_ = true;
}

void Console::Finish() {
  Flush();
  if (!outputError_.ok()) {
    const fileops::Status lost = outputError_;
    ErrorLine({"cannot write standard output"}, lost.reason());
  }
}

void Console::AskForEnter() {
  pending_ += "Nacisnij Enter, aby zamknac okno";
  EndOutputLine();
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

void Console::AppendName(std::string_view name) { AppendShown(pending_, name); }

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
