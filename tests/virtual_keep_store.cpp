/*
 * Stores what a run keeps as entries of the in-memory file system, each operation turning a run
 * and a name into one path and looking that up in `entries`. The lookups and changes made here run
 * under the file system's lock, so a check and the insert that follows it cannot be split by
 * another thread. Failures come back as errno codes, which callers tell apart through
 * AlreadyExists and Missing. The folder of a run has to be made before files are created, linked
 * or copied into it, or they fail with ENOENT.
 */
#include "tests/virtual_keep_store.h"

#include <cerrno>
#include <cstring>

namespace varnel::testing_support {

using fileops::EntryKind;
using fileops::Status;

namespace {

Status Errno(int code) { return Status(code, std::strerror(code)); }

}  // namespace

// Holds a path and not an entry: each append finds the entry anew, so one made after the record
// was removed gives ENOENT. The store is held by reference and must outlive the record.
class VirtualRecordFile final : public fileops::RecordFile {
 public:
  VirtualRecordFile(VirtualKeepStore& store, std::string path) : store_(store), path_(std::move(path)) {}
  Status Append(std::string_view bytes) override {
    // The count belongs to the store, so appends to different records add up, and it moves only
    // while failAppendsFrom is above 0. With 3, two appends pass, and the third and later ones
    // give ENOSPC with nothing written.
    if (store_.failAppendsFrom > 0 && ++store_.appends_ >= store_.failAppendsFrom) return Errno(ENOSPC);
    Status status;
    store_.fs_.WithLock([&] {
      const auto it = store_.fs_.entries.find(path_);
      if (it == store_.fs_.entries.end()) status = Errno(ENOENT);
      else it->second.content.append(bytes);
    });
    return status;
  }
  Status Sync() override { return {}; }

