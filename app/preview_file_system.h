#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "fileops/file_system.h"

namespace varnel {

// The folder as a run would leave it, without changing it: every call reads
// the folder through `folder`, and the renames asked for are kept in memory
// (names moved away, names given, files replaced), so that each later look,
// read and listing sees what the renames so far would have made of the
// folder. Only a rename that the system itself would refuse, for reasons no
// look tells (a folder that may not be written), is granted here where the
// real rename would fail.
class PreviewFileSystem final : public fileops::FileSystem {
 public:
  explicit PreviewFileSystem(fileops::FileSystem& folder) : folder_(folder) {}

  fileops::Status ListCandidates(std::vector<std::string>& names,
                                 std::vector<Unusable>& unusable) override;
  fileops::OpenedFile OpenForReading(const char* name, Access access) override;
  fileops::ReadResult Read(fileops::FileHandle handle, std::uint64_t offset, char* buffer,
                           std::size_t size) override {
    return folder_.Read(handle, offset, buffer, size);
  }
  fileops::Identity Identify(fileops::FileHandle handle) override {
    return folder_.Identify(handle);
  }
  void Close(fileops::FileHandle handle) override { folder_.Close(handle); }
  std::int64_t ChangeTimeFromNow() const override { return folder_.ChangeTimeFromNow(); }
  fileops::EntryInfo Inspect(const char* name) override;
  // Renames are kept by name: nothing is moved, so no handle is needed.
  fileops::Status Rename(fileops::FileHandle file, const char* from, const char* to) override;
  Claim RenameIfFree(fileops::FileHandle file, const char* from, const char* to) override;
  fileops::Status RenameRefusal(const fileops::EntryInfo& atNewName) const override {
    return folder_.RenameRefusal(atNewName);
  }
  std::string NameKey(std::string_view name) const override { return folder_.NameKey(name); }
  bool SameName(std::string_view a, std::string_view b) const override {
    return folder_.SameName(a, b);
  }
  bool NamesAreKeys() const override { return folder_.NamesAreKeys(); }
  bool KnowsFilesByText() const override { return folder_.KnowsFilesByText(); }
  // Nothing is renamed: an open file keeps nothing from being previewed.
  bool OpenFilesBlockRenames() const override { return false; }
  void SpellTextAsName(std::string& name) const override { folder_.SpellTextAsName(name); }

 private:
  // What a name touched by a rename stands for now.
  struct Slot {
    bool holds = false;  // false: the name was moved away, nothing bears it
    std::string name;    // holds: the name as the rename spelt it
    std::string source;  // holds: the entry's name in the folder
  };
  // The slot of a name, by the folder's key; none when no rename touched it.
  std::optional<Slot> Find(std::string_view name) const;
  void Move(const char* from, const char* to);

  fileops::FileSystem& folder_;
  // Readers may look up names on threads of their own while renames are kept.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace varnel
