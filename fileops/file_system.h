#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/status.h"

namespace varnel::fileops {

// Identifies a file of the file system, whatever name it goes by: the device
// (volume) and the file's number on it, and what a rename keeps and a file put
// in its place changes. The number alone does not tell: ext4 gives a freed
// number to the next file made, and a share may give each name a number of
// its own that a file put at the name takes over. So the file's birth time
// tells, where the file system keeps one; elsewhere its last modification and
// its size do (a copy that keeps both passes for the file, as nothing else
// can tell it apart without reading it).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t birth = 0;     // nanoseconds since 1970; 0: not reported
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::uint64_t size = 0;
  // The last change of the file or its attributes, in nanoseconds since 1970;
  // 0: not reported. Every write and every setting of times sets it, so it
  // shows a rewrite that put the modification time back; a rename sets it
  // too, so it never tells a file from its replacement.
  std::int64_t changed = 0;
  // How many names the file has; 0: not reported. A name made for it since
  // it was read shows here.
  std::uint64_t links = 0;
  friend bool operator==(const FileId& a, const FileId& b) {
    if (a.volume != b.volume || a.index != b.index) return false;
    if (a.birth != 0 && b.birth != 0) return a.birth == b.birth;
    return a.modified == b.modified && a.size == b.size;
  }
};

// Whether `now` is not the file `then` was, or was written since: a file
// written anew in place keeps its number and its birth time, and one written
// with its size kept and its modification time put back (touch -d, a copy
// that keeps times) keeps those too, but not its change time.
inline bool WrittenSince(const FileId& now, const FileId& then) {
  if (now != then || now.modified != then.modified || now.size != then.size) return true;
  return now.changed != 0 && then.changed != 0 && now.changed != then.changed;
}

// Whether the file `now`, asked after its read, stood still since `from`
// (ChangeTimeFromNow, asked before the open): its last change came before.
// A change time in whole seconds is from a disk that keeps no finer one, and
// a change from `from` on bears at least the second `from` is in.
inline bool StoodStillSince(const FileId& now, std::int64_t from) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (now.changed == 0 || from == 0) return false;
  return now.changed < (now.changed % kSecond == 0 ? from - from % kSecond : from);
}

// What stands at a name, or at an open handle.
enum class EntryKind {
  Absent,      // no entry bears the name: the one answer that means "free"
  Regular,     // a regular file
  Directory,
  NotRegular,  // a symbolic link (never followed), pipe, socket or device
  Failed,      // the system could not say; `error` tells why
};

// Whether a name ends in ".xml" in any ASCII letter case.
bool HasXmlExtension(std::string_view name);

using FileHandle = std::intptr_t;

struct OpenedFile {
  EntryKind kind = EntryKind::Failed;  // Regular: `handle` is open; Absent, NotRegular: nothing opened
  FileHandle handle = -1;
  Status error;
  // Regular: the file's identity where the open had to ask it anyway; what
  // Identify would say of the handle.
  std::optional<FileId> id;
  // Nobody may write the file while this handle is open (Windows opens it
  // so): `id` holds until it is closed, and the file stands still while it
  // is read.
  bool steady = false;
};

struct ReadResult {
  std::size_t count = 0;               // 0 at the end of the file
  EntryKind kind = EntryKind::Regular;  // NotRegular: a stream or directory, nothing taken from it
  Status error;                         // kind Failed
};

// What an open file is now.
struct Identity {
  EntryKind kind = EntryKind::Failed;  // Regular (known by `id`), NotRegular or Failed
  FileId id;
  Status error;
};

// What occupies a name, without following a link.
struct EntryInfo {
  EntryKind kind = EntryKind::Absent;
  FileId id;
  bool readOnly = false;  // no write permission at all
  // The name reaches the entry only through another of its names (an 8.3
  // short name): the entry is not that name's holder and is never replaced
  // through it.
  bool alias = false;
  // The entry's own name as the directory spells it (on a file system that
  // ignores letter case, it may differ from the name asked for in case).
  std::string name;
  Status error;  // kind Failed
};

