#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fileops/standard_streams.h"

namespace varnel {

inline constexpr std::string_view kBanner = "Varnel Wersja 1.4 (c) 2026 Varnel";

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
  // The new name holds a byte that the home platform refuses in names.
  void RefusedName(std::string_view oldName, std::string_view newName);

  // Hands over what is pending; reports a lost standard output once.
  void Finish();
  // Pending output, then the line of a run stopped for want of memory.
  void AbnormalTermination();

  bool wroteDiagnostic() const { return wroteDiagnostic_; }

 private:
  void AppendName(std::string_view name);
  void ErrorLine(std::initializer_list<std::string_view> text, std::string_view reason);
  void EndOutputLine();
  void Flush();

  fileops::StandardStreams& streams_;
  std::string lineEnd_;
  bool lineByLine_;
  std::string pending_;
  std::string errorLine_;
  fileops::Status outputError_;
  bool wroteDiagnostic_ = false;
};

}  // namespace varnel
