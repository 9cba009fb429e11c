#include "app/preview_file_system.h"

#include <algorithm>

namespace varnel {

using fileops::EntryInfo;
using fileops::EntryKind;

const PreviewFileSystem::Slot* PreviewFileSystem::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const auto it = slots_.find(folder_.NameKey(name));
  return it == slots_.end() ? nullptr : &it->second;
}

fileops::Status PreviewFileSystem::ListCandidates(std::vector<std::string>& names,
                                                  std::vector<Unusable>& unusable) {
  const fileops::Status status = folder_.ListCandidates(names, unusable);
  if (slots_.empty()) return status;
  // Names moved away or given to another file drop out; names given come in.
  std::erase_if(names, [&](const std::string& name) { return Find(name) != nullptr; });
  for (const auto& [key, slot] : slots_)
    if (slot.holds && fileops::HasXmlExtension(slot.name)) names.push_back(slot.name);
  return status;
}

fileops::OpenedFile PreviewFileSystem::OpenForReading(const char* name) {
  if (const Slot* slot = Find(name)) {
    if (!slot->holds) return {EntryKind::Absent, -1, {}};
    return folder_.OpenForReading(slot->source.c_str());
  }
  return folder_.OpenForReading(name);
}

EntryInfo PreviewFileSystem::Inspect(const char* name) {
  if (const Slot* slot = Find(name)) {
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
      folder_.NameKey(info.name) != folder_.NameKey(name) && Find(info.name) != nullptr) {
    EntryInfo gone;
    gone.name = name;
    return gone;
  }
  return info;
}

fileops::Status PreviewFileSystem::Rename(const char* from, const char* to) {
  const EntryInfo source = Inspect(from);
  if (source.kind == EntryKind::Failed) return source.error;
  if (source.kind == EntryKind::Absent) return {0, "the file to rename is gone"};
  const EntryInfo target = Inspect(to);
  if (target.kind == EntryKind::Failed) return target.error;
  if (target.kind != EntryKind::Absent) {
    if (fileops::Status refusal = folder_.RenameRefusal(target); !refusal.ok()) return refusal;
    // Two names of one file: nothing changes.
    if (target.id == source.id && folder_.NameKey(from) != folder_.NameKey(to)) return {};
  }
  const Slot* moving = Find(from);
  std::string where = moving != nullptr ? moving->source : std::string(from);
  slots_[folder_.NameKey(from)] = Slot{};
  slots_[folder_.NameKey(to)] = Slot{true, to, std::move(where)};
  return {};
}

}  // namespace varnel
