#include "app/preview_file_system.h"

#include <algorithm>

namespace varnel {

using fileops::EntryInfo;
using fileops::EntryKind;

std::optional<PreviewFileSystem::Slot> PreviewFileSystem::Find(std::string_view name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.empty()) return std::nullopt;
  const auto it = slots_.find(folder_.NameKey(name));
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

fileops::Status PreviewFileSystem::ListCandidates(std::vector<std::string>& names,
                                                  std::vector<Unusable>& unusable) {
  fileops::Status status = folder_.ListCandidates(names, unusable);
  // Names moved away or given to another file drop out; names given come in.
  std::erase_if(names, [&](const std::string& name) { return Find(name).has_value(); });
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, slot] : slots_)
    if (slot.holds && fileops::HasXmlExtension(slot.name)) names.push_back(slot.name);
  return status;
}

// Only read: nothing is ever moved through a handle of the folder.
fileops::OpenedFile PreviewFileSystem::OpenForReading(const char* name, Access /*access*/) {
  if (const std::optional<Slot> slot = Find(name)) {
    if (!slot->holds) return {EntryKind::Absent, -1, {}, {}};
    return folder_.OpenForReading(slot->source.c_str(), Access::Read);
  }
  return folder_.OpenForReading(name, Access::Read);
}

EntryInfo PreviewFileSystem::Inspect(const char* name) {
  if (const std::optional<Slot> slot = Find(name)) {
    if (!slot->holds) {
      EntryInfo gone;
      gone.name = name;
      return gone;
    }
    EntryInfo info = folder_.Inspect(slot->source.c_str());
    info.name = slot->name;
    return info;
  }
  EntryInfo info = folder_.Inspect(name);
  // Reached through another of its names (a short name) whose own name has
  // been moved away or given to another file: the real rename would have
  // taken that name along, or replaced the entry.
  if (info.kind != EntryKind::Absent && info.kind != EntryKind::Failed && info.name != name &&
      folder_.NameKey(info.name) != folder_.NameKey(name) && Find(info.name).has_value()) {
    EntryInfo gone;
    gone.name = name;
    return gone;
  }
  return info;
}

fileops::Status PreviewFileSystem::Rename(fileops::FileHandle /*file*/, const char* from,
                                          const char* to) {
  const EntryInfo source = Inspect(from);
  if (source.kind == EntryKind::Failed) return source.error;
  if (source.kind == EntryKind::Absent)
    return {0, fileops::OwnText("the file to rename is gone")};
  const EntryInfo target = Inspect(to);
  if (target.kind == EntryKind::Failed) return target.error;
  if (target.kind != EntryKind::Absent) {
    if (fileops::Status refusal = folder_.RenameRefusal(target); !refusal.ok()) return refusal;
    // Two names of one file: nothing changes.
    if (target.id == source.id && folder_.NameKey(from) != folder_.NameKey(to)) return {};
  }
  Move(from, to);
  return {};
}

fileops::FileSystem::Claim PreviewFileSystem::RenameIfFree(fileops::FileHandle /*file*/, const char* from,
                                                           const char* to) {
  const EntryInfo source = Inspect(from);
  if (source.kind == EntryKind::Failed) return {Claim::Failed, source.error};
  if (source.kind == EntryKind::Absent) return {Claim::Gone, {}};
  const EntryInfo target = Inspect(to);
  if (target.kind == EntryKind::Failed) return {Claim::Failed, target.error};
  if (target.kind != EntryKind::Absent) return {Claim::Occupied, {}};
  Move(from, to);
  return {Claim::Renamed, {}};
}

void PreviewFileSystem::Move(const char* from, const char* to) {
  const std::optional<Slot> moving = Find(from);
  std::string where = moving ? moving->source : std::string(from);
  const std::lock_guard<std::mutex> lock(mutex_);
  slots_[folder_.NameKey(from)] = Slot{};
  slots_[folder_.NameKey(to)] = Slot{true, to, std::move(where)};
}

}  // namespace varnel
