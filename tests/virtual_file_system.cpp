/*
 * Keeps a folder in memory for the tests and serves the calls of the run from it, with faults,
 * hooks and a log. A call takes the lock, passes through Record, which logs and counts it and says
 * whether it is the one to fail, and then acts on `entries`. Times come from a counter, so results
 * do not depend on the real clock. An entry has two numbers: `index`, the one reported, may be
 * reused, while `file` is given out once and ties together the names and handles of one file. The
 * lock is recursive because hooks and the changing methods call further methods while it is held.
 */
#include "tests/virtual_file_system.h"

#include "tests/allocation_guard.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace varnel::testing_support {

using fileops::EntryKind;

namespace {
fileops::Status FromErrno(int code) { return {code, std::strerror(code)}; }
}  // namespace

// Adds a file, or puts a new one in place of what bears the name. With StayWithNames the new file
// takes over the old number; otherwise its number is drawn before the old one is released, so a
// replacement cannot get the number it has just displaced. `file` is new in either case, and
// handles on the old file do not see the new content.
void VirtualFileSystem::AddFile(const std::string& name, std::string content, bool readOnly) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto it = entries.find(name);
  const bool keepsNumber = it != entries.end() && numbers == Numbers::StayWithNames;
  const std::int64_t now = clock_++;
  Entry entry{EntryKind::Regular, std::move(content), keepsNumber ? it->second.index : NewIndex(),
              now, now, readOnly, 0};
  entry.changed = now;
  entry.file = nextFile_++;
  if (it == entries.end()) {
    entries.emplace(name, std::move(entry));
    return;
  }
  const std::uint64_t old = it->second.index;
  it->second = std::move(entry);
  if (!keepsNumber) Released(old);
}

void VirtualFileSystem::AddEntry(const std::string& name, EntryKind kind) {
  const std::int64_t now = clock_++;
  entries[name] = {kind, {}, NewIndex(), now, now, false, 0};
  entries[name].changed = now;
  entries[name].file = nextFile_++;
}

// Hands out the number released last, so a new file can appear under the number of one that is
// gone. With StayWithNames released numbers are not used again.
std::uint64_t VirtualFileSystem::NewIndex() {
  if (freeIndexes_.empty() || numbers == Numbers::StayWithNames) return nextIndex_++;
  const std::uint64_t index = freeIndexes_.back();
  freeIndexes_.pop_back();
  return index;
}

// The link count is found by counting the entries with the same `file`, not stored, so it is right
// after any change of names. Birth and change times are reported as 0 where the test switches them
// off.
fileops::FileId VirtualFileSystem::IdOf(const Entry& entry) const {
  const auto links = std::count_if(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e.second.file == entry.file; });
  return {1,
          entry.index,
          reportsBirth ? entry.born : 0,
          entry.written,
          entry.content.size(),
          reportsChange ? entry.changed : 0,
          static_cast<std::uint64_t>(links)};
}

// Any name of the file will do, since Written changes the content under all its names. Null means
// that no name holds the file any more, though a handle may.
const VirtualFileSystem::Entry* VirtualFileSystem::FileOf(std::uint64_t file) const {
  for (const auto& [name, e] : entries)
    if (e.file == file) return &e;
  return nullptr;
}

// Call this after the entry or handle has been changed or erased, or the search finds that very
// holder and the number is kept. A file replaced while open keeps its number until Close releases
// it.
void VirtualFileSystem::Released(std::uint64_t index) {
  for (const auto& [name, e] : entries)
    if (e.index == index) return;
  for (const auto& [handle, file] : open_)
    if (file.index == index) return;
  freeIndexes_.push_back(index);
}

// Compares numbers, not names, so a file is pinned also when it was opened under an earlier name
// or through another link.
bool VirtualFileSystem::Pinned(const std::string& name) const {
  if (!movesByHandle) return false;
  const auto it = entries.find(name);
  if (it == entries.end()) return false;
  for (const auto& [handle, file] : open_)
    if (file.index == it->second.index) return true;
  return false;
}

bool VirtualFileSystem::Replace(const std::string& name, std::string content) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Pinned(name)) return false;
  AddFile(name, std::move(content));
  return true;
}