// Everything the renamer does to the file system, so that it can be run
// against a file system kept in memory in tests. Names are bare names of the
// working directory.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries whose names end in ".xml" in any ASCII letter case and that
  // may be regular files (entries known to be anything else are left out).
  // Names that no call can reach as they are (names the platform would read
  // as a path or a device)
  // go to `unusable` with the reason, in place of `names`. The directory is
  // read in one pass.
  struct Unusable {
    std::string name;
    Status why;
  };
  virtual Status ListCandidates(std::vector<std::string>& names,
                                std::vector<Unusable>& unusable) = 0;

  // Opens a file for reading without following a link and without waiting
  // on a pipe or device; ReadToMove: also to move it through the handle,
  // where renames move through handles (RenamesThroughHandles).
  enum class Access { Read, ReadToMove };
  virtual OpenedFile OpenForReading(const char* name, Access access) = 0;
  // Reads at `offset`. Only a regular file (or a device that reads like one)
  // yields bytes: from anything that is a stream nothing is taken.
  virtual ReadResult Read(FileHandle handle, std::uint64_t offset, char* buffer,
                          std::size_t size) = 0;
  // Whether the open file is still a regular file, and which one: asked
  // before a file is moved and of every holder of a wanted name.
  virtual Identity Identify(FileHandle handle) = 0;
  virtual void Close(FileHandle handle) = 0;

  // The least change time (FileId::changed) that a change made from now on
  // can bear on a disk that keeps nanoseconds (StoodStillSince reads it for
  // one that keeps whole seconds); 0 where that is not known: the times come
  // from another machine's clock (a share), or a clock that may lag.
  virtual std::int64_t ChangeTimeFromNow() const { return 0; }

  virtual EntryInfo Inspect(const char* name) = 0;
  // Which entry a name leads to now: the name is looked up anew, but the
  // entry's attributes are not asked for again where the lookup gave them,
  // so that on a share the look is one round trip, not two. Only `kind`,
  // `id` and `error` are filled in; the permissions may be stale.
  virtual EntryInfo LookUp(const char* name) { return Inspect(name); }

  // Renames `from`, the name of the open file `file`, to `to`, replacing a
  // file that bears `to` in the same step, so that there is no moment at
  // which `to` names no file. Where renames move through handles, the file
  // is moved through its handle (opened ReadToMove); elsewhere the name is,
  // and whatever bears it by then moves.
  virtual Status Rename(FileHandle file, const char* from, const char* to) = 0;
  // The refusal Rename meets for what stands at the new name alone, known
  // without renaming (a directory; on Windows also a read-only file); ok when
  // that entry does not keep the rename from being done.
  virtual Status RenameRefusal(const EntryInfo& atNewName) const = 0;

  // Renames `from` to `to` only if no entry bears `to`, in one step; moves
  // as Rename does.
  struct Claim {
    enum Result {
      Renamed,
      Occupied,     // an entry bears `to`; nothing changed
      Gone,         // nothing bears `from` any more
      Unsupported,  // this file system cannot rename so; nothing changed
      LookFirst,    // refused in words less telling than a look at `to` gives
      Failed,       // refused for another reason: `error`
    } result = Failed;
    Status error;
  };
  virtual Claim RenameIfFree(FileHandle file, const char* from, const char* to) = 0;

  // A name as this file system compares names: two names with one key name
  // one entry.
  virtual std::string NameKey(std::string_view name) const = 0;
  // Whether two names name one entry; whether every name is its own key (a
  // file system that tells letter case apart), so that no key need be made.
  virtual bool SameName(std::string_view a, std::string_view b) const {
    return NameKey(a) == NameKey(b);
  }
  virtual bool NamesAreKeys() const { return false; }

  // Whether a file without a birth time is known by its text alone: the
  // folder is reached through a client of another machine's files, whose
  // numbers, times and sizes may not tell a file from one put in its place
  // (numbers that follow the path, times in whole seconds, or a copy that
  // keeps both).
  virtual bool KnowsFilesByText() const { return false; }
  // Whether a file this program holds open may keep a rename of its name, or
  // over it, from being made: a share's server refuses to rename or replace
  // a file its client holds open (smbnetfs: `Device or resource busy`,
  // kio-fuse: `Input/output error`).
  virtual bool OpenFilesBlockRenames() const { return false; }

  // A new name made of bytes of a declaration's text, spelt in place as this
  // file system's names are held: the bytes themselves, but on Windows, where
  // the text is read in the ANSI code page and names are held in UTF-8.
  virtual void SpellTextAsName(std::string& /*name*/) const {}
};

// The platform's failure for a name too long to be a file name.
Status NameTooLong();
// The platform's word for a name that no entry bears.
Status NoSuchEntry();

// The file system of the platform the tool was built for.
std::unique_ptr<FileSystem> MakeRealFileSystem();
// Whether its renames move the file of the handle they are given, wherever
// it stands by then, and a file open to anyone can be neither replaced nor
// renamed until it is closed (Windows; Wine moves whatever bears the name
// the handle was opened under). Elsewhere a rename moves whatever bears the
// name at that moment.
bool RenamesThroughHandles();

}  // namespace varnel::fileops
