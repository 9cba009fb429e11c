#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileops/file_system.h"
#include "header/header_stream.h"
#include "naming/target_name.h"

namespace varnel {

enum class ReadStatus { Read, Absent, NotRegular, Failed, OutOfMemory };

// What a file's content makes of it.
struct Reading {
  ReadStatus status = ReadStatus::Failed;
  fileops::FileId id;  // known when the file was identified
  bool qualifies = false;
  std::string target;
  // When a value of the header was too long to be kept whole, `target` holds
  // the new name cut short and this its real length; such a name cannot exist.
  std::uint64_t cutLength = 0;
  // Verbose only: why it keeps its name; the detail is copied from its text.
  NameVerdict::Kind verdict = NameVerdict::Qualifies;
  std::string verdictDetail;
  fileops::Status error;  // Failed: why
};

enum class Identify { IfItMoves, Always };

// Reads candidates one at a time, each as a stream of pieces and only as far
// as its outcome needs, in memory that does not grow with the files' size.
class CandidateReader {
 public:
  // `verbose`: each reading also says why the file keeps its name.
  CandidateReader(fileops::FileSystem& files, std::size_t firstReadSize, bool verbose)
      : files_(files), firstReadSize_(firstReadSize > 0 ? firstReadSize : 1), verbose_(verbose) {}

  // Opens a file, reads it, composes its canonical name and, when asked or
  // when it is to move, makes sure that it is still a regular file and learns
  // which one. The file is closed again before this returns.
  Reading Read(const std::string& name, Identify identify);

 private:
  void ReadHeader(fileops::FileHandle handle, const std::string& name, Reading& reading);

  fileops::FileSystem& files_;
  std::size_t firstReadSize_;
  bool verbose_;
  std::string buffer_;
  HeaderStream stream_;
};

}  // namespace varnel