// Needs an existing regular file. Only the time of writing is carried over: number, birth and
// change times are those AddFile gives, so they can still tell the replacement.
bool VirtualFileSystem::ReplaceKeepingTime(const std::string& name, std::string content) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto it = entries.find(name);
  if (Pinned(name) || it == entries.end() || it->second.kind != EntryKind::Regular) return false;
  const std::int64_t written = it->second.written;
  AddFile(name, std::move(content));
  entries.at(name).written = written;
  return true;
}

bool VirtualFileSystem::Rewrite(const std::string& name, std::string content) {
  return Written(name, std::move(content), false);
}

bool VirtualFileSystem::RewriteKeepingTime(const std::string& name, std::string content) {
  return Written(name, std::move(content), true);
}

// Writes into the existing file: `file` and `index` stay, and all its names get the content. The
// version goes up with each write, even one that keeps the time, and that is how Read notices a
// change between two blocks. An unknown name throws.
bool VirtualFileSystem::Written(const std::string& name, std::string content, bool keepTime) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Where files are moved by handle, a file open to the run may not be
  // written, as Windows opens it.
  if (Pinned(name)) return false;
  const std::uint64_t file = entries.at(name).file;
  const std::int64_t now = clock_++;
  for (auto& [other, e] : entries) {
    if (e.file != file) continue;
    e.content = content;
    if (!keepTime) e.written = now;
    e.changed = now;
    ++e.version;
  }
  return true;
}

// The entries change places whole, so each file takes its number and times along. With
// StayWithNames the numbers are then swapped back, and each name shows the other file under its
// old number.
bool VirtualFileSystem::Swap(const std::string& a, const std::string& b) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Pinned(a) || Pinned(b) || !entries.contains(a) || !entries.contains(b)) return false;
  std::swap(entries.at(a), entries.at(b));
  if (numbers == Numbers::StayWithNames) std::swap(entries.at(a).index, entries.at(b).index);
  return true;
}

void VirtualFileSystem::Hook(const std::function<void(Call, const std::string&)>& hook, Call call,
                             const std::string& name) {
  if (hook) hook(call, name);
}

// Inspecting it says that it is not regular, but opening succeeds; Read is where the open handle
// first fails.
void VirtualFileSystem::AddPipe(const std::string& name) {
  AddEntry(name, EntryKind::NotRegular);
  entries[name].opens = Entry::Opens::Stream;
}

// Opens and reads like a regular file; of the calls on its handle only Identify tells that it is
// not one.
void VirtualFileSystem::AddDevice(const std::string& name, std::string content) {
  AddEntry(name, EntryKind::NotRegular);
  entries[name].content = std::move(content);
  entries[name].opens = Entry::Opens::Device;
}

void VirtualFileSystem::AddLink(const std::string& name, const std::string& existing) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto old = entries.find(name);
  // Taken before the assignment below, which overwrites the entry that `old` points to.
  const std::uint64_t replaced = old != entries.end() ? old->second.index : 0;
  entries[name] = entries.at(existing);
  // A name more is a change of the file.
  const std::int64_t now = clock_++;
  for (auto& [other, e] : entries)
    if (e.file == entries.at(name).file) e.changed = now;
  if (old != entries.end() && replaced != entries.at(name).index) Released(replaced);
}

std::map<std::string, std::string> VirtualFileSystem::Listing() const {
  std::map<std::string, std::string> listing;
  for (const auto& [name, e] : entries)
    listing[name] = e.kind == EntryKind::Regular     ? e.content
                    : e.kind == EntryKind::Directory ? "<dir>"
                                                     : "<other>";
  return listing;
}

int VirtualFileSystem::Count(Call call) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const Logged& l) { return l.call == call; }));
}

// Calls made through a handle are logged under the name the file was opened by, and renames under
// the name moved from.
std::vector<VirtualFileSystem::Call> VirtualFileSystem::CallsFor(const std::string& name) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<Call> calls;
  for (const Logged& l : log)
    if (l.name == name) calls.push_back(l.call);
  return calls;
}

// Runs the hook once, at the first call made by the thread that did the listing. The thread is
// compared before the flag is exchanged, so calls of other threads do not use it up. No lock is
// held here, which lets the hook wait for other threads: WaitFor gives up just one level of the
// recursive lock.
void VirtualFileSystem::DriverCall() {
  if (beforeDriversFirstCall && lister_ == std::this_thread::get_id() && !driverCalled_.exchange(true))
    beforeDriversFirstCall();
}

