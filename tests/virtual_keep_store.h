#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/keep_store.h"
#include "tests/virtual_file_system.h"

namespace varnel::testing_support {

// The records of runs kept in a VirtualFileSystem, as entries named by their
// path (".varnel/000001/record"), which no listing of the folder's
// candidates shows.
class VirtualKeepStore final : public fileops::KeepStore {
 public:
  explicit VirtualKeepStore(VirtualFileSystem& fs) : fs_(fs) {}

  // A file system that makes no hard links: each holder is kept as a copy.
  bool refusesLinks = false;
  // Appends to a record fail from this many on (0: none fails).
  int failAppendsFrom = 0;
  // Copies fail with this errno (0: none fails).
  int copyError = 0;
  // Called before each link is made: another program's change.
  std::function<void()> beforeLink;

  fileops::Status MakeRecordsFolder() override;
  fileops::Status MakeRunFolder(std::string_view run) override;
  fileops::Status List(std::string_view run, std::vector<std::string>& names) override;
  fileops::Status Create(std::string_view run, std::string_view name,
                         std::string_view text) override;
  fileops::Status Read(std::string_view run, std::string_view name, std::string& text) override;
  fileops::Status Remove(std::string_view run, std::string_view name) override;
  std::unique_ptr<fileops::RecordFile> OpenRecord(std::string_view run, std::string_view name,
                                                  fileops::Status& error) override;
  fileops::Status Link(std::string_view name, std::string_view run, std::string_view kept) override;
  fileops::Status Copy(std::string_view name, std::string_view run, std::string_view kept) override;
  fileops::EntryInfo InspectKept(std::string_view run, std::string_view kept) override;
  fileops::FileSystem::Claim RestoreIfFree(std::string_view run, std::string_view kept,
                                           std::string_view name) override;
  std::string Shown(std::string_view run, std::string_view kept) const override {
    return Path(run, kept);
  }
  bool IsBareName(std::string_view name) const override {
    return !name.empty() && name.find('/') == std::string_view::npos;
  }
  bool AlreadyExists(const fileops::Status& status) const override;
  bool Missing(const fileops::Status& status) const override;

  static std::string Path(std::string_view run, std::string_view name);
  // The folder's listing without the records.
  static std::map<std::string, std::string> Folder(const VirtualFileSystem& fs);

 private:
  VirtualFileSystem& fs_;
  int appends_ = 0;
  friend class VirtualRecordFile;
};

}  // namespace varnel::testing_support
