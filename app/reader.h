#pragma once

#include <cstddef>
#include <string>

#include "fileops/file_system.h"

namespace varnel {

enum class ReadStatus { Read, Absent, NotRegular, Failed, OutOfMemory };

// What a file's content makes of it.
struct Reading {
  ReadStatus status = ReadStatus::Failed;
  fileops::FileId id;  // known when the file was identified
  bool qualifies = false;
  std::string target;
  fileops::Status error;  // Failed: why
};

enum class Identify { IfItMoves, Always };

// Reads candidates one at a time, each only as far as its outcome needs, in
// a buffer kept from one file to the next.
class CandidateReader {
 public:
  CandidateReader(fileops::FileSystem& files, std::size_t firstReadSize)
      : files_(files), firstReadSize_(firstReadSize > 0 ? firstReadSize : 1) {}

  // Opens a file, reads it, composes its canonical name and, when asked or
  // when it is to move, makes sure that it is still a regular file and learns
  // which one. The file is closed again before this returns.
  Reading Read(const std::string& name, Identify identify);

 private:
  void ReadHeader(fileops::FileHandle handle, const std::string& name, Reading& reading);

  fileops::FileSystem& files_;
  std::size_t firstReadSize_;
  std::string buffer_;
};

}  // namespace varnel