bool VirtualFileSystem::WaitFor(Call call, int count) const {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // A call is counted under the lock that it holds until it is done.
  return called_.wait_for(lock, std::chrono::minutes(1), [&] {
    const auto it = counts_.find(call);
    return it != counts_.end() && it->second >= count;
  });
}

// Call with the lock held. The hook comes first, so what it changes is in place before the call
// acts. Counting starts at 1 for each kind of call: with a fault at the second Read, the first
// returns false, the second true and the third false again.
bool VirtualFileSystem::Record(Call call, const std::string& name) {
  Hook(beforeCall, call, name);
  log.push_back({call, name});
  const int n = ++counts_[call];
  called_.notify_all();
  return fault && fault->call == call && fault->nth == n;
}

// Only to be used after Record has returned true, since `fault` is empty otherwise.
fileops::Status VirtualFileSystem::Injected() const { return FromErrno(fault->error); }

fileops::Status VirtualFileSystem::ListCandidates(std::vector<std::string>& names,
                                                  std::vector<Unusable>& unusable) {
  const AllocationsExempt exempt;
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  lister_ = std::this_thread::get_id();
  names.clear();
  unusable.clear();
  std::vector<std::string> order = listedOrder;
  if (order.empty())
    for (const auto& [name, e] : entries) order.push_back(name);
  const bool fails = Record(Call::List, {});
  // A listing that fails has yielded part of the directory, or nothing.
  if (fails) order.resize(order.size() / 2);
  // Each name is looked up again because the hook in Record may have removed entries, and
  // `listedOrder` may hold names that do not exist.
  for (const auto& name : order) {
    const auto it = entries.find(name);
    if (it != entries.end() && it->second.kind == EntryKind::Regular &&
        fileops::HasXmlExtension(name))
      names.push_back(name);
  }
  Hook(afterCall, Call::List, {});
  return fails ? Injected() : fileops::Status();
}

fileops::OpenedFile VirtualFileSystem::OpenForReading(const char* name, Access access) {
  const AllocationsExempt exempt;
  DriverCall();
  Hook(beforeLock, Call::Open, name);
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool fails = Record(Call::Open, name);
  // Runs before the entry is looked up, so a change made by the hook decides what is opened.
  if (beforeOpen) beforeOpen(name);
  fileops::OpenedFile file;
  const auto it = entries.find(name);
  if (fails) {
    file.error = Injected();
  } else if (it == entries.end()) {
    file.kind = EntryKind::Absent;
  } else if (it->second.kind != EntryKind::Regular && it->second.opens == Entry::Opens::Refused) {
    file.kind = EntryKind::NotRegular;
  } else if (it->second.openError != 0) {
    file.error = FromErrno(it->second.openError);
  } else {
    // Pipes and devices are reported as regular here as well; their true kind is kept with the
    // handle for Read and Identify to tell.
    file.kind = EntryKind::Regular;
    file.handle = nextHandle_++;
    // The content and identity are copied as they are now, to answer for the file once no name
    // holds it.
    open_[file.handle] = {name, it->second.content, it->second.index, it->second.file,
                          IdOf(it->second),
                          it->second.kind, it->second.opens, access};
    // Reads end at this size until Identify lifts the limit. With ten bytes of content and a kept
    // size of 4, a read at offset 4 yields nothing before Identify and the other six bytes after
    // it.
    if (const auto kept = sizeKeptByClient.find(name); kept != sizeKeptByClient.end())
      open_[file.handle].readsTo = kept->second;
    ++openHandles;
  }
  Hook(afterCall, Call::Open, name);
  return file;
}

