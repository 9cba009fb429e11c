#include "tests/virtual_file_system.h"

#include <cerrno>
#include <cstring>

namespace varnel::testing_support {

using fileops::EntryKind;

void VirtualFileSystem::AddFile(const std::string& name, std::string content, bool readOnly) {
  entries[name] = {EntryKind::Regular, std::move(content), nextIndex_++, readOnly, 0};
}

void VirtualFileSystem::AddEntry(const std::string& name, EntryKind kind) {
  entries[name] = {kind, {}, nextIndex_++, false, 0};
}

void VirtualFileSystem::AddLink(const std::string& name, const std::string& existing) {
  entries[name] = entries.at(existing);
}

std::map<std::string, std::string> VirtualFileSystem::Listing() const {
  std::map<std::string, std::string> listing;
  for (const auto& [name, e] : entries)
    listing[name] = e.kind == EntryKind::Regular     ? e.content
                    : e.kind == EntryKind::Directory ? "<dir>"
                                                     : "<other>";
  return listing;
}

fileops::Status VirtualFileSystem::ListCandidates(fileops::NameList& names,
                                                  fileops::NameList& unrepresentable) {
  names.Clear();
  unrepresentable.Clear();
  std::vector<std::string> order = listedOrder;
  if (order.empty())
    for (const auto& [name, e] : entries) order.push_back(name);
  for (const auto& name : order) {
    const auto it = entries.find(name);
    if (it != entries.end() && it->second.kind == EntryKind::Regular &&
        fileops::HasXmlExtension(name))
      names.Add(name);
  }
  return {};
}

fileops::OpenedFile VirtualFileSystem::OpenForReading(const char* name) {
  ++opens;
  if (beforeOpen) beforeOpen(name);
  fileops::OpenedFile file;
  const auto it = entries.find(name);
  if (it == entries.end()) {
    file.outcome = fileops::OpenOutcome::Vanished;
  } else if (it->second.kind != EntryKind::Regular) {
    file.outcome = fileops::OpenOutcome::NotRegular;
  } else if (it->second.openError != 0) {
    file.error = {it->second.openError, std::strerror(it->second.openError)};
  } else {
    file.outcome = fileops::OpenOutcome::Opened;
    file.handle = nextHandle_++;
    open_[file.handle] = {it->second.content, it->second.index};
    ++openHandles;
  }
  return file;
}

fileops::ReadResult VirtualFileSystem::Read(fileops::FileHandle handle, std::uint64_t offset,
                                            char* buffer, std::size_t size) {
  ++reads;
  const Open& f = open_.at(handle);
  const std::size_t at = std::min<std::uint64_t>(offset, f.content.size());
  const std::size_t n = std::min(size, f.content.size() - at);
  std::memcpy(buffer, f.content.data() + at, n);
  bytesRead += n;
  return {n, false, {}};
}

fileops::Identity VirtualFileSystem::Identify(fileops::FileHandle handle) {
  ++identifies;
  return {fileops::OpenOutcome::Opened, {1, open_.at(handle).index}, {}};
}

void VirtualFileSystem::Close(fileops::FileHandle handle) {
  ++closes;
  open_.erase(handle);
  --openHandles;
}

fileops::EntryInfo VirtualFileSystem::Inspect(const char* name) {
  ++inspects;
  const auto it = entries.find(name);
  if (it == entries.end()) return {};
  return {it->second.kind, {1, it->second.index}, it->second.readOnly};
}

fileops::Status VirtualFileSystem::Rename(const char* from, const char* to) {
  ++renames;
  if (const auto e = renameErrors.find(from); e != renameErrors.end())
    return {e->second, std::strerror(e->second)};
  const auto source = entries.find(from);
  if (source == entries.end()) return {ENOENT, std::strerror(ENOENT)};
  const auto target = entries.find(to);
  if (target != entries.end()) {
    if (target->second.kind == EntryKind::Directory) return {EISDIR, std::strerror(EISDIR)};
    // Two names of one file: nothing changes.
    if (target->second.index == source->second.index) return {};
  }
  Entry moved = source->second;
  entries.erase(source);
  entries[to] = std::move(moved);
  return {};
}

fileops::Status CapturedStreams::Write(fileops::Stream stream, std::string_view bytes) {
  if (stream == fileops::Stream::Output) {
    if (failOutputWith != 0) return {failOutputWith, std::strerror(failOutputWith)};
    out.append(bytes);
  } else {
    err.append(bytes);
  }
  return {};
}

}  // namespace varnel::testing_support
