#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fileops/file_system.h"
#include "fileops/standard_streams.h"

namespace varnel::testing_support {

// A working directory kept in memory, with the calls made on it counted, so
// that the driver can be run without a disk and faults put where a real file
// system cannot be timed.
class VirtualFileSystem final : public fileops::FileSystem {
 public:
  struct Entry {
    fileops::EntryKind kind = fileops::EntryKind::Regular;
    std::string content;
    std::uint64_t index = 0;  // the file's identity; hard links share it
    bool readOnly = false;
    int openError = 0;  // errno to fail an open with
  };

  void AddFile(const std::string& name, std::string content, bool readOnly = false);
  void AddEntry(const std::string& name, fileops::EntryKind kind);
  void AddLink(const std::string& name, const std::string& existing);  // a hard link

  // Called with the name before each open, to change the directory then.
  std::function<void(const std::string&)> beforeOpen;
  std::map<std::string, int> renameErrors;  // by source name

  // The directory: names to contents ("<dir>" and "<other>" for the rest).
  std::map<std::string, std::string> Listing() const;

  std::map<std::string, Entry> entries;
  std::vector<std::string> listedOrder;  // the order listing yields; empty: map order
  int opens = 0, reads = 0, identifies = 0, closes = 0, inspects = 0, renames = 0;
  std::uint64_t bytesRead = 0;
  int openHandles = 0;

  // Every name here can be used as it is: none is set aside.
  fileops::Status ListCandidates(fileops::NameList& names,
                                 fileops::NameList& unrepresentable) override;
  fileops::OpenedFile OpenForReading(const char* name) override;
  fileops::ReadResult Read(fileops::FileHandle handle, std::uint64_t offset, char* buffer,
                           std::size_t size) override;
  fileops::Identity Identify(fileops::FileHandle handle) override;
  void Close(fileops::FileHandle handle) override;
  fileops::EntryInfo Inspect(const char* name) override;
  fileops::Status Rename(const char* from, const char* to) override;

 private:
  struct Open {
    std::string content;
    std::uint64_t index;
  };
  std::map<fileops::FileHandle, Open> open_;
  fileops::FileHandle nextHandle_ = 3;
  std::uint64_t nextIndex_ = 1;
};

// Standard output and error caught in strings; output may be made to fail.
class CapturedStreams final : public fileops::StandardStreams {
 public:
  fileops::Status Write(fileops::Stream stream, std::string_view bytes) override;
  bool IsTerminal(fileops::Stream) override { return false; }

  std::string out, err;
  int failOutputWith = 0;  // errno
};

}  // namespace varnel::testing_support