fileops::ReadResult VirtualFileSystem::Read(fileops::FileHandle handle, std::uint64_t offset,
                                            char* buffer, std::size_t size) {
  const AllocationsExempt exempt;
  DriverCall();
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  Open& f = open_.at(handle);
  if (Record(Call::Read, f.name)) return {0, EntryKind::Failed, Injected()};
  if (f.opens == Entry::Opens::Stream) return {0, EntryKind::NotRegular, {}};
  // What was written since the open is read: the file's own content, under
  // whatever name it stands now; one that no name holds any more reads as
  // it was.
  const Entry* live = FileOf(f.file);
  if (live != nullptr) {
    // Reading at offset 0 starts afresh and notes the version; a later block that finds another
    // version marks the reading as torn, which keeps the file from counting as judged.
    if (offset == 0) f.readFrom = live->version, f.torn = false;
    else if (live->version != f.readFrom) f.torn = true;
  }
  const std::string& content = live != nullptr ? live->content : f.content;
  const std::size_t end = std::min(content.size(), f.readsTo);
  // An offset beyond the end is drawn back to it, so the read yields 0 bytes. With ten bytes and a
  // buffer of 4, offset 8 gives two bytes and offset 12 none.
  const std::size_t at = std::min<std::uint64_t>(offset, end);
  const std::size_t n = std::min(size, end - at);
  std::memcpy(buffer, content.data() + at, n);
  bytesRead += n;
  Hook(afterCall, Call::Read, f.name);
  return {n, EntryKind::Regular, {}};
}

fileops::Identity VirtualFileSystem::Identify(fileops::FileHandle handle) {
  const AllocationsExempt exempt;
  DriverCall();
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  Open& f = open_.at(handle);
  if (Record(Call::Identify, f.name)) return {EntryKind::Failed, {}, Injected()};
  // Asked of the server, the file's size is known to the client again.
  f.readsTo = static_cast<std::size_t>(-1);
  if (f.kind != EntryKind::Regular) return {EntryKind::NotRegular, {}, {}};
  // The file as it is now, written to since the open or not.
  const Entry* live = FileOf(f.file);
  // A file identified after it was read whole, as it is: judged.
  if (live != nullptr && f.readFrom >= 0 && !f.torn && live->version == f.readFrom)
    judged_[f.file] = f.readFrom;
  const fileops::Identity identity{EntryKind::Regular, live != nullptr ? IdOf(*live) : f.id, {}};
  Hook(afterCall, Call::Identify, f.name);
  return identity;
}

// Notes the file as judged if it was read untorn and not written since, for a handle that was not
// identified after its reading. A fault set for Close has no effect.
void VirtualFileSystem::Close(fileops::FileHandle handle) {
  const AllocationsExempt exempt;
  DriverCall();
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Copied because the handle is erased before the last hook needs the name.
  const std::string name = open_.at(handle).name;
  (void)Record(Call::Close, name);
  const Open& f = open_.at(handle);
  if (const Entry* live = FileOf(f.file);
      live != nullptr && f.readFrom >= 0 && !f.torn && live->version == f.readFrom)
    judged_[f.file] = f.readFrom;
  const std::uint64_t index = open_.at(handle).index;
  open_.erase(handle);
  Released(index);
  --openHandles;
  Hook(afterCall, Call::Close, name);
}

fileops::EntryInfo VirtualFileSystem::Inspect(const char* name) { return Look(Call::Inspect, name); }

fileops::EntryInfo VirtualFileSystem::LookUp(const char* name) { return Look(Call::LookUp, name); }

// Inspect and LookUp differ only in the call that is logged. For a missing name `info` keeps its
// default kind and identity.
fileops::EntryInfo VirtualFileSystem::Look(Call call, const char* name) {
  const AllocationsExempt exempt;
  DriverCall();
  Hook(beforeLock, call, name);
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  fileops::EntryInfo info;
  info.name = name;
  const bool fails = Record(call, name);
  if (beforeInspect) beforeInspect(name);
  if (fails) {
    info.kind = EntryKind::Failed;
    info.error = Injected();
    return info;
  }
  const auto it = entries.find(name);
  if (it != entries.end()) {
    info.kind = it->second.kind;
    info.id = IdOf(it->second);
    info.readOnly = it->second.readOnly;
  }
  Hook(afterCall, call, name);
  return info;
}

fileops::Status VirtualFileSystem::Rename(fileops::FileHandle file, const char* from,
                                          const char* to) {
  const AllocationsExempt exempt;
  DriverCall();
  Hook(beforeLock, Call::Rename, from);
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Record(Call::Rename, from)) return Injected();
  const fileops::Status moved = Move(file, from, to);
  Hook(afterCall, Call::Rename, from);
  return moved;
}