 private:
  VirtualKeepStore& store_;
  std::string path_;
};

// Empty parts are left out: no run and no name gives the records folder itself, a run alone its
// folder, and a name alone a file directly in the records folder, such as a lock.
std::string VirtualKeepStore::Path(std::string_view run, std::string_view name) {
  std::string path(fileops::kRecordsFolder);
  if (!run.empty()) (path += '/') += run;
  if (!name.empty()) (path += '/') += name;
  return path;
}

std::map<std::string, std::string> VirtualKeepStore::Folder(const VirtualFileSystem& fs) {
  std::map<std::string, std::string> listing = fs.Listing();
  const std::string records(fileops::kRecordsFolder);
  // The slash in the prefix keeps a sibling whose name merely begins like the records folder.
  // erase returns the next iterator, so the walk goes on from a valid one.
  for (auto it = listing.begin(); it != listing.end();)
    it = it->first == records || it->first.starts_with(records + "/") ? listing.erase(it)
                                                                       : std::next(it);
  return listing;
}

// A folder already there counts as success, unlike in MakeRunFolder, where a taken name gives
// EEXIST.
Status VirtualKeepStore::MakeRecordsFolder() {
  Status status;
  fs_.WithLock([&] {
    const auto it = fs_.entries.find(Path({}, {}));
    if (it == fs_.entries.end()) fs_.AddEntry(Path({}, {}), EntryKind::Directory);
    else if (it->second.kind != EntryKind::Directory) status = Errno(ENOTDIR);
  });
  return status;
}

Status VirtualKeepStore::MakeRunFolder(std::string_view run) {
  Status status;
  fs_.WithLock([&] {
    if (fs_.entries.contains(Path(run, {}))) status = Errno(EEXIST);
    else fs_.AddEntry(Path(run, {}), EntryKind::Directory);
  });
  return status;
}

Status VirtualKeepStore::List(std::string_view run, std::vector<std::string>& names) {
  names.clear();
  Status status;
  fs_.WithLock([&] {
    const std::string folder = Path(run, {});
    const auto it = fs_.entries.find(folder);
    // This return leaves only the lambda; the status reaches the caller through the captured
    // reference.
    if (it == fs_.entries.end()) return void(status = Errno(ENOENT));
    if (it->second.kind != EntryKind::Directory) return void(status = Errno(ENOTDIR));
    // Only direct children are taken. For ".varnel" the search for a further slash starts at 8:
    // ".varnel/lock" has none and yields "lock", while ".varnel/000001/record" has one at 14 and
    // is passed over.
    for (const auto& [name, entry] : fs_.entries)
      if (name.starts_with(folder + "/") && name.find('/', folder.size() + 1) == std::string::npos)
        names.push_back(name.substr(folder.size() + 1));
  });
  return status;
}

Status VirtualKeepStore::Create(std::string_view run, std::string_view name, std::string_view text) {
  Status status;
  fs_.WithLock([&] {
    if (!fs_.entries.contains(Path(run, {}))) status = Errno(ENOENT);
    else if (fs_.entries.contains(Path(run, name))) status = Errno(EEXIST);
    else fs_.AddFile(Path(run, name), std::string(text));
  });
  return status;
}

Status VirtualKeepStore::Read(std::string_view run, std::string_view name, std::string& text) {
  Status status;
  fs_.WithLock([&] {
    const auto it = fs_.entries.find(Path(run, name));
    if (it == fs_.entries.end()) status = Errno(ENOENT);
    else text = it->second.content;
  });
  return status;
}

Status VirtualKeepStore::Remove(std::string_view run, std::string_view name) {
  Status status;
  fs_.WithLock([&] {
    const std::string path = Path(run, name);
    const auto it = fs_.entries.find(path);
    if (it == fs_.entries.end()) return void(status = Errno(ENOENT));
    // An empty name means the folder of the run, which goes only when nothing is left in it. List
    // takes the lock again here, which works because the mutex is recursive.
    if (name.empty()) {
      std::vector<std::string> inside;
      (void)List(run, inside);
      if (!inside.empty()) return void(status = Errno(ENOTEMPTY));
    }
    fs_.entries.erase(it);
  });
  return status;
}

// An existing record keeps its text, and appends go on at its end. `error` is written only on
// failure but tested afterwards, so it must come in ok, or null is returned.
std::unique_ptr<fileops::RecordFile> VirtualKeepStore::OpenRecord(std::string_view run,
                                                                   std::string_view name,
                                                                   Status& error) {
  fs_.WithLock([&] {
    if (!fs_.entries.contains(Path(run, {}))) error = Errno(ENOENT);
    else if (!fs_.entries.contains(Path(run, name))) fs_.AddFile(Path(run, name), "");
  });
  if (!error.ok()) return nullptr;
  return std::make_unique<VirtualRecordFile>(*this, Path(run, name));
}

Status VirtualKeepStore::Link(std::string_view name, std::string_view run, std::string_view kept) {
  if (refusesLinks) return Errno(EPERM);
  // Runs before the lock and the lookups, so the checks below see whatever the hook changed.
  if (beforeLink) beforeLink();
  Status status;
  fs_.WithLock([&] {
    const auto it = fs_.entries.find(std::string(name));
    if (!fs_.entries.contains(Path(run, {}))) status = Errno(ENOENT);
    else if (it == fs_.entries.end()) status = Errno(ENOENT);
    else if (fs_.entries.contains(Path(run, kept))) status = Errno(EEXIST);
    else fs_.AddLink(Path(run, kept), std::string(name));
  });
  return status;
}

// Unlike a link, the copy is a file of its own, with the content and read-only flag of the source.
// A source that is not a regular file is reported as ENOENT.
Status VirtualKeepStore::Copy(std::string_view name, std::string_view run, std::string_view kept) {
  if (copyError != 0) return Errno(copyError);
  Status status;
  fs_.WithLock([&] {
    const auto it = fs_.entries.find(std::string(name));
    if (!fs_.entries.contains(Path(run, {}))) status = Errno(ENOENT);
    else if (it == fs_.entries.end() || it->second.kind != EntryKind::Regular) status = Errno(ENOENT);
    else if (fs_.entries.contains(Path(run, kept))) status = Errno(EEXIST);
    else fs_.AddFile(Path(run, kept), it->second.content, it->second.readOnly);
  });
  return status;
}

fileops::EntryInfo VirtualKeepStore::InspectKept(std::string_view run, std::string_view kept) {
  return fs_.Inspect(Path(run, kept).c_str());
}

fileops::FileSystem::Claim VirtualKeepStore::RestoreIfFree(std::string_view run,
                                                           std::string_view kept,
                                                           std::string_view name) {
  fileops::FileSystem::Claim claim{fileops::FileSystem::Claim::Renamed, {}};
  // The entry is moved out before its node is erased, then put at the free name with its number
  // and times unchanged. This works on the map directly, so the move appears in neither `log` nor
  // `renamed`.
  fs_.WithLock([&] {
    const auto it = fs_.entries.find(Path(run, kept));
    if (it == fs_.entries.end()) return void(claim = {fileops::FileSystem::Claim::Gone, {}});
    if (fs_.entries.contains(std::string(name)))
      return void(claim = {fileops::FileSystem::Claim::Occupied, {}});
    auto entry = std::move(it->second);
    fs_.entries.erase(it);
    fs_.entries.emplace(std::string(name), std::move(entry));
  });
  return claim;
}

bool VirtualKeepStore::AlreadyExists(const Status& status) const { return status.code() == EEXIST; }
// ENOENT also stands for a missing run folder, so this does not tell which part of the path was
// absent.
bool VirtualKeepStore::Missing(const Status& status) const { return status.code() == ENOENT; }

}  // namespace varnel::testing_support