fileops::FileSystem::Claim VirtualFileSystem::RenameIfFree(fileops::FileHandle file,
                                                           const char* from, const char* to) {
  const AllocationsExempt exempt;
  DriverCall();
  Hook(beforeLock, Call::RenameIfFree, from);
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The lock is held from the check for an entry at `to` through the move, so no other thread can
  // take the name in between.
  if (Record(Call::RenameIfFree, from)) return {Claim::Failed, Injected()};
  Claim claim{Claim::Renamed, {}};
  if (renamesOnlyReplacing) {
    claim = {Claim::Unsupported, {}};
  } else if (entries.count(to) != 0) {
    claim = {Claim::Occupied, {}};
  } else if (const fileops::Status moved = Move(file, from, to); !moved.ok()) {
    claim = {moved.code() == ENOENT ? Claim::Gone : Claim::Failed, moved};
  }
  Hook(afterCall, Call::RenameIfFree, from);
  return claim;
}

// Does the renaming for both calls, which must have passed Record under the same lock. Refusals
// come before any change, so a failed move leaves the entries as they were.
fileops::Status VirtualFileSystem::Move(fileops::FileHandle file, const std::string& from,
                                        const std::string& to) {
  if (const auto e = renameErrors.find(from); e != renameErrors.end()) return FromErrno(e->second);
  auto source = entries.find(from);
  if (movesByHandle) {
    // The file of the handle is what moves, wherever it stands by now.
    const auto own = open_.find(file);
    if (own == open_.end()) return FromErrno(EBADF);
    // If `from` now holds another file, the handle's own file is sought by number and moved from
    // wherever it stands.
    if (source == entries.end() || source->second.index != own->second.index)
      source = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& e) { return e.second.index == own->second.index; });
    for (const auto& [handle, other] : open_)
      if (handle != file && (other.name == from || other.name == to)) {
        ++blockedRenames;
        return FromErrno(EBUSY);
      }
  }
  if (source == entries.end()) return FromErrno(ENOENT);
  const auto target = entries.find(to);
  if (target != entries.end()) {
    if (target->second.kind == EntryKind::Directory) return FromErrno(EISDIR);
    // Two names of one file: nothing changes.
    if (target->second.index == source->second.index) return {};
  }
  Entry moved = source->second;
  moved.changed = clock_++;
  Renamed& made = renamed.emplace_back();
  // The name the file really had, which differs from `from` when it was found through its handle.
  made.from = source->first;
  made.to = to;
  made.file = moved.file;
  made.movedRead = judged_.contains(moved.file);
  // The place in the log of the call being served, as Record has just appended it.
  made.call = log.size() - 1;
  // Noted before the target is overwritten. It counts as judged only at its present version: one
  // judged and then rewritten does not.
  if (target != entries.end()) {
    made.replaced.emplace(target->second);
    const auto j = judged_.find(target->second.file);
    made.replacedJudged = j != judged_.end() && j->second == target->second.version;
  }
  entries.erase(source);
  const auto replaced = entries.find(to);
  if (replaced == entries.end()) {
    entries.emplace(to, std::move(moved));
    return {};
  }
  const std::uint64_t old = replaced->second.index;
  replaced->second = std::move(moved);
  Released(old);
  return {};
}

// Foretells from an inspected entry the refusal that Move gives for a directory, without logging a
// call.
fileops::Status VirtualFileSystem::RenameRefusal(const fileops::EntryInfo& atNewName) const {
  if (atNewName.kind == EntryKind::Directory) return FromErrno(EISDIR);
  return {};
}

fileops::Status CapturedStreams::Write(fileops::Stream stream, std::string_view bytes) {
  const AllocationsExempt exempt;
  if (stream == fileops::Stream::Output) {
    // Noted before the failure is checked, so refused writes are counted too, while `out` and
    // `both` hold only what got through.
    outputWrites.push_back(bytes.size());
    if (failOutputWith != 0) return FromErrno(failOutputWith);
    out.append(bytes);
  } else {
    err.append(bytes);
  }
  both.append(bytes);
  return {};
}

}  // namespace varnel::testing_support
